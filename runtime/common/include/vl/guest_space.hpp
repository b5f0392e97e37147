// The accessible part of the guest's 4 GiB address space: the runtime opens it, and the
// converter and the runtime judge the manifest's guest ranges against it alike.
#pragma once

#include <cstdint>

namespace vl {

inline constexpr uint32_t kGuestAccessibleBegin = 0x10000;   // below: null guard
inline constexpr uint32_t kGuestAccessibleEnd = 0xFFFF0000;  // from here: top guard

// [address, address + length) lies inside it; an empty range always does.
constexpr bool in_guest_space(uint32_t address, uint64_t length) {
  if (length == 0) return true;
  return address >= kGuestAccessibleBegin && address < kGuestAccessibleEnd &&
         length <= kGuestAccessibleEnd - uint64_t(address);
}

}  // namespace vl
