#include "vl/guest_space.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace vl {
namespace {

// One bit per 4 KiB guest page, set for the pages of a recorded guard.
constexpr uint32_t kPageShift = 12;
constexpr uint64_t kPages = uint64_t(1) << (32 - kPageShift);
std::atomic<uint64_t> g_guard_pages[kPages / 64];
std::atomic<bool> g_any_guard{false};

// Bits first to last (inclusive, both in the same 64-page word) as a mask of that word.
uint64_t page_mask(uint64_t first, uint64_t last) {
  const uint64_t high = last % 64 == 63 ? ~uint64_t(0) : (uint64_t(1) << (last % 64 + 1)) - 1;
  return high & ~((uint64_t(1) << (first % 64)) - 1);
}

}  // namespace

void add_guest_guard(uint32_t address, uint64_t length) {
  if (length == 0) return;
  const uint64_t first = address >> kPageShift;
  const uint64_t last = std::min((address + length - 1) >> kPageShift, kPages - 1);
  for (uint64_t word = first / 64; word <= last / 64; ++word)
    g_guard_pages[word].fetch_or(page_mask(std::max(first, word * 64),
                                           std::min(last, word * 64 + 63)),
                                 std::memory_order_release);
  g_any_guard.store(true, std::memory_order_release);
}

bool guest_accessible(uint32_t address, uint64_t length) {
  if (!in_guest_space(address, length)) return false;
  if (length == 0 || !g_any_guard.load(std::memory_order_acquire)) return true;
  const uint64_t first = address >> kPageShift;
  const uint64_t last = (address + length - 1) >> kPageShift;
  for (uint64_t word = first / 64; word <= last / 64; ++word) {
    const uint64_t mask = page_mask(std::max(first, word * 64), std::min(last, word * 64 + 63));
    if ((g_guard_pages[word].load(std::memory_order_acquire) & mask) != 0) return false;
  }
  return true;
}

}  // namespace vl
