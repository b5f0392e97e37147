/*
 * Checks the state a guest thread starts with, in its registers and in its block in guest memory,
 * and the process block, the binding to host threads, the TLS slots and the x87 stack helpers.
 * Thread ids, block addresses and TLS slots are handed out process-wide, so the exact first ids
 * are checked in a child process, and the slot test gives back what it takes.
 */
#include "test_support.hpp"

#include <thread>

namespace vl::host {
namespace {

using testing::child_result;
using testing::ensure_guest_space;
using ::testing::ExitedWithCode;

// The child has created no thread before these two, so exact values can be expected: ids step by 4
// from 256, blocks by 0x2000 from 0x7FF10000.
TEST(GuestThreadDeathTest, IdsAndBlocksOfTheFirstThreads) {
  ensure_guest_space();
  EXPECT_EXIT(
      {
        const GuestThread* first = create_guest_thread(0x100000, 0x300000);
        const GuestThread* second = create_guest_thread(0x400000, 0x500000);
        child_result(first->thread_id == 256 && first->thread_block == 0x7FF10000 &&
                         second->thread_id == 260 && second->thread_block == 0x7FF12000,
                     "wrong ids or blocks");
      },
      ExitedWithCode(0), "");
}

TEST(GuestThread, FreshThreadRegistersAndBlock) {
  ensure_guest_space();
  const GuestThread* t = create_guest_thread(0x100000, 0x300000);
  ASSERT_NE(t, nullptr);
  const X86State& s = t->state;
  const uint32_t block = t->thread_block;
  EXPECT_EQ(s.base.fs.value, block);
  // 16 bytes below the stack's upper end: 0x300000 - 0x10.
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u);
  EXPECT_EQ(s.sel.ss, 0x23);
  EXPECT_EQ(s.sel.es, 0x23);
  EXPECT_EQ(s.sel.gs, 0);
  EXPECT_EQ(s.sel.fs, 0x3B);
  EXPECT_EQ(s.sel.ds, 0x23);
  EXPECT_EQ(s.sel.cs, 0x1B);
  EXPECT_EQ(s.fpu.cw, 0x27F);
  EXPECT_EQ(s.fpu.mxcsr, 0x1F80u);
  EXPECT_EQ(s.gpr.eax.value | s.gpr.eip | s.fpu.sw, 0u);
  EXPECT_EQ(t->stack_limit, 0x100000u);
  EXPECT_EQ(t->stack_base, 0x300000u);
  EXPECT_EQ(t->last_error, 0u);
  EXPECT_EQ(t->tls[0] | t->tls[kTlsSlots - 1], 0u);

  // The word at 0x2C points one page past the block's start, still inside the 0x2000 bytes between
  // neighbouring blocks.
  struct Field {
    uint32_t offset, value;
  } fields[] = {{0x00, 0xFFFFFFFF}, {0x04, 0x300000}, {0x08, 0x100000}, {0x18, block},
                {0x20, 0x1000},     {0x24, t->thread_id}, {0x2C, block + 0x1000},
                {0x30, 0x7FF00000}, {0x34, 0}};
  for (const Field& f : fields)
    EXPECT_EQ(mem::read_u32(block + f.offset), f.value) << "fs:[0x" << std::hex << f.offset << "]";
  EXPECT_EQ(mem::read_u32(block + 0x1000), 0u);
}

TEST(GuestThread, ProcessBlock) {
  ensure_guest_space();
  // Dirtied first, so the zero read back below proves that initialising clears old contents.
  mem::write_u32(0x7FF00100, 0xDEAD);
  init_process_block(0x400000, 0);
  EXPECT_EQ(mem::read_u32(0x7FF00008), 0x400000u);
  EXPECT_EQ(mem::read_u32(0x7FF00018), 0u);
  EXPECT_EQ(mem::read_u32(0x7FF000A4), 5u);
  EXPECT_EQ(mem::read_u32(0x7FF000A8), 1u);
  EXPECT_EQ(mem::read<uint16_t>(0x7FF000AC), 2600);
  EXPECT_EQ(mem::read_u32(0x7FF000B0), 2u);
  EXPECT_EQ(mem::read_u32(0x7FF00100), 0u);
}

TEST(GuestThread, BindingIsPerHostThread) {
  ensure_guest_space();
  GuestThread* t = create_guest_thread(0x100000, 0x300000);
  bind_current_thread(t);
  EXPECT_EQ(current_thread(), t);
  // Starts non-null, so only the new thread's own lookup can make it null.
  GuestThread* seen = t;
  std::thread([&] { seen = current_thread(); }).join();
  EXPECT_EQ(seen, nullptr);
  bind_current_thread(nullptr);
}

TEST(GuestThread, TlsSlots) {
  // Needs every slot free at the start, since slots must come out from 0 upwards.
  for (uint32_t i = 0; i < kTlsSlots; ++i) ASSERT_EQ(tls_alloc(), i);
  EXPECT_EQ(tls_alloc(), kNoTlsSlot);
  EXPECT_TRUE(tls_free(5));
  EXPECT_FALSE(tls_free(5));
  EXPECT_EQ(tls_alloc(), 5u);
  EXPECT_FALSE(tls_free(kTlsSlots));
  for (uint32_t i = 0; i < kTlsSlots; ++i) ASSERT_TRUE(tls_free(i));
  EXPECT_FALSE(tls_free(0));  // never allocated now
}

TEST(GuestThread, HostX87PushAndPop) {
  X86State s{};
  x87_push(s, 1.5);
  // TOP is bits 11 to 13 and a push decrements it modulo 8: 0 becomes 7, and 7 << 11 is 0x3800.
  EXPECT_EQ(s.fpu.sw, 0x3800);  // TOP 7
  x87_push(s, 2.5);
  EXPECT_EQ(s.fpu.sw, 0x3000);
  EXPECT_EQ(x87_read(s, 0), 2.5);
  EXPECT_EQ(x87_read(s, 1), 1.5);
  EXPECT_EQ(x87_pop(s), 2.5);
  EXPECT_EQ(x87_pop(s), 1.5);
  EXPECT_EQ(s.fpu.sw, 0);  // TOP 0 again

  // TOP is 0 here; nine pushes wrap it to 7, and the ninth overwrites the register holding 0.0.
  s.fpu.sw = 0x4701;  // C3, C2..C0 and other bits survive
  for (int i = 0; i < 9; ++i) x87_push(s, i);
  EXPECT_EQ(s.fpu.sw, 0x4701 | (7 << 11));
  EXPECT_EQ(x87_read(s, 0), 8.0);
  EXPECT_EQ(x87_read(s, 7), 1.0);  // the oldest value fell off the bottom
}

}  // namespace
}  // namespace vl::host
