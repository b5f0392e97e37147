/*
 * Checks the backtrace printed for host code, for lifted guest code and from inside a signal
 * handler. The frames are matched by symbol name, innermost first, so the functions involved must
 * stay real, separate frames. The two cases that end the process run in a child and are judged by
 * its exit status and error output.
 */
#include "vl/host/backtrace.hpp"

#include "vl/host/dispatch.hpp"
#include "test_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

namespace vl::host {
namespace {

using testing::ensure_guest_space;
using testing::fresh_state;

// A local symbol: only the full symbol table names it.
[[gnu::noinline]] void local_frame_for_backtrace() {
  print_host_backtrace();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail jump
}

TEST(Backtrace, NamesHostFramesIncludingLocalOnes) {
  ::testing::internal::CaptureStderr();
  local_frame_for_backtrace();
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("  backtrace (innermost first):\n", 0), 0u) << out;
  EXPECT_NE(out.find("    host  _ZN2vl4host12_GLOBAL__N_125local_frame_for_backtraceEv\n"),
            std::string::npos)
      << out;
  // Finding main shows that the walk goes on to the outer frames.
  EXPECT_NE(out.find("    host  main\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("    guest "), std::string::npos) << out;
}

TEST(BacktraceDeathTest, LiftedFramesAreGuestEntries) {
  ensure_guest_space();
  void* lib = dlopen(VL_TEST_GAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The table must be loaded before call_guest can find the lifted function by its guest address.
  ASSERT_TRUE(load_function_table(lib).ok());
  X86State s = fresh_state();
  // sub_00401000 ends in a fatal asynchronous hyper call.
  EXPECT_EXIT(call_guest(s, 0x00401000, {}, true), ::testing::ExitedWithCode(4),
              "^\\[HYPERCALL\\] 0x00401000 \\(esp=0x002fffec, return=0xfffffff0\\)\n"
              "  backtrace \\(innermost first\\):\n"
              "(    host  [^\n]*\n)+"
              "    guest sub_00401000\n"
              "(    host  [^\n]*\n)*"
              "    host  [^\n]*call_guest");
}

// A crash handler of the kind start-up installs: on its own 64 KiB stack.
void report_fault(int) {
  // _exit skips exit handlers and stdio flushing, and not returning matters too: the faulting read
  // would run again.
  print_host_backtrace();
  _exit(77);
}

[[gnu::noinline]] void fault_in_guest_null_page() {
  static char alternate_stack[0x10000];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  // The stack is registered before the handler that needs it; SA_ONSTACK below makes the handler
  // use it.
  sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = report_fault;
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
  // The volatile target keeps the otherwise unused read from being optimised away.
  volatile uint32_t sink = guest::unchecked::read<uint32_t>(0);
  (void)sink;
}

TEST(BacktraceDeathTest, WorksInsideASignalHandlerOnTheAlternateStack) {
  ensure_guest_space();
  EXPECT_EXIT(fault_in_guest_null_page(), ::testing::ExitedWithCode(77),
              "^  backtrace \\(innermost first\\):\n"
              ".*    host  _ZN2vl4host12_GLOBAL__N_112report_faultEi\n"
              ".*    host  _ZN2vl4host12_GLOBAL__N_124fault_in_guest_null_pageEv\n");
}

}  // namespace
}  // namespace vl::host
