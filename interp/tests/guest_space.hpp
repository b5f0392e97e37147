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

}  // namespace vl::interp::testing
