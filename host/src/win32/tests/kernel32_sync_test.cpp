// Events, mutexes, semaphores, waits and guest threads, across real host threads.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/kernel32_sync.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::call_uncaptured;
using testing::guest_text;
using testing::ImportResult;
using testing::scratch;

// Checks events, mutexes, semaphores and guest threads by calling the KERNEL32 functions and
// comparing results, last-error codes and log text. Three routines written in host code are
// registered under a module name of their own, so that their thunk addresses can serve as start
// addresses for CreateThread. A second owner or waiter is either a guest thread bound to a host
// thread for one block of code, or a plain host thread that calls wait_for directly. The routines
// share one run counter, which a test must reset before it relies on the count. The death tests at
// the end run their statements in a child process, because those end the process.
constexpr uint32_t kErrorAlreadyExists = 183;

// Thread routines: "Wait" waits without end on the event whose handle is its
// parameter and then returns 7; "Twice" returns twice its parameter; "Escape" leaves
// through a guest unwind that no call of the thread ends.
std::atomic<int> g_routine_runs{0};

// The exit code tells the outcomes apart: a wait that returns 0 gives 7, and a timeout or failure
// gives 0xBAD.
void routine_wait(ApiCall& c) {
  ++g_routine_runs;
  c.set_result(wait_for(c.arg(0), kInfinite) == 0 ? 7 : 0xBAD);
}

void routine_twice(ApiCall& c) {
  ++g_routine_runs;
  c.set_result(2 * c.arg(0));
}

// Sets no result, since control never returns normally. The target 0x401005 is the address that
// the last death test looks for in the log.
void routine_escape(ApiCall& c) { throw GuestUnwind{0x401005, c.state->gpr.esp.value + 64}; }

// The names here are the ones that routine() looks up, so both must change together.
const ApiDef kRoutines[] = {
    {"vlsync.dll", "Wait", 0, 1, kStdcall, routine_wait, 0},
    {"vlsync.dll", "Twice", 0, 1, kStdcall, routine_twice, 0},
    {"vlsync.dll", "Escape", 0, 1, kStdcall, routine_escape, 0},
};

class SyncTest : public testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    // The static initialiser runs register_apis on the first SetUp only; later tests reuse the
    // registration. The comma expression just turns the call into a bool.
    static const bool registered = (register_apis(kRoutines), true);
    (void)registered;
  }

  // Looks the routine up by name; the 0 stands where an ordinal would go.
  static uint32_t routine(std::string_view name) { return thunk_for("vlsync.dll", name, 0); }

  // CreateThread(0, stack, start, parameter, flags, id pointer).
  static uint32_t create_thread(uint32_t start, uint32_t parameter, uint32_t flags,
                                uint32_t stack = 0, uint32_t id_out = 0) {
    // Keeps only the handle. A test that also checks the log line of CreateThread has to use
    // call_import itself.
    return call_import("KERNEL32.dll", "CreateThread", {0, stack, start, parameter, flags, id_out})
        .eax;
  }
};

// A host thread with a guest thread of its own (for waits of a second guest thread).
template <class Body>
void on_guest_thread(Body&& body) {
  // The stack is 64 KiB, aligned to 64 KiB, and is passed as its low and high end.
  const uint32_t stack = allocator().reserve(0x10000, 0x10000);
  GuestThread* thread = create_guest_thread(stack, stack + 0x10000);
  std::thread host([&] {
    // Must run on the new host thread and before the body, so that the calls in the body act as
    // this guest thread and not as the main one.
    bind_current_thread(thread);
    body();
  });
  // Joining here puts the body wholly before the caller's next step. The callers' checks depend on
  // that order, and the body may capture locals by reference.
  host.join();
}

TEST_F(SyncTest, EventsUnderZeroTimeout) {
  // The arguments are security attributes, manual reset, initial state and name: this event resets
  // automatically and starts unsignalled.
  const uint32_t unsignalled = call("CreateEventA", {0, 0, 0, 0});
  EXPECT_EQ(call("WaitForSingleObject", {unsignalled, 0}), kWaitTimeout);

  const uint32_t automatic = call("CreateEventA", {0, 0, 1, 0});
  EXPECT_EQ(call("WaitForSingleObject", {automatic, 0}), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {automatic, 0}), kWaitTimeout);  // reset by the wait

  const uint32_t manual = call("CreateEventA", {0, 1, 1, 0});
  EXPECT_EQ(call("WaitForSingleObject", {manual, 0}), 0u);
  EXPECT_EQ(call("WaitForSingleObjectEx", {manual, 0, 1}), 0u);  // stays signalled
  EXPECT_EQ(call("ResetEvent", {manual}), 1u);
  EXPECT_EQ(call("WaitForSingleObject", {manual, 0}), kWaitTimeout);
  EXPECT_EQ(call("SetEvent", {manual}), 1u);
  EXPECT_EQ(call("WaitForSingleObject", {manual, 0}), 0u);

  // signal_event is the host-side way to set an event; the guest's wait must see it just like
  // SetEvent.
  EXPECT_TRUE(signal_event(unsignalled));
  EXPECT_EQ(call("WaitForSingleObject", {unsignalled, 0}), 0u);
}

TEST_F(SyncTest, WrongKindsOfHandle) {
  const uint32_t mutex = call("CreateMutexA", {0, 0, 0});
  const uint32_t event = call("CreateEventA", {0, 0, 0, 0});
  struct Case {
    const char* function;
    std::initializer_list<uint32_t> args;
  };
  for (const Case& c : {Case{"SetEvent", {mutex}}, Case{"ResetEvent", {mutex}},
                        Case{"ReleaseMutex", {event}}, Case{"ReleaseSemaphore", {event, 1, 0}}}) {
    // Clears the code left by the previous case, so that the 6 below can only come from this call.
    call("SetLastError", {0});
    EXPECT_EQ(call_import("KERNEL32.dll", c.function, c.args).eax, 0u) << c.function;
    // 6 is ERROR_INVALID_HANDLE: the handle exists but names an object of another kind.
    EXPECT_EQ(call("GetLastError", {}), 6u) << c.function;
  }
  EXPECT_FALSE(signal_event(mutex));
  // The current-thread pseudo-handle and a standard stream are not waitable.
  for (const uint32_t handle : {kCurrentThreadHandle, std_handle(1), 0x7FFFFFF0u}) {
    call("SetLastError", {0});
    EXPECT_EQ(call("WaitForSingleObject", {handle, 0}), kWaitFailed);
    EXPECT_EQ(call("GetLastError", {}), 6u);
  }
}

TEST_F(SyncTest, MutexOwnershipAndRecursion) {
  // The second argument asks for initial ownership, so the count starts at 1.
  const uint32_t mutex = call("CreateMutexA", {0, 1, 0});  // owned by the main thread
  EXPECT_EQ(call("WaitForSingleObject", {mutex, 0}), 0u);  // count 2
  on_guest_thread([&] {
    EXPECT_EQ(call_uncaptured("WaitForSingleObject", {mutex, 0}), kWaitTimeout);
  });
  // Two acquisitions need two releases. This one takes the count from 2 to 1, so the other guest
  // thread must still time out; the next takes it to 0, and a third is refused.
  EXPECT_EQ(call("ReleaseMutex", {mutex}), 1u);
  on_guest_thread([&] {
    EXPECT_EQ(call_uncaptured("WaitForSingleObject", {mutex, 0}), kWaitTimeout);
  });
  EXPECT_EQ(call("ReleaseMutex", {mutex}), 1u);
  EXPECT_EQ(call("ReleaseMutex", {mutex}), 0u);
  // 288 is ERROR_NOT_OWNER, the code both for a mutex that nobody holds and, below, for one that
  // another thread holds.
  EXPECT_EQ(call("GetLastError", {}), 288u);

  // Another guest thread takes it now; the main thread can neither take nor release it.
  on_guest_thread([&] { EXPECT_EQ(call_uncaptured("WaitForSingleObject", {mutex, 0}), 0u); });
  // The host thread that took the mutex has already been joined, yet its guest thread remains the
  // owner: a host thread's end does not release the mutex.
  EXPECT_EQ(call("WaitForSingleObject", {mutex, 0}), kWaitTimeout);
  EXPECT_EQ(call("ReleaseMutex", {mutex}), 0u);
  EXPECT_EQ(call("GetLastError", {}), 288u);
}

// These host threads have no guest thread bound and call wait_for directly. The second starts
// after the first has ended and must still count as a different owner, so ownership cannot rest on
// something a later thread may inherit, such as a reused thread id.
TEST_F(SyncTest, HostThreadsWithoutGuestThreadsOwnMutexesToo) {
  const uint32_t mutex = call("CreateMutexA", {0, 0, 0});
  std::thread([&] { EXPECT_EQ(wait_for(mutex, 0), 0u); }).join();
  std::thread([&] { EXPECT_EQ(wait_for(mutex, 0), kWaitTimeout); }).join();
  EXPECT_EQ(call("WaitForSingleObject", {mutex, 0}), kWaitTimeout);
}

TEST_F(SyncTest, SemaphoreCounts) {
  // Initial count 2 and maximum 2, so the semaphore starts full.
  const uint32_t semaphore = call("CreateSemaphoreA", {0, 2, 2, 0});
  const uint32_t previous = scratch(4);
  // One more unit would make 3, above the maximum of 2. The call fails with 298,
  // ERROR_TOO_MANY_POSTS; a release of 0 units fails with the same code.
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 1, previous}), 0u);
  EXPECT_EQ(call("GetLastError", {}), 298u);
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 0, previous}), 0u);
  EXPECT_EQ(call("GetLastError", {}), 298u);
  EXPECT_EQ(call("WaitForSingleObject", {semaphore, 0}), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {semaphore, 0}), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {semaphore, 0}), kWaitTimeout);  // count was 2
  // A marker value: the 0 read back below must have been written by the call.
  mem::write_u32(previous, 0xAAAA);
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 2, previous}), 1u);
  EXPECT_EQ(mem::read_u32(previous), 0u);
  // The count is 2 again and a release is refused. The wait then takes it to 1, which is the
  // previous count that the last release reports.
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 1, 0}), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {semaphore, 0}), 0u);
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 1, previous}), 1u);
  EXPECT_EQ(mem::read_u32(previous), 1u);
}

TEST_F(SyncTest, NamedObjects) {
  const uint32_t name = guest_text("VelmoraSyncTestEvent");
  const uint32_t first = call("CreateEventA", {0, 1, 1, name});
  // A zero last error on success is how a caller tells a new object from an existing one, which
  // gives 183.
  EXPECT_EQ(call("GetLastError", {}), 0u);
  // Asks for an automatic, unsignalled event on purpose: these arguments must be ignored because
  // the name exists.
  const uint32_t second = call("CreateEventA", {0, 0, 0, name});
  // Opening an existing name yields the same handle value, not a second handle to the object.
  EXPECT_EQ(second, first);
  EXPECT_EQ(call("GetLastError", {}), kErrorAlreadyExists);
  // The first event's state holds: manual reset, signalled.
  EXPECT_EQ(call("WaitForSingleObject", {second, 0}), 0u);
  // The second success proves manual reset; an automatic event would have been reset by the wait
  // before.
  EXPECT_EQ(call("WaitForSingleObject", {second, 0}), 0u);

  // A name held by an event cannot make a mutex or a semaphore.
  EXPECT_EQ(call("CreateMutexA", {0, 0, name}), 0u);
  EXPECT_EQ(call("GetLastError", {}), 6u);
  EXPECT_EQ(call("CreateSemaphoreA", {0, 1, 1, name}), 0u);
  EXPECT_EQ(call("GetLastError", {}), 6u);

  // Names are case-sensitive; a closed object's name is free again.
  const uint32_t other = call("CreateEventA", {0, 0, 0, guest_text("velmorasynctestevent")});
  EXPECT_NE(other, first);
  EXPECT_EQ(call("GetLastError", {}), 0u);
  // One close is enough to free the name, although it was opened twice, because both opens gave
  // the same handle.
  EXPECT_EQ(call("CloseHandle", {first}), 1u);
  const uint32_t mutex = call("CreateMutexA", {0, 0, name});
  EXPECT_NE(mutex, 0u);
  EXPECT_NE(mutex, first);
  EXPECT_EQ(call("GetLastError", {}), 0u);
}

TEST_F(SyncTest, SuspendedThreadRunsAfterResume) {
  // The counter is shared by the tests of this process, so it starts from zero here.
  g_routine_runs = 0;
  const uint32_t id = scratch(4);
  // Flag 4 is CREATE_SUSPENDED. The parameter 21 appears in the log as 0x15.
  const ImportResult created =
      call_import("KERNEL32.dll", "CreateThread", {0, 0, routine("Twice"), 21, 4, id});
  const uint32_t handle = created.eax;
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(created.log, fmt::format("[THREAD] CreateThread(start=0x{:08x}, param=0x00000015, "
                                     "suspended) -> tid {}\n",
                                     routine("Twice"), mem::read_u32(id)));
  // The 30 ms also give a thread that was started by mistake the time to run and raise the
  // counter.
  EXPECT_EQ(call("WaitForSingleObject", {handle, 30}), kWaitTimeout);
  EXPECT_EQ(g_routine_runs.load(), 0);
  const uint32_t code = scratch(4);
  EXPECT_EQ(call("GetExitCodeThread", {handle, code}), 1u);
  EXPECT_EQ(mem::read_u32(code), kStillActive);

  // ResumeThread returns the suspend count from before the call: 1 for the suspended thread, then
  // 0 once it runs or has finished.
  EXPECT_EQ(call("ResumeThread", {handle}), 1u);
  EXPECT_EQ(call("ResumeThread", {handle}), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {handle, kInfinite}), 0u);
  EXPECT_EQ(g_routine_runs.load(), 1);
  EXPECT_EQ(call("GetExitCodeThread", {handle, code}), 1u);
  // Twice returned 2 * 21 = 42, and that result became the exit code.
  EXPECT_EQ(mem::read_u32(code), 42u);
  EXPECT_EQ(call("WaitForSingleObject", {handle, 0}), 0u);  // a finished thread stays signalled
}

TEST_F(SyncTest, ThreadOperations) {
  const uint32_t handle = create_thread(routine("Twice"), 1, 0, 100000);
  ASSERT_NE(handle, 0u);
  const std::shared_ptr<ThreadObject> object = handle_as<ThreadObject>(handle);
  ASSERT_NE(object, nullptr);
  // The requested 100000 bytes are rounded up to whole 64 KiB units: 2 * 65536 = 131072.
  EXPECT_EQ(object->thread->stack_base - object->thread->stack_limit, 131072u);
  EXPECT_EQ(object->thread->stack_limit % 0x10000, 0u);
  EXPECT_EQ(call("WaitForSingleObject", {handle, kInfinite}), 0u);

  EXPECT_EQ(call("SetThreadPriority", {handle, 2}), 1u);
  EXPECT_EQ(call("GetThreadPriority", {handle}), 2u);
  // For the pseudo-handle the call reports success but stores nothing, so the priority read next
  // is 0 and not 2.
  EXPECT_EQ(call("SetThreadPriority", {kCurrentThreadHandle, 2}), 1u);
  EXPECT_EQ(call("GetThreadPriority", {kCurrentThreadHandle}), 0u);
  // 0xFFFFFFFF is the failure value of ResumeThread and SuspendThread, since 0 is a valid count.
  EXPECT_EQ(call("ResumeThread", {kCurrentThreadHandle}), 0xFFFFFFFFu);
  EXPECT_EQ(call("GetExitCodeThread", {kCurrentThreadHandle, scratch(4)}), 0u);

  ImportResult r = call_import("KERNEL32.dll", "SuspendThread", {handle});
  EXPECT_EQ(r.eax, 0xFFFFFFFFu);
  EXPECT_EQ(r.log, fmt::format("[THREAD] SuspendThread(0x{:08x}) is not supported for running "
                               "threads\n",
                               handle));
  r = call_import("KERNEL32.dll", "TerminateThread", {handle, 0});
  EXPECT_EQ(r.eax, 0u);
  EXPECT_EQ(r.log, fmt::format("[THREAD] TerminateThread(0x{:08x}) is not supported\n", handle));

  // A stack the arena cannot hold.
  EXPECT_EQ(create_thread(routine("Twice"), 1, 0, 0xFFF00000), 0u);
  // 8 is ERROR_NOT_ENOUGH_MEMORY. The request was for 4 GiB less 1 MiB of stack.
  EXPECT_EQ(call("GetLastError", {}), 8u);
}

TEST_F(SyncTest, GuestThreadsWaitForEachOther) {
  // Eight guest threads wait without end on one manual-reset event; setting it
  // releases them all.
  const uint32_t event = call("CreateEventA", {0, 1, 0, 0});
  std::vector<uint32_t> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(create_thread(routine("Wait"), event, 0));
  // Each wait must time out, which shows that the thread is still blocked before the event is set.
  for (const uint32_t t : threads) EXPECT_EQ(call("WaitForSingleObject", {t, 20}), kWaitTimeout);
  EXPECT_EQ(call("SetEvent", {event}), 1u);
  const uint32_t code = scratch(4);
  for (const uint32_t t : threads) {
    // A bound of 10 seconds instead of an endless wait, so a lost wake-up fails the test and does
    // not hang it.
    EXPECT_EQ(call("WaitForSingleObject", {t, 10000}), 0u);
    EXPECT_EQ(call("GetExitCodeThread", {t, code}), 1u);
    EXPECT_EQ(mem::read_u32(code), 7u);
  }
}

TEST_F(SyncTest, SemaphoreAcrossHostThreads) {
  // Producers release one unit at a time; consumers take exactly what was released.
  const uint32_t semaphore = call("CreateSemaphoreA", {0, 0, 1000, 0});
  // Three consumers take 200 units each, 600 in total. This stays below the maximum of 1000, so no
  // release can be refused even if no consumer has run yet.
  constexpr int kPerThread = 200;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < kPerThread; ++n)
        if (wait_for(semaphore, 10000) == 0) ++taken;
    });
  for (int n = 0; n < 3 * kPerThread; ++n)
    EXPECT_EQ(call("ReleaseSemaphore", {semaphore, 1, 0}), 1u);
  // The counter is final only after every consumer has ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(taken.load(), 3 * kPerThread);
  // The count is back to 0: no unit was lost or handed out twice.
  EXPECT_EQ(call("WaitForSingleObject", {semaphore, 0}), kWaitTimeout);
}

TEST_F(SyncTest, TimedWaitEndsWhenSignalledFromAnotherThread) {
  const uint32_t event = call("CreateEventA", {0, 0, 0, 0});
  std::thread setter([&] {
    // The delay lets the main thread enter its wait first. If it is late, the event stays
    // signalled and the wait still succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    signal_event(event);
  });
  EXPECT_EQ(call("WaitForSingleObject", {event, 10000}), 0u);
  setter.join();
}

using SyncDeathTest = SyncTest;

// 64 KiB below every thread's stack are inaccessible: an overflow faults at once.
TEST_F(SyncDeathTest, ThreadStacksHaveAGuardBelowThem) {
  const uint32_t handle = create_thread(routine("Twice"), 1, 0);
  ASSERT_NE(handle, 0u);
  const std::shared_ptr<ThreadObject> object = handle_as<ThreadObject>(handle);
  ASSERT_NE(object, nullptr);
  // The routine has finished before its stack is written to below, so the write disturbs no
  // running code.
  EXPECT_EQ(call("WaitForSingleObject", {handle, kInfinite}), 0u);
  const uint32_t limit = object->thread->stack_limit;
  mem::write<uint8_t>(limit, 1);  // the stack's lowest byte is in use
  EXPECT_TRUE(mem::range_ok(limit, 1));
  // The two ends of the guard: the byte just below the stack and the lowest byte of the 64 KiB.
  for (const uint32_t below : {limit - 1, limit - 0x10000}) {
    EXPECT_FALSE(mem::range_ok(below, 1)) << std::hex << below;  // the checks know the guard
    // The unchecked write skips the range check, so the page protection itself must raise SIGSEGV.
    // If the write went through, _Exit(0) would end the child normally and the expectation would
    // fail.
    EXPECT_EXIT(
        {
          guest::unchecked::write<uint8_t>(below, 1);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "")
        << std::hex << below;
  }
}

TEST_F(SyncDeathTest, UnwindEscapingAThreadEndsTheProcess) {
  // The thread is created inside the statement so that it exists in the child process. The endless
  // wait keeps the child alive until the escaping unwind ends it with code 1.
  EXPECT_EXIT(
      {
        const uint32_t handle = call_uncaptured("CreateThread", {0, 0, routine("Escape"), 0, 0, 0});
        call_uncaptured("WaitForSingleObject", {handle, kInfinite});
      },
      ::testing::ExitedWithCode(1), "\\[SEH\\] unwind to 0x00401005 escaped thread [0-9]+\n");
}

}  // namespace
}  // namespace vl::host::win32
