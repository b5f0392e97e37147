#include "vl/host/guest_heap.hpp"

#include "test_support.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace vl::host {
namespace {

using testing::child_result;
using testing::ensure_guest_space;
using ::testing::ExitedWithCode;

uint64_t header_of(uint32_t payload) { return mem::read<uint64_t>(payload - 8); }

TEST(GuestHeap, SizeClassesAndCapacity) {
  struct Case {
    uint32_t n, size_class;
  } cases[] = {{0, 0},  {8, 0},  {9, 1},  {24, 1},  {25, 2},  {56, 2},  {57, 3},
               {(1u << 27) - 8, 23}, {(1u << 27) - 7, 24}, {0xFFFFFFF8u, 28}, {0xFFFFFFFFu, 28}};
  for (const Case& c : cases) EXPECT_EQ(GuestAllocator::size_class(c.n), c.size_class) << c.n;
  EXPECT_EQ(GuestAllocator::capacity(0, 3), 8u);
  EXPECT_EQ(GuestAllocator::capacity(23, 3), (128u << 20) - 8);
  EXPECT_EQ(GuestAllocator::capacity(GuestAllocator::kPageBlock, 12345), 12345u);
}

TEST(GuestHeapDeathTest, FirstAllocationOfTheProcess) {
  ensure_guest_space();
  EXPECT_EXIT(
      {
        GuestAllocator& heap = allocator();
        const uint32_t first = heap.alloc(5);
        const uint32_t second = heap.alloc(100);  // class 3, cut right after the first
        child_result(first == 0x2000008 &&
                         header_of(first) == ((0x564C48ull << 40) | (0ull << 32) | 5) &&
                         second == 0x2000018 &&
                         header_of(second) == ((0x564C48ull << 40) | (3ull << 32) | 100),
                     "first blocks not at 0x2000008 and 0x2000018 with their headers");
      },
      ExitedWithCode(0), "");
}

TEST(GuestHeap, ZeroBytesGiveAClassZeroBlock) {
  ensure_guest_space();
  const uint32_t p = allocator().alloc(0);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(header_of(p) >> 32, (0x564C48ull << 8) | 0);
  EXPECT_EQ(allocator().size_of(p), 0u);
  EXPECT_TRUE(allocator().owns(p));
  allocator().free(p);
}

TEST(GuestHeap, FreedBlocksAreReusedLastFirstAndZeroed) {
  ensure_guest_space();
  GuestAllocator& heap = allocator();
  const uint32_t a = heap.alloc(40);
  const uint32_t b = heap.alloc(40);
  std::memset(mem::ptr(a), 0xAB, 40);
  std::memset(mem::ptr(b), 0xCD, 40);
  heap.free(a);
  heap.free(b);
  EXPECT_EQ(heap.size_of(b), GuestAllocator::kNoHeader);
  EXPECT_FALSE(heap.owns(b));
  const uint32_t again_b = heap.alloc(50);  // same class (2): the last freed first
  const uint32_t again_a = heap.alloc(41);
  EXPECT_EQ(again_b, b);
  EXPECT_EQ(again_a, a);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(mem::read<uint8_t>(b + i), 0) << i;
  for (uint32_t i = 0; i < 41; ++i) EXPECT_EQ(mem::read<uint8_t>(a + i), 0) << i;
  EXPECT_EQ(heap.size_of(b), 50u);
  heap.free(again_a);
  heap.free(again_b);
}

TEST(GuestHeap, BadFreesPrintAndChangeNothing) {
  ensure_guest_space();
  GuestAllocator& heap = allocator();
  ::testing::internal::CaptureStderr();
  heap.free(0);
  const uint32_t p = heap.alloc(16);
  heap.free(p);
  heap.free(p);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, fmt::format("[HEAP] free of unknown block 0x{:08x}\n", p));
  EXPECT_EQ(heap.alloc(16), p);  // the list still holds the block once
  EXPECT_NE(heap.alloc(16), p);
  EXPECT_FALSE(heap.owns(0x2000000));
  EXPECT_EQ(heap.realloc(p + 4, 8), 0u);  // no header: silently 0

  // Addresses whose header would lie outside the guest space are unknown blocks too.
  ::testing::internal::CaptureStderr();
  heap.free(4);
  heap.free(0x10004);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[HEAP] free of unknown block 0x00000004\n[HEAP] free of unknown block 0x00010004\n");
  EXPECT_EQ(heap.size_of(0xFFFF0004), GuestAllocator::kNoHeader);
  EXPECT_EQ(heap.realloc(2, 8), 0u);
}

TEST(GuestHeap, Realloc) {
  ensure_guest_space();
  GuestAllocator& heap = allocator();
  const uint32_t p = heap.alloc(50);  // class 2: 56 payload bytes
  for (uint32_t i = 0; i < 50; ++i) mem::write<uint8_t>(p + i, uint8_t(i + 1));
  EXPECT_EQ(heap.realloc(p, 10), p);  // shrink in place keeps the data
  EXPECT_EQ(heap.size_of(p), 10u);
  EXPECT_EQ(mem::read<uint8_t>(p + 9), 10);
  EXPECT_EQ(heap.realloc(p, 56), p);  // grow within the capacity: new bytes zeroed
  EXPECT_EQ(mem::read<uint8_t>(p + 9), 10);
  for (uint32_t i = 10; i < 56; ++i) EXPECT_EQ(mem::read<uint8_t>(p + i), 0) << i;
  const uint32_t q = heap.realloc(p, 57);  // past it: moved, old block freed
  ASSERT_NE(q, p);
  EXPECT_EQ(heap.size_of(q), 57u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(mem::read<uint8_t>(q + i), i + 1);
  EXPECT_EQ(heap.size_of(p), GuestAllocator::kNoHeader);
  const uint32_t r = heap.realloc(0, 7);  // address 0 allocates
  EXPECT_EQ(heap.size_of(r), 7u);
  heap.free(q);
  heap.free(r);
}

TEST(GuestHeap, PageBlocksAreNeverReused) {
  ensure_guest_space();
  GuestAllocator& heap = allocator();
  const uint32_t n = (1u << 27) - 7;
  const uint32_t p = heap.alloc(n);
  ASSERT_NE(p, 0u);
  EXPECT_EQ((p - 8) % 0x1000, 0u);
  EXPECT_EQ(header_of(p), (0x564C48ull << 40) | (0xFFull << 32) | n);
  EXPECT_EQ(mem::read<uint8_t>(p + n - 1), 0);
  EXPECT_EQ(heap.realloc(p, 100), p);  // a page block shrunk in place ...
  EXPECT_NE(heap.realloc(p, 101), p);  // ... has the smaller capacity afterwards
  const uint32_t q = heap.alloc(n);
  heap.free(q);
  EXPECT_NE(heap.alloc(n), q);
}

TEST(GuestHeap, ReservedRegions) {
  ensure_guest_space();
  GuestAllocator& heap = allocator();
  const uint32_t r = heap.reserve(0x1801, 0x10000);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(r % 0x10000, 0u);
  EXPECT_EQ(mem::read<uint8_t>(r + 0x1fff), 0);
  const uint32_t after = heap.reserve(1, 0x1000);
  EXPECT_EQ(after, r + 0x2000);  // the length was rounded up to whole pages
}

TEST(GuestHeap, ThreadsGetDisjointBlocks) {
  ensure_guest_space();
  // Each thread fills its blocks with its own byte and checks them before freeing:
  // a block handed to two threads at once shows up as a foreign byte.
  constexpr int kThreads = 4;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &clashes] {
      GuestAllocator& heap = allocator();
      uint32_t held[16] = {};
      for (int round = 0; round < 4000; ++round) {
        const int k = round % 16;
        if (held[k] != 0) {
          for (uint32_t i = 0; i < 24; ++i)
            if (mem::read<uint8_t>(held[k] + i) != uint8_t(t + 1)) ++clashes;
          heap.free(held[k]);
        }
        held[k] = heap.realloc(heap.alloc(uint32_t(round % 40)), 24);
        std::memset(mem::ptr(held[k]), t + 1, 24);
      }
      for (uint32_t p : held) heap.free(p);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

// Allocates 200 MiB blocks until the arena is full.
[[noreturn]] void exhaust_arena() {
  GuestAllocator& heap = allocator();
  const uint32_t size = 200u << 20;
  uint32_t last = 0;
  uint32_t count = 0;
  while (const uint32_t p = heap.alloc(size)) {
    last = p;
    ++count;
  }
  // 0x6E000000 bytes of arena hold eight 200 MiB blocks; then there is no room.
  const bool blocks_ok = count == 8 && uint64_t(last) + size <= 0x70000000;
  const bool rest_ok = heap.reserve(0x10000000, 0x1000) == 0 && heap.alloc(16) != 0;
  child_result(blocks_ok && rest_ok, "arena did not end where expected");
}

TEST(GuestHeapDeathTest, ArenaExhaustion) {
  ensure_guest_space();
  EXPECT_EXIT(exhaust_arena(), ExitedWithCode(0), "");
  EXPECT_EQ(allocator().alloc(0xFFFFFFF8u), 0u);  // size + 8 does not fit in 32 bits
}

}  // namespace
}  // namespace vl::host
