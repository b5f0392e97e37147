/*
 * Sets up what a 32-bit Windows program expects around each thread: a process block, a thread
 * block reached through FS, starting registers and thread-local slot numbers. Creating a thread
 * only builds its record and guest block; the host thread that will run it must bind it before
 * current_thread can find it. The x87 helpers serve host code that passes floating-point values
 * through the guest's register stack.
 */
#include "vl/host/guest_thread.hpp"

#include "vl/host/guest_memory.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

namespace vl::host {
namespace {

// Thread blocks end below the operand-slot area.
constexpr uint32_t kThreadBlockLimit = 0xE8000000;

std::atomic<uint32_t> g_next_block{0};
std::atomic<uint32_t> g_next_thread_id{256};
// One per host thread, so a new host thread sees null until it binds a guest thread.
thread_local GuestThread* t_current = nullptr;

std::mutex g_tls_mutex;
// One bit per slot, set while taken. `kTlsSlots` must be a multiple of 64, or the division drops
// the word for the last slots.
uint64_t g_tls_bits[kTlsSlots / 64] = {};

}  // namespace

void init_process_block(uint32_t image_base, uint32_t process_heap) {
  // Fields not written below must read as 0, so the page is cleared first.
  mem::zero(kProcessBlock, 0x1000);
  mem::write_u32(kProcessBlock + 0x08, image_base);
  mem::write_u32(kProcessBlock + 0x18, process_heap);
  mem::write_u32(kProcessBlock + 0xA4, 5);  // Windows XP: 5.1 build 2600, NT platform
  mem::write_u32(kProcessBlock + 0xA8, 1);
  mem::write<uint16_t>(kProcessBlock + 0xAC, 2600);
  mem::write_u32(kProcessBlock + 0xB0, 2);
}

// `stack_limit` is the low end of the stack and `stack_base` the high end, where it starts growing
// down. Returns null when the thread blocks run out; otherwise the caller gets a raw pointer from
// `new`.
GuestThread* create_guest_thread(uint32_t stack_limit, uint32_t stack_base) {
  const uint32_t index = g_next_block.fetch_add(1);
  const uint64_t block64 = kFirstThreadBlock + uint64_t(index) * kThreadBlockSize;
  if (block64 + kThreadBlockSize > kThreadBlockLimit) return nullptr;
  const uint32_t block = uint32_t(block64);

  auto* thread = new GuestThread{};
  // Ids run 256, 260, 264 and so on, and a failed creation uses none.
  thread->thread_id = g_next_thread_id.fetch_add(4);
  thread->thread_block = block;
  thread->stack_limit = stack_limit;
  thread->stack_base = stack_base;

  mem::zero(block, kThreadBlockSize);
  mem::write_u32(block + 0x00, 0xFFFFFFFF);  // empty exception-registration chain
  mem::write_u32(block + 0x04, stack_base);
  mem::write_u32(block + 0x08, stack_limit);
  // The block's own address, so guest code can read it through fs:[0x18] and then use ordinary
  // pointers.
  mem::write_u32(block + 0x18, block);
  mem::write_u32(block + 0x20, kProcessId);
  mem::write_u32(block + 0x24, thread->thread_id);
  mem::write_u32(block + 0x2C, block + 0x1000);
  mem::write_u32(block + 0x30, kProcessBlock);

  X86State& s = thread->state;
  s.sel.ss = 0x23;
  s.sel.es = 0x23;
  s.sel.gs = 0;
  s.sel.fs = 0x3B;
  s.sel.ds = 0x23;
  s.sel.cs = 0x1B;
  // FS-relative accesses resolve against this base, so each thread reaches its own block.
  s.base.fs.value = block;
  s.gpr.esp.value = stack_base - 16;
  // Masks all x87 exceptions and sets 53-bit precision, in keeping with registers stored as
  // doubles; the MXCSR value below masks the SSE exceptions.
  s.fpu.cw = 0x27F;
  s.fpu.mxcsr = 0x1F80;
  return thread;
}

GuestThread* current_thread() { return t_current; }
void bind_current_thread(GuestThread* thread) { t_current = thread; }

uint32_t tls_alloc() {
  std::lock_guard lock(g_tls_mutex);
  for (uint32_t i = 0; i < kTlsSlots; ++i) {
    // Slot 70 is bit 6 of word 1. The lowest free slot wins, so a freed number is soon handed out
    // again.
    uint64_t& word = g_tls_bits[i / 64];
    const uint64_t bit = uint64_t(1) << (i % 64);
    if ((word & bit) == 0) {
      word |= bit;
      return i;
    }
  }
  return kNoTlsSlot;
}

bool tls_free(uint32_t index) {
  if (index >= kTlsSlots) return false;
  std::lock_guard lock(g_tls_mutex);
  uint64_t& word = g_tls_bits[index / 64];
  const uint64_t bit = uint64_t(1) << (index % 64);
  // Freeing a slot that is not taken fails and changes nothing.
  if ((word & bit) == 0) return false;
  word &= ~bit;
  return true;
}

void x87_push(X86State& state, double value) {
  // `st[0]` is always the top, so the registers themselves shift and the old `st[7]` is lost. The
  // ranges overlap, hence memmove.
  std::memmove(&state.st[1], &state.st[0], 7 * sizeof state.st[0]);
  x87_write(state, 0, value);
  const uint16_t sw = state.fpu.sw;
  // TOP is bits 11 to 13. Adding 0x3800 is adding 7, which is minus 1 modulo 8: TOP 0 becomes 7.
  // The other status bits are kept.
  state.fpu.sw = uint16_t(((sw + 0x3800) & 0x3800) | (sw & 0xC7FF));
}

double x87_pop(X86State& state) {
  const double value = x87_read(state, 0);
  std::memmove(&state.st[0], &state.st[1], 7 * sizeof state.st[0]);
  const uint16_t sw = state.fpu.sw;
  // Adds 1 to TOP modulo 8, undoing a push: 7 goes back to 0.
  state.fpu.sw = uint16_t(((sw + 0x800) & 0x3800) | (sw & 0xC7FF));
  return value;
}

double x87_read(const X86State& state, int i) {
  double value;
  // The value is a double at byte 6 of the slot; memcpy avoids any alignment demand. x87_write
  // must use the same offset.
  std::memcpy(&value, state.st[i].bytes + 6, sizeof value);
  return value;
}

void x87_write(X86State& state, int i, double value) { std::memcpy(state.st[i].bytes + 6, &value, sizeof value); }

}  // namespace vl::host
