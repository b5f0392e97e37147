// A guest heap with nothing left to give: the rest of the arena taken as reserved regions,
// then every block of every size class that the heap could still hand out. For a forked
// child only, since the arena never gets its regions back.
#pragma once

#include "vl/host/guest_heap.hpp"

#include <cstdint>
#include <vector>

namespace vl::host::native::testing {

class ExhaustedHeap {
 public:
  ExhaustedHeap();
  ExhaustedHeap(const ExhaustedHeap&) = delete;
  ExhaustedHeap& operator=(const ExhaustedHeap&) = delete;

  // Frees one of the taken blocks of the size class of an n-byte request, so that one
  // such request can succeed again; the block's address.
  uint32_t give_back(uint32_t bytes);

 private:
  std::vector<uint32_t> blocks_[GuestAllocator::kClasses];
};

}  // namespace vl::host::native::testing
