// A guest address space for the interpreter's tests: 4 GiB at a 4 GiB-aligned host address,
// [0x10000, 0xFFFF0000) readable and writable, published in vl_guest_base.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "vl/interp/interp.hpp"

namespace vl::interp::testing {

void ensure_guest_space();

inline void poke(uint32_t address, std::initializer_list<uint8_t> bytes) {
  std::memcpy(vl_guest_base + address, bytes.begin(), bytes.size());
}
template <class T>
inline void poke_value(uint32_t address, T v) {
  std::memcpy(vl_guest_base + address, &v, sizeof v);
}
template <class T>
inline T peek(uint32_t address) {
  T v;
  std::memcpy(&v, vl_guest_base + address, sizeof v);
  return v;
}

// Where the unit tests run a case: its code at kPc, the stack below kStackTop, and
// kReturn, the return address its final ret goes to.
inline constexpr uint32_t kPc = 0x00401000;
inline constexpr uint32_t kStackTop = 0x00200000;
inline constexpr uint32_t kReturn = 0x00405555;

// The state a unit test starts from, with the guest space set up: ESP at kReturn pushed
// just below kStackTop, the x87 control word at its reset value, all else zero.
inline X86State start_state() {
  ensure_guest_space();
  X86State s{};
  s.gpr.esp.value = kStackTop - 4;
  poke_value<uint32_t>(kStackTop - 4, kReturn);
  s.fpu.cw = 0x27F;
  return s;
}

}  // namespace vl::interp::testing
