// The accessible part of the guest's 4 GiB address space: the runtime opens it, and the
// converter and the runtime judge the manifest's guest ranges against it alike. Inside
// it, the runtime makes guard ranges at run time (the guard below each thread's stack);
// guest_accessible knows those as well.
#pragma once

#include <atomic>
#include <cstdint>

namespace vl {

inline constexpr uint32_t kGuestAccessibleBegin = 0x10000;   // below: null guard
inline constexpr uint32_t kGuestAccessibleEnd = 0xFFFF0000;  // from here: top guard

// [address, address + length) lies inside the fixed accessible space; an empty range
// always does. Guards made at run time are not considered: see guest_accessible.
constexpr bool in_guest_space(uint32_t address, uint64_t length) {
  if (length == 0) return true;
  return address >= kGuestAccessibleBegin && address < kGuestAccessibleEnd &&
         length <= kGuestAccessibleEnd - uint64_t(address);
}

// Records that the runtime made the pages of [address, address + length) inaccessible;
// the record is never removed (guarded ranges are never given back). Called before the
// pages are protected, so that no check passes a range that then faults.
void add_guest_guard(uint32_t address, uint64_t length);

namespace guard_pages {

// One bit per 4 KiB guest page, set for the pages of a recorded guard.
inline constexpr uint32_t kPageShift = 12;
inline constexpr uint64_t kPages = uint64_t(1) << (32 - kPageShift);
extern std::atomic<uint64_t> bits[kPages / 64];

// A page of first to last (any words) is a guard's.
bool any(uint64_t first, uint64_t last);

// The page that holds the address is a guard's.
inline bool holds(uint64_t address) {
  const uint64_t page = address >> kPageShift;
  return (bits[page / 64].load(std::memory_order_acquire) >> (page % 64)) & 1;
}

}  // namespace guard_pages

// [address, address + length) can be read and written without a fault: it lies inside
// [0x10000, 0xFFFF0000), does not pass the end of the 4 GiB space and touches no page of
// a recorded guard. An empty range is always accessible. Lock-free; any thread. Inline,
// as the interpreter checks every access it makes: a range of up to a page lies on its
// first and its last byte's pages, two bit tests.
inline bool guest_accessible(uint32_t address, uint64_t length) {
  if (!in_guest_space(address, length)) return false;
  if (length == 0) return true;
  const uint64_t last = address + length - 1;
  if (length > (uint64_t(1) << guard_pages::kPageShift))
    return !guard_pages::any(address >> guard_pages::kPageShift, last >> guard_pages::kPageShift);
  return !guard_pages::holds(address) && !guard_pages::holds(last);
}

}  // namespace vl
