#include "vl/host/crash.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

namespace vl::host {
namespace {

using ::testing::ExitedWithCode;

[[noreturn]] void read_guest_null() {
  ASSERT_TRUE(reserve_guest_space());
  install_crash_handler();
  GuestThread* thread = create_guest_thread(0x100000, 0x300000);
  thread->state.gpr.eip = 0x401234;
  thread->state.gpr.eax.value = 0xAA;
  thread->state.gpr.ecx.value = 0xCC;
  bind_current_thread(thread);
  volatile uint8_t byte = *reinterpret_cast<volatile uint8_t*>(vl_guest_base);
  (void)byte;
  std::_Exit(0);
}

TEST(CrashHandler, GuestNullReadNamesTheGuestAddressAndThread) {
  EXPECT_EXIT(read_guest_null(), ExitedWithCode(128 + SIGSEGV),
              "\n\\[CRASH\\] signal 11 at guest address 0x00000000 \\(thread [0-9]+, eip~0x00401234, "
              "esp=0x002ffff0, eax=0x000000aa, ecx=0x000000cc\\)\n  backtrace \\(innermost first\\):\n"
              "    host  .*on_fatal_signal");
}

[[noreturn]] void host_fault_without_guest_thread() {
  ASSERT_TRUE(reserve_guest_space());
  install_crash_handler();
  volatile uintptr_t address = 8;  // opaque to the compiler
  volatile uint8_t byte = *reinterpret_cast<volatile uint8_t*>(address);
  (void)byte;
  std::_Exit(0);
}

TEST(CrashHandler, HostFaultWithoutGuestThread) {
  EXPECT_EXIT(host_fault_without_guest_thread(), ExitedWithCode(128 + SIGSEGV),
              "\\[CRASH\\] signal 11 at host address 0x8\n  backtrace");
}

// Recurses until the host stack runs out; the array keeps each frame large.
volatile int g_depth_limit = 1 << 30;
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = char(depth);
  if (depth == g_depth_limit) return 0;
  return recurse(depth + 1) + frame[0];
}

TEST(CrashHandler, HostStackOverflowIsStillReported) {
  EXPECT_EXIT(
      {
        install_crash_handler();
        std::_Exit(recurse(0));
      },
      ExitedWithCode(128 + SIGSEGV), "\\[CRASH\\] signal 11 at host address");
}

// The same on another host thread, with its own alternate stack.
TEST(CrashHandler, HostStackOverflowOnAnotherThreadIsStillReported) {
  EXPECT_EXIT(
      {
        install_crash_handler();
        std::thread overflowing([] {
          install_thread_signal_stack();
          std::_Exit(recurse(0));
        });
        overflowing.join();
        std::_Exit(0);
      },
      ExitedWithCode(128 + SIGSEGV), "\\[CRASH\\] signal 11 at host address");
}

TEST(CrashHandler, OtherSignals) {
  EXPECT_EXIT(
      {
        install_crash_handler();
        std::raise(SIGILL);
        std::_Exit(0);
      },
      ExitedWithCode(128 + SIGILL), "\\[CRASH\\] signal 4 ");
}

// Aborts of the C library and of the C++ runtime are reported like faults, backtrace
// included.
TEST(CrashHandler, AbortsAreReported) {
  EXPECT_EXIT(
      {
        install_crash_handler();
        std::abort();
      },
      ExitedWithCode(128 + SIGABRT), "\\[CRASH\\] signal 6 at host address .*\n  backtrace");
  EXPECT_EXIT(
      {
        install_crash_handler();
        std::terminate();
      },
      ExitedWithCode(128 + SIGABRT), "\\[CRASH\\] signal 6 .*\n  backtrace");
}

}  // namespace
}  // namespace vl::host
