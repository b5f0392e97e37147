// The guest heap: power-of-two size classes with one free list each, cut from 16 MiB
// chunks of the arena [0x2000000, 0x70000000); page blocks for huge requests; and
// reserved regions that are never returned. Memory never goes back to the host.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace vl::host {

class GuestAllocator {
 public:
  static constexpr uint64_t kMagic = 0x564C48;  // "VLH" in the header's top 24 bits
  static constexpr uint32_t kClasses = 24;
  static constexpr uint32_t kPageBlock = 0xFF;  // class byte of a page block
  static constexpr uint32_t kChunkSize = 0x1000000;
  static constexpr uint32_t kNoHeader = 0xFFFFFFFF;

  // The class of a request of n payload bytes: the smallest c with 16 << c >= n + 8.
  // Above 23 the request becomes a page block.
  static uint32_t size_class(uint32_t n);
  // Payload bytes a block holds: (16 << c) - 8 for a class block, its stored size
  // for a page block.
  static uint32_t capacity(uint32_t size_class, uint32_t stored_size);

  // A zero-filled block of at least n payload bytes; 0 when the arena is exhausted.
  uint32_t alloc(uint32_t n);
  void free(uint32_t address);
  // The stored size, or kNoHeader when no valid header precedes the address.
  uint32_t size_of(uint32_t address) const;
  bool owns(uint32_t address) const;
  uint32_t realloc(uint32_t address, uint32_t n);
  // A zero-filled, page-aligned region without header; 0 when the arena is exhausted.
  uint32_t reserve(uint32_t length, uint32_t alignment);
  // Claims [start, start + length) for the program at a fixed address, so that no later
  // block or region is cut from its part in the arena. False, nothing claimed, when that
  // part overlaps memory blocks were cut from (a chunk or a page block).
  bool claim(uint32_t start, uint64_t length);

 private:
  // Moves the bump pointer past a new region [start, start + length) aligned to
  // `alignment` and clear of every claimed range, zeroed; 0 when it would pass the
  // arena's end. A region that blocks are cut from is recorded as such.
  uint32_t take_region(uint64_t length, uint32_t alignment, bool for_blocks);
  bool release_locked(uint32_t address);

  mutable std::recursive_mutex mutex_;
  uint32_t bump_ = 0x2000000;
  uint32_t chunk_cursor_ = 0;
  uint32_t chunk_end_ = 0;
  uint32_t free_head_[kClasses] = {};
  std::map<uint32_t, uint64_t> block_regions_;  // chunks and page blocks: start -> end
  std::map<uint32_t, uint64_t> claimed_;        // claimed ranges above the bump pointer
};

// The process's one guest heap, built on first use.
GuestAllocator& allocator();

}  // namespace vl::host
