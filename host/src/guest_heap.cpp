/*
 * Runs the guest's heap inside one arena of guest memory, handing out regions upward from `bump_`,
 * which never moves back. Small requests are cut from chunks as power-of-two blocks and reused
 * through one free list per size class; larger ones get a page-aligned region each. Every block
 * starts with an 8-byte header holding a magic number, the class and the requested size, and free,
 * size_of and realloc work from that header alone. Ranges claimed by others are stepped over when
 * a region is taken. One mutex guards the cursors, lists and headers.
 */
#include "vl/host/guest_heap.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/platform/memory.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdio>

namespace vl::host {
namespace {

constexpr uint64_t kPage = 0x1000;

// `alignment` must be a power of two, or the mask is wrong: 0x1001 rounded to 0x1000 gives 0x2000.
uint64_t round_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

uint64_t make_header(uint32_t size_class, uint32_t size) {
  // The magic sits from bit 40 up, the class in bits 32 to 39 and the size in the low 32 bits, so
  // a plain cast to uint32_t yields the size.
  return (GuestAllocator::kMagic << 40) | (uint64_t(size_class) << 32) | size;
}

bool has_magic(uint64_t header) { return (header >> 40) == GuestAllocator::kMagic; }

// The header before a payload address; 0 (no magic) when those 8 bytes lie outside the
// accessible guest space, so a stray guest pointer cannot fault the host.
uint64_t header_before(uint32_t address) {
  if (address < 8 || !mem::range_ok(address - 8, 8)) return 0;
  return mem::read<uint64_t>(address - 8);
}

}  // namespace

uint32_t GuestAllocator::size_class(uint32_t n) {
  if (n > 0xFFFFFFF8u) return 28;  // n + 7 would not fit in 32 bits
  // Class c holds 8 << (c + 1) bytes including the header. For n = 8, n + 7 = 15 has 28 leading
  // zeros, giving class 0 (8 usable bytes); n = 9 gives 16, 27 zeros and class 1 (24 usable).
  const int c = 28 - std::countl_zero(n + 7);
  return c < 0 ? 0 : uint32_t(c);
}

uint32_t GuestAllocator::capacity(uint32_t size_class, uint32_t stored_size) {
  // A page block has no spare room on record beyond its stored size, so shrinking one also lowers
  // what it can later grow to in place.
  return size_class < kClasses ? (16u << size_class) - 8 : stored_size;
}

uint32_t GuestAllocator::take_region(uint64_t length, uint32_t alignment, bool for_blocks) {
  uint64_t start = round_up(bump_, alignment);
  // Stepping past one range can land in another that was already checked, so the scan repeats
  // until a full pass moves nothing.
  for (bool moved = true; moved;) {  // past every claimed range the region would meet
    moved = false;
    for (const auto& [begin, end] : claimed_)
      if (begin < start + length && end > start) {
        start = round_up(end, alignment);
        moved = true;
      }
  }
  if (start + length > kArenaEnd) return 0;
  bump_ = uint32_t(start + length);
  // Ranges wholly below `bump_` can no longer meet a new region.
  std::erase_if(claimed_, [this](const auto& range) { return range.second <= bump_; });
  if (for_blocks) block_regions_.emplace(uint32_t(start), start + length);
  platform::zero_memory(mem::checked_ptr(uint32_t(start), length), length);
  return uint32_t(start);
}

// Fails only where the range meets a region taken for heap blocks. Regions from reserve are not in
// `block_regions_` and so do not cause a refusal.
bool GuestAllocator::claim(uint32_t start, uint64_t length) {
  const uint64_t begin = std::max<uint64_t>(start, kArenaBegin);
  const uint64_t end = std::min<uint64_t>(uint64_t(start) + length, kArenaEnd);
  if (begin >= end) return true;  // outside the arena: nothing the heap hands out
  std::lock_guard lock(mutex_);
  // The regions are disjoint, so only the last one starting below the end can reach in.
  if (auto it = block_regions_.lower_bound(uint32_t(end));
      it != block_regions_.begin() && std::prev(it)->second > begin)
    return false;
  // Only the part above `bump_` needs remembering, as later regions all start at or after it.
  if (end > bump_) claimed_.emplace(uint32_t(std::max<uint64_t>(begin, bump_)), end);
  return true;
}

uint32_t GuestAllocator::alloc(uint32_t n) {
  if (uint64_t(n) + 8 > 0xFFFFFFFFu) return 0;
  std::lock_guard lock(mutex_);
  const uint32_t c = size_class(n);
  if (c >= kClasses) {
    const uint32_t start = take_region(round_up(uint64_t(n) + 8, kPage), kPage, true);
    if (start == 0) return 0;
    mem::write<uint64_t>(start, make_header(kPageBlock, n));
    return start + 8;
  }
  const uint32_t block_size = 16u << c;
  if (const uint32_t block = free_head_[c]; block != 0) {
    // The free-list link lies in the first payload word, so it must be read before the payload is
    // zeroed.
    free_head_[c] = mem::read_u32(block + 8);
    mem::write<uint64_t>(block, make_header(c, n));
    mem::zero(block + 8, n);
    return block + 8;
  }
  if (uint64_t(chunk_cursor_) + block_size > chunk_end_) {
    const uint32_t size = std::max(kChunkSize, block_size);
    const uint32_t start = take_region(round_up(size, kPage), 0x10000, true);
    if (start == 0) return 0;
    chunk_cursor_ = start;  // the rest of the previous chunk is abandoned
    chunk_end_ = start + size;
  }
  const uint32_t block = chunk_cursor_;
  chunk_cursor_ += block_size;
  // No zeroing here: take_region cleared the whole chunk, and this part of it has not been handed
  // out before.
  mem::write<uint64_t>(block, make_header(c, n));
  return block + 8;
}

// The caller must hold `mutex_`.
bool GuestAllocator::release_locked(uint32_t address) {
  const uint32_t block = address - 8;
  const uint64_t header = header_before(address);
  if (!has_magic(header)) {
    std::fprintf(stderr, "[HEAP] free of unknown block 0x%08x\n", address);
    return false;
  }
  // Wiping the header makes a second free of the same address fail the magic check instead of
  // linking the block twice.
  mem::write<uint64_t>(block, 0);
  const uint32_t c = uint32_t(header >> 32) & 0xFF;
  // Page blocks go on no list, and their region stays taken.
  if (c < kClasses) {
    mem::write_u32(address, free_head_[c]);
    free_head_[c] = block;
  }
  return true;
}

void GuestAllocator::free(uint32_t address) {
  if (address == 0) return;
  std::lock_guard lock(mutex_);
  release_locked(address);
}

uint32_t GuestAllocator::size_of(uint32_t address) const {
  std::lock_guard lock(mutex_);  // the header may be written by a free or realloc on another thread
  const uint64_t header = header_before(address);
  return has_magic(header) ? uint32_t(header) : kNoHeader;
}

bool GuestAllocator::owns(uint32_t address) const {
  return address >= kArenaBegin + 8 && address < kArenaEnd && size_of(address) != kNoHeader;
}

uint32_t GuestAllocator::realloc(uint32_t address, uint32_t n) {
  if (address == 0) return alloc(n);
  std::unique_lock lock(mutex_);
  const uint64_t header = header_before(address);
  if (!has_magic(header)) return 0;
  const uint32_t c = uint32_t(header >> 32) & 0xFF;
  const uint32_t old_size = uint32_t(header);
  if (n <= capacity(c, old_size)) {
    // Bytes past the old size may be left from an earlier, larger use. Shrinking 24 to 10 and
    // growing to 20 clears the 10 bytes from offset 10.
    if (n > old_size) mem::zero(address + old_size, n - old_size);
    mem::write<uint64_t>(address - 8, make_header(c, n));
    return address;
  }
  // alloc locks `mutex_` itself.
  lock.unlock();
  const uint32_t moved = alloc(n);
  // The old block is untouched and still valid when no room is found.
  if (moved == 0) return 0;
  lock.lock();
  const uint32_t kept = std::min(old_size, n);
  std::memcpy(mem::checked_ptr(moved, kept), mem::checked_ptr(address, kept), kept);
  release_locked(address);
  return moved;
}

// Returns bare memory with no block header, so its address is not one to pass to free or realloc.
uint32_t GuestAllocator::reserve(uint32_t length, uint32_t alignment) {
  std::lock_guard lock(mutex_);
  // Regions are page-aligned whatever smaller alignment is asked for.
  return take_region(round_up(length, kPage), std::max<uint32_t>(std::bit_ceil(alignment), kPage),
                     false);
}

GuestAllocator& allocator() {
  static GuestAllocator instance;
  return instance;
}

}  // namespace vl::host
