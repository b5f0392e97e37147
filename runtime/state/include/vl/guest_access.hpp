// Plain access to the guest's memory, shared by the runtime and the interpreter: guest
// address a is host address vl_guest_base + a, values are unaligned and little-endian as
// on the host. Nothing is checked here; the runtime's checked copies (mem::range_ok,
// copy_in, copy_out) guard the ranges the guest names.
#pragma once

#include <cstdint>
#include <cstring>

#include "vl/game_abi.h"

namespace vl::guest {

inline uint8_t* ptr(uint32_t address) { return vl_guest_base + address; }

template <class T>
inline T read(uint32_t address) {
  T value;
  std::memcpy(&value, vl_guest_base + address, sizeof value);
  return value;
}

template <class T>
inline void write(uint32_t address, T value) {
  std::memcpy(vl_guest_base + address, &value, sizeof value);
}

inline uint32_t read_u32(uint32_t address) { return read<uint32_t>(address); }
inline void write_u32(uint32_t address, uint32_t value) { write<uint32_t>(address, value); }

}  // namespace vl::guest
