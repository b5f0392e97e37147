// Everything the handler does is async-signal-safe: the lines are formatted into a
// fixed buffer and written with write(2), the backtrace printer uses no heap and no
// locks, and the process ends with _exit.
#include "vl/host/crash.hpp"

#include "signal_line.hpp"
#include "vl/host/backtrace.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/platform/symbols.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace vl::host {

namespace {

constexpr size_t kAltStackSize = 0x10000;
alignas(16) char g_alt_stack[kAltStackSize];  // the thread that installs the handler

void use_signal_stack(void* memory) {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, nullptr);
}

// The alternate stack of another host thread, given up when the thread ends.
struct ThreadSignalStack {
  std::unique_ptr<char[]> memory;
  ~ThreadSignalStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
};
thread_local ThreadSignalStack t_signal_stack;

void on_fatal_signal(int signal, siginfo_t* info, void* /*context*/) {
  SignalLine line;
  line.text("").write_out();  // a line end first: the fault may cut another line short
  line.text("[CRASH] signal ").decimal(signal);
  const auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  const auto base = reinterpret_cast<uintptr_t>(vl_guest_base);
  if (base != 0 && fault >= base && fault - base < (uint64_t{1} << 32))
    line.text(" at guest address 0x").hex(fault - base, 8);
  else
    line.text(" at host address ").pointer(info->si_addr);
  if (const GuestThread* thread = current_thread(); thread != nullptr) {
    const auto& g = thread->state.gpr;
    line.text(" (thread ").decimal(thread->thread_id);
    line.text(", eip~0x").hex(g.eip, 8).text(", esp=0x").hex(g.esp.value, 8);
    line.text(", eax=0x").hex(g.eax.value, 8).text(", ecx=0x").hex(g.ecx.value, 8).text(")");
  }
  line.write_out();
  print_host_backtrace();
  _exit(128 + signal);
}

}  // namespace

void install_crash_handler() {
  platform::prepare_stack_capture();  // the unwinder is loaded here, not in the handler
  use_signal_stack(g_alt_stack);
  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // SIGABRT too: the C library's own aborts (a corrupted heap) and std::terminate.
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
}

void install_thread_signal_stack() {
  if (t_signal_stack.memory != nullptr) return;
  t_signal_stack.memory = std::make_unique<char[]>(kAltStackSize);
  use_signal_stack(t_signal_stack.memory.get());
}

}  // namespace vl::host
