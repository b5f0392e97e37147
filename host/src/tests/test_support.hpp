// Shared helpers of the runtime-core tests (and of the Win32 layer's).
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vl::host::testing {

// Reserves the guest space once per process.
inline void ensure_guest_space() { ASSERT_TRUE(reserve_guest_space()); }

// A register state on a fake guest stack: ESP at the top of the main-thread stack area.
inline X86State fresh_state(uint32_t esp = 0x2FFFF0) {
  X86State s{};
  s.gpr.esp.value = esp;
  return s;
}

// The guest stack steps of the tests' stand-ins for lifted functions.
inline void push(X86State& s, uint32_t value) {
  s.gpr.esp.value -= 4;
  mem::write_u32(s.gpr.esp.value, value);
}
inline uint32_t pop(X86State& s) {
  const uint32_t value = mem::read_u32(s.gpr.esp.value);
  s.gpr.esp.value += 4;
  return value;
}

// Ends a death-test child: status 0 when `ok`, else 1 after printing `why`.
[[noreturn]] inline void child_result(bool ok, const char* why = "check failed") {
  if (!ok) std::fprintf(stderr, "child: %s\n", why);
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

}  // namespace vl::host::testing
