// Guest threads: the register state of each, the process and thread blocks the guest
// reaches through FS, guest thread ids, guest TLS slots and the host-side x87 stack.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host {

inline constexpr uint32_t kProcessBlock = 0x7FF00000;
inline constexpr uint32_t kFirstThreadBlock = 0x7FF10000;
inline constexpr uint32_t kThreadBlockSize = 0x2000;
inline constexpr uint32_t kProcessId = 0x1000;
inline constexpr uint32_t kTlsSlots = 1088;
inline constexpr uint32_t kNoTlsSlot = 0xFFFFFFFF;

struct GuestThread {
  X86State state;
  uint32_t thread_id;
  uint32_t thread_block;
  uint32_t stack_limit;
  uint32_t stack_base;
  uint32_t last_error;
  uint32_t tls[kTlsSlots];
};

// Zeroes the 4 KiB process block and writes its fields.
void init_process_block(uint32_t image_base, uint32_t process_heap);

// A new zero-filled record (never freed) with the next thread id and thread block,
// the block written and the initial registers set; the caller owns the stack range.
// Null once the next thread block would reach the operand-slot area at 0xE8000000.
GuestThread* create_guest_thread(uint32_t stack_limit, uint32_t stack_base);

// The guest thread bound to the calling host thread, or null.
GuestThread* current_thread();
void bind_current_thread(GuestThread* thread);

// The lowest free TLS slot (now taken), or kNoTlsSlot when all are taken.
uint32_t tls_alloc();
// False for an index out of range or a slot not taken.
bool tls_free(uint32_t index);

// The host side of the guest x87 stack: values are doubles at byte 6 of each slot.
void x87_push(X86State& state, double value);
double x87_pop(X86State& state);
// ST(i) as a double, without popping; and replaced in place (TOP unchanged).
double x87_read(const X86State& state, int i);
void x87_write(X86State& state, int i, double value);

}  // namespace vl::host
