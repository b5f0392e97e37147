#include "vl/host/native/testkit/exhausted_heap.hpp"

#include "vl/host/guest_memory.hpp"

#include <gtest/gtest.h>

namespace vl::host::native::testing {

ExhaustedHeap::ExhaustedHeap() {
  GuestAllocator& heap = allocator();
  const auto block_of = [](uint32_t c) { return (16u << c) - 8; };
  // One block of every class first, so that every class has a block to give back.
  for (uint32_t c = 0; c < GuestAllocator::kClasses; ++c)
    if (const uint32_t block = heap.alloc(block_of(c))) blocks_[c].push_back(block);
  // The rest of the arena, in ever smaller regions, down to the last page.
  for (uint32_t size = kArenaEnd - kArenaBegin; size >= 0x1000; size /= 2)
    while (heap.reserve(size, 0x1000) != 0) {
    }
  // The smallest class first: its blocks use up what is left of the current chunk, so
  // the larger classes can only give their free blocks.
  for (uint32_t c = 0; c < GuestAllocator::kClasses; ++c)
    while (const uint32_t block = heap.alloc(block_of(c))) blocks_[c].push_back(block);
}

uint32_t ExhaustedHeap::give_back(uint32_t bytes) {
  std::vector<uint32_t>& blocks = blocks_[GuestAllocator::size_class(bytes)];
  if (blocks.empty()) {
    ADD_FAILURE() << "no block of the class of " << bytes << " bytes was taken";
    return 0;
  }
  const uint32_t block = blocks.back();
  blocks.pop_back();
  allocator().free(block);
  return block;
}

}  // namespace vl::host::native::testing
