// Waitable kernel objects (events, mutexes, semaphores, threads), the one wait
// primitive and guest threads that run on their own host threads. Every object's state
// is guarded by one process-wide wait lock; every change that can satisfy a waiter
// wakes all waiters, and each re-tests its own object.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/win32/handles.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// The KERNEL32.dll table of the synchronisation and thread functions.
std::span<const ApiDef> sync_apis();

inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kStillActive = 259;
inline constexpr uint32_t kCurrentThreadHandle = 0xFFFFFFFE;

// A kernel object a wait can be satisfied by.
class Waitable : public KObject {
 public:
  // Called with the wait lock held: takes the object for the thread (as a successful
  // wait does) and gives true, or gives false and changes nothing.
  virtual bool try_acquire(uint32_t thread_id) = 0;
};

class Event : public Waitable {
 public:
  Event(bool manual_reset, bool signalled) : manual_reset(manual_reset), signalled(signalled) {}
  bool try_acquire(uint32_t thread_id) override;

  bool manual_reset;
  bool signalled;
};

class Mutex : public Waitable {
 public:
  bool try_acquire(uint32_t thread_id) override;

  uint32_t owner = 0;  // 0: free
  uint32_t count = 0;
};

class Semaphore : public Waitable {
 public:
  Semaphore(int32_t count, int32_t maximum) : count(count), maximum(maximum) {}
  bool try_acquire(uint32_t thread_id) override;

  int32_t count;
  int32_t maximum;
};

class ThreadObject : public Waitable {
 public:
  ThreadObject(GuestThread* thread, uint32_t start, uint32_t parameter, uint32_t suspend_count)
      : thread(thread), start(start), parameter(parameter), suspend_count(suspend_count) {}
  bool try_acquire(uint32_t thread_id) override;

  GuestThread* thread;
  uint32_t start;
  uint32_t parameter;
  uint32_t suspend_count;
  int32_t priority = 0;
  bool finished = false;
  uint32_t exit_code = kStillActive;
};

// Waits until the object behind the handle can be taken, or the milliseconds have
// passed: 0, kWaitTimeout, or kWaitFailed (error 6) for a handle that is not waitable.
uint32_t wait_for(uint32_t handle, uint32_t milliseconds);

// Sets an event signalled and wakes its waiters; false when the handle is not an event.
bool signal_event(uint32_t handle);

}  // namespace vl::host::win32
