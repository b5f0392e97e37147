#include "vl/guest_space.hpp"

#include <algorithm>

namespace vl {
namespace guard_pages {
namespace {

// Pages first to last (inclusive, both in the same 64-page word) as a mask of that word.
uint64_t mask(uint64_t first, uint64_t last) {
  const uint64_t high = last % 64 == 63 ? ~uint64_t(0) : (uint64_t(1) << (last % 64 + 1)) - 1;
  return high & ~((uint64_t(1) << (first % 64)) - 1);
}

}  // namespace

std::atomic<uint64_t> bits[kPages / 64];

bool any(uint64_t first, uint64_t last) {
  for (uint64_t word = first / 64; word <= last / 64; ++word)
    if ((bits[word].load(std::memory_order_acquire) & mask(std::max(first, word * 64), std::min(last, word * 64 + 63))) !=
        0)
      return true;
  return false;
}

}  // namespace guard_pages

void add_guest_guard(uint32_t address, uint64_t length) {
  using namespace guard_pages;
  if (length == 0) return;
  const uint64_t first = address >> kPageShift;
  const uint64_t last = std::min((address + length - 1) >> kPageShift, kPages - 1);
  for (uint64_t word = first / 64; word <= last / 64; ++word)
    bits[word].fetch_or(mask(std::max(first, word * 64), std::min(last, word * 64 + 63)), std::memory_order_release);
}

}  // namespace vl
