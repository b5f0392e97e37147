// Events, mutexes, semaphores and guest threads, the wait primitive and the
// KERNEL32.dll table that serves them.
#include "vl/host/win32/kernel32_sync.hpp"

#include "vl/host/crash.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/host/win32/process.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vl::host::win32 {
namespace {

constexpr uint32_t kCreateSuspended = 0x4;
constexpr size_t kMaxName = 65536;
constexpr uint32_t kDefaultStack = 0x100000;
constexpr uint32_t kStackGranule = 0x10000;
// Inaccessible, below every thread's stack: an overflow faults at once, as on Windows,
// instead of writing down through whatever lies below.
constexpr uint32_t kStackGuard = kStackGranule;
constexpr size_t kHostStack = 0x4000000;

// One lock and one condition variable serve all waitable objects. The lock guards their changing
// fields as well as the name table, and a waiter that wakes tests its own object again.
struct WaitState {
  std::mutex mutex;
  std::condition_variable changed;
  // Maps a name to a handle value and not to the object, so it does not keep the object alive.
  std::unordered_map<std::string, uint32_t> names;  // never shrinks
};

WaitState& waits() {
  static auto* state = new WaitState;  // guest threads use it until the process ends
  return *state;
}

// Guest thread ids are multiples of 4; a host thread without a guest thread gets an
// odd id of its own, so that a mutex it takes has a real owner.
uint32_t host_thread_id() {
  // Starting odd and stepping by 2 gives 0x80000001, 0x80000003 and so on. None of these is 0, the
  // owner value of a free mutex.
  static std::atomic<uint32_t> next{0x80000001};
  thread_local const uint32_t id = next.fetch_add(2);
  return id;
}

uint32_t caller_id() {
  const GuestThread* thread = current_thread();
  return thread != nullptr ? thread->thread_id : host_thread_id();
}

// Threads waiting for different objects share the variable, so waking just one could pick a thread
// that cannot proceed and leave the right one asleep.
void wake_all() { waits().changed.notify_all(); }

// Enters a new object under the name at `name_address` (0: unnamed). An open object of
// the same name is returned instead (error 183), unless it is of another kind (error 6).
template <class T>
uint32_t enter_named(std::shared_ptr<T> object, uint32_t name_address) {
  const std::string name =
      name_address == 0 ? std::string() : mem::read_cstr(name_address, kMaxName);
  WaitState& w = waits();
  // Held from the lookup to the insertion; otherwise two threads creating the same name could both
  // find it missing and end up with separate objects.
  std::lock_guard lock(w.mutex);
  if (!name.empty()) {
    if (const auto it = w.names.find(name); it != w.names.end()) {
      // An entry can outlive its object. When the handle no longer resolves, control falls through
      // and the name is given the new handle below.
      if (const std::shared_ptr<KObject> existing = handle_lookup(it->second)) {
        if (dynamic_cast<T*>(existing.get()) == nullptr) {
          set_last_error(kErrorInvalidHandle);
          return 0;
        }
        set_last_error(kErrorAlreadyExists);
        // The caller gets the handle value stored by the first creator. The object made for this
        // call is dropped, and its initial state with it.
        return it->second;
      }
    }
  }
  const uint32_t handle = handle_insert(std::move(object));
  if (!name.empty()) w.names[name] = handle;
  // Success clears the error, so that a caller can tell a new object from an existing one, which
  // leaves 183.
  set_last_error(0);
  return handle;
}

// Runs `change` on the handle's object of kind T under the wait lock and wakes the
// waiters; error 6 and 0 when the handle is not a T.
template <class T, class Change>
uint32_t change_object(uint32_t handle, Change&& change) {
  // The shared pointer keeps the object alive through the change even if another thread closes the
  // handle meanwhile.
  const std::shared_ptr<T> object = handle_as<T>(handle);
  if (object == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return 0;
  }
  uint32_t result;
  {
    std::lock_guard lock(waits().mutex);
    result = change(*object);
  }
  // Done after the lock is released, so woken threads need not block on it at once. It also runs
  // when `change` refused or cleared something, which costs the waiters no more than another test.
  wake_all();
  return result;
}

// --- Threads -------------------------------------------------------------------------

void run_thread(const std::shared_ptr<ThreadObject>& object) {
  WaitState& w = waits();
  {
    std::unique_lock lock(w.mutex);
    // A thread created suspended already has its host thread, which sleeps here until
    // resume_thread brings the count to 0.
    w.changed.wait(lock, [&] { return object->suspend_count == 0; });
  }
  bind_current_thread(object->thread);
  uint32_t exit_code = 0;
  try {
    exit_code = call_guest(object->thread->state, object->start, {object->parameter}, true);
  } catch (const GuestUnwind& unwind) {
    std::fprintf(stderr, "[SEH] unwind to 0x%08x escaped thread %u\n", unwind.eip,
                 object->thread->thread_id);
    exit_process(1);
  }
  {
    std::lock_guard lock(w.mutex);
    // Both fields change under one lock, so whoever sees the thread finished also sees its exit
    // code.
    object->finished = true;
    object->exit_code = exit_code;
  }
  wake_all();
}

void* thread_main(void* argument) {
  install_thread_signal_stack();
  // Takes over the heap-allocated pointer from start_host_thread and frees it on return. Until
  // then it keeps the object alive, even if the guest has closed the thread's handle.
  std::unique_ptr<std::shared_ptr<ThreadObject>> object(
      static_cast<std::shared_ptr<ThreadObject>*>(argument));
  run_thread(*object);
  return nullptr;
}

// A detached host thread with a 64 MiB stack running the thread body.
bool start_host_thread(std::shared_ptr<ThreadObject> object) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kHostStack);
  // Nothing joins the host thread; its end is reported through `finished` instead.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // pthread_create passes a single plain pointer, so the shared pointer is boxed on the heap. The
  // new thread owns the box once it has started; if the start fails, it is deleted below.
  auto* argument = new std::shared_ptr<ThreadObject>(std::move(object));
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, thread_main, argument) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) delete argument;
  return started;
}

// Everything the new thread relies on is made first: stack, guest thread, object and handle. The
// host thread comes last, since guest code may run as soon as it exists. A failure gives handle 0
// and an out-of-memory error.
void create_thread(ApiCall& c) {
  const uint32_t requested = c.arg(1), start = c.arg(2), parameter = c.arg(3), flags = c.arg(4),
                 id_out = c.arg(5);
  // Sizes round up to whole 64 KiB granules: 0x12345 becomes 0x20000, 0x10000 stays, and 0 means 1
  // MiB. In 64 bits a request of 0xFFFFFFFF gives 0x100000000, where 32 bits would wrap to 0.
  const uint64_t size =
      requested == 0 ? kDefaultStack
                     : (uint64_t(requested) + kStackGranule - 1) & ~uint64_t(kStackGranule - 1);
  // The limit is tested on the 64-bit size, before the cast could drop its upper bits.
  const uint32_t region = size > kArenaEnd ? 0 : allocator().reserve(uint32_t(size) + kStackGuard, kStackGranule);
  const uint32_t stack = region == 0 ? 0 : region + kStackGuard;
  // The guard takes the lowest part of the region. With region = 0x500000 and the default size,
  // the guard ends at 0x510000 and the stack runs from there to 0x610000.
  if (region != 0) mem::make_guard(region, kStackGuard);
  GuestThread* thread = stack == 0 ? nullptr : create_guest_thread(stack, stack + uint32_t(size));
  if (thread == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    c.set_result(0);
    return;
  }
  const bool suspended = (flags & kCreateSuspended) != 0;
  auto object = std::make_shared<ThreadObject>(thread, start, parameter, suspended ? 1 : 0);
  const uint32_t handle = handle_insert(object);
  // Stored before the host thread starts, so the new thread can already find its own id there.
  if (id_out != 0) mem::write_u32(id_out, thread->thread_id);
  std::fprintf(stderr, "[THREAD] CreateThread(start=0x%08x, param=0x%08x, %s) -> tid %u\n", start,
               parameter, suspended ? "suspended" : "running", thread->thread_id);
  if (!start_host_thread(std::move(object))) {
    handle_close(handle);
    set_last_error(kErrorNotEnoughMemory);
    c.set_result(0);
    return;
  }
  c.set_result(handle);
}

// Gives the suspend count from before the call, or 0xFFFFFFFF when the handle is not a thread or
// stands for the current one.
void resume_thread(ApiCall& c) {
  const uint32_t handle = c.arg(0);
  const std::shared_ptr<ThreadObject> object =
      handle == kCurrentThreadHandle ? nullptr : handle_as<ThreadObject>(handle);
  if (object == nullptr) {
    c.set_result(0xFFFFFFFF);
    return;
  }
  uint32_t previous;
  {
    std::lock_guard lock(waits().mutex);
    previous = object->suspend_count;
    // The count is unsigned, so lowering it at 0 would wrap and leave the thread suspended for
    // good.
    if (previous != 0) --object->suspend_count;
  }
  wake_all();
  c.set_result(previous);
}

void get_exit_code_thread(ApiCall& c) {
  const std::shared_ptr<ThreadObject> object =
      c.arg(0) == kCurrentThreadHandle ? nullptr : handle_as<ThreadObject>(c.arg(0));
  if (object == nullptr) {
    c.set_result(0);
    return;
  }
  uint32_t code;
  {
    // The same lock under which run_thread stores the code.
    std::lock_guard lock(waits().mutex);
    code = object->exit_code;
  }
  mem::write_u32(c.arg(1), code);
  c.set_result(1);
}

// --- Events, mutexes and semaphores ----------------------------------------------------

void create_event(ApiCall& c) {
  c.set_result(enter_named(std::make_shared<Event>(c.arg(1) != 0, c.arg(2) != 0), c.arg(3)));
}

void create_mutex(ApiCall& c) {
  auto mutex = std::make_shared<Mutex>();
  // Ownership is set before the mutex gets a handle, so no other thread can take it first. If the
  // name already exists, this object is discarded and the caller does not own the existing mutex.
  if (c.arg(1) != 0) {
    mutex->owner = caller_id();
    mutex->count = 1;
  }
  c.set_result(enter_named(std::move(mutex), c.arg(2)));
}

void release_mutex(ApiCall& c) {
  bool not_owner = false;  // stays false when the handle is not a mutex
  const uint32_t me = caller_id();
  c.set_result(change_object<Mutex>(c.arg(0), [&](Mutex& m) {
    // A thread that took the mutex twice has count 2; its first release leaves 1 and the
    // ownership, and the second one frees the mutex for others.
    not_owner = m.owner != me || m.count == 0;
    if (not_owner) return 0u;
    if (--m.count == 0) m.owner = 0;
    return 1u;
  }));
  // Set after change_object, which reports a handle of the wrong kind with its own error.
  if (not_owner) set_last_error(kErrorNotOwner);
}

void create_semaphore(ApiCall& c) {
  c.set_result(
      enter_named(std::make_shared<Semaphore>(int32_t(c.arg(1)), int32_t(c.arg(2))), c.arg(3)));
}

void release_semaphore(ApiCall& c) {
  const int32_t n = int32_t(c.arg(1));
  const uint32_t previous_out = c.arg(2);
  // Tested up front because the write itself happens later, with the wait lock held.
  if (previous_out != 0 && !mem::range_ok(previous_out, 4)) {  // nothing is released
    set_last_error(kErrorNoAccess);
    c.set_result(0);
    return;
  }
  bool too_many = false;
  c.set_result(change_object<Semaphore>(c.arg(0), [&](Semaphore& s) {
    // The 64-bit sum cannot overflow for a large n. A release is all or nothing: with count 2,
    // maximum 3 and n = 2 the sum 4 is too high, and the count stays 2.
    too_many = n <= 0 || int64_t(s.count) + n > s.maximum;
    if (too_many) return 0u;
    if (previous_out != 0) mem::write_u32(previous_out, uint32_t(s.count));
    s.count += n;
    return 1u;
  }));
  if (too_many) set_last_error(kErrorTooManyPosts);
}

void set_event(ApiCall& c) {
  // All waiters wake, but on an auto-reset event the first to acquire clears the signal again and
  // the others go on waiting.
  c.set_result(change_object<Event>(c.arg(0), [](Event& e) {
    e.signalled = true;
    return 1u;
  }));
}

void reset_event(ApiCall& c) {
  c.set_result(change_object<Event>(c.arg(0), [](Event& e) {
    e.signalled = false;
    return 1u;
  }));
}


// WaitForSingleObjectEx takes the same path as the plain wait and ignores its third argument, so a
// wait is not alertable.
const ApiDef kSync[] = {
    {kKernel32Dll, "CreateEventA", 0, 4, kStdcall, create_event, 0},
    {kKernel32Dll, "SetEvent", 0, 1, kStdcall, set_event, 0},
    {kKernel32Dll, "ResetEvent", 0, 1, kStdcall, reset_event, 0},
    {kKernel32Dll, "CreateMutexA", 0, 3, kStdcall, create_mutex, 0},
    {kKernel32Dll, "ReleaseMutex", 0, 1, kStdcall, release_mutex, 0},
    {kKernel32Dll, "CreateSemaphoreA", 0, 4, kStdcall, create_semaphore, 0},
    {kKernel32Dll, "ReleaseSemaphore", 0, 3, kStdcall, release_semaphore, 0},
    {kKernel32Dll, "WaitForSingleObject", 0, 2, kStdcall,
     [](ApiCall& c) { c.set_result(wait_for(c.arg(0), c.arg(1))); }, 0},
    {kKernel32Dll, "WaitForSingleObjectEx", 0, 3, kStdcall,
     [](ApiCall& c) { c.set_result(wait_for(c.arg(0), c.arg(1))); }, 0},
    {kKernel32Dll, "CreateThread", 0, 6, kStdcall, create_thread, 0},
    {kKernel32Dll, "ResumeThread", 0, 1, kStdcall, resume_thread, 0},
    {kKernel32Dll, "SuspendThread", 0, 1, kStdcall,
     [](ApiCall& c) {
       std::fprintf(stderr, "[THREAD] SuspendThread(0x%08x) is not supported for running threads\n",
                    c.arg(0));
       c.set_result(0xFFFFFFFF);
     },
     0},
    {kKernel32Dll, "TerminateThread", 0, 2, kStdcall,
     [](ApiCall& c) {
       std::fprintf(stderr, "[THREAD] TerminateThread(0x%08x) is not supported\n", c.arg(0));
       c.set_result(0);
     },
     0},
    {kKernel32Dll, "GetThreadPriority", 0, 1, kStdcall,
     [](ApiCall& c) {
       const auto object = handle_as<ThreadObject>(c.arg(0));
       std::lock_guard lock(waits().mutex);
       c.set_result(object == nullptr ? 0 : uint32_t(object->priority));
     },
     0},
    {kKernel32Dll, "SetThreadPriority", 0, 2, kStdcall,
     [](ApiCall& c) {
       // Keeps the number for GetThreadPriority to give back; the host thread's scheduling is not
       // touched here.
       if (const auto object = handle_as<ThreadObject>(c.arg(0))) {
         std::lock_guard lock(waits().mutex);
         object->priority = int32_t(c.arg(1));
       }
       c.set_result(1);
     },
     0},
    {kKernel32Dll, "GetExitCodeThread", 0, 2, kStdcall, get_exit_code_thread, 0},
};

}  // namespace

// Like every try_acquire here, it runs with the wait lock held, so that testing and taking are one
// step. A manual-reset event stays signalled and lets all its waiters through.
bool Event::try_acquire(uint32_t) {
  if (!signalled) return false;
  if (!manual_reset) signalled = false;
  return true;
}

// The owner may take it again without blocking; each success adds one to the count and needs a
// release of its own.
bool Mutex::try_acquire(uint32_t thread_id) {
  if (owner != 0 && owner != thread_id) return false;
  owner = thread_id;
  ++count;
  return true;
}

bool Semaphore::try_acquire(uint32_t) {
  if (count <= 0) return false;
  --count;
  return true;
}

// Nothing is consumed, so any number of threads can wait for the same thread to end.
bool ThreadObject::try_acquire(uint32_t) { return finished; }

// Returns 0 once the object is acquired, kWaitTimeout when the time runs out and kWaitFailed for a
// handle that cannot be waited on. The shared pointer keeps the object alive for the whole wait.
uint32_t wait_for(uint32_t handle, uint32_t milliseconds) {
  const std::shared_ptr<Waitable> object = handle_as<Waitable>(handle);
  if (object == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return kWaitFailed;
  }
  WaitState& w = waits();
  const uint32_t me = caller_id();
  std::unique_lock lock(w.mutex);
  if (milliseconds == kInfinite) {
    // The predicate does the acquiring itself. The wait ends the first time it gives true, so the
    // object is taken exactly once.
    w.changed.wait(lock, [&] { return object->try_acquire(me); });
    return 0;
  }
  // A fixed deadline keeps wake-ups meant for other objects from extending the wait: woken after
  // 60 of 100 ms, the thread sleeps for at most 40 more. With 0 ms the object is tried without any
  // real sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!object->try_acquire(me)) {
    if (w.changed.wait_until(lock, deadline) == std::cv_status::timeout)
      return object->try_acquire(me) ? 0 : kWaitTimeout;
  }
  return 0;
}

// The same effect as set_event for host code, but a bad handle gives false and leaves the guest's
// last error alone.
bool signal_event(uint32_t handle) {
  const std::shared_ptr<Event> event = handle_as<Event>(handle);
  if (event == nullptr) return false;
  {
    std::lock_guard lock(waits().mutex);
    event->signalled = true;
  }
  wake_all();
  return true;
}

std::span<const ApiDef> sync_apis() { return kSync; }

}  // namespace vl::host::win32
