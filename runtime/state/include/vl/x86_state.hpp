// The x86 register state of one guest thread, as lifted code, the interpreter and the
// runtime all see it. Lifted code addresses fields by byte offset, so the offsets below
// are part of the game library's binary interface: every field sits at a fixed offset,
// all padding is explicit, and there are no pointers, so the layout is the same under
// the i386, x86_64 and arm64 data layouts.
//
// The type is named `State` (and `Memory` for the opaque guest-memory token) because the
// lifted IR and the semantics module know them as %struct.State and %struct.Memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque token that lifted code threads through every memory access.
struct Memory;

namespace vl::state {

// A 32-bit value in the low bytes of a 16-byte slot.
struct Slot32 {
  uint32_t value;
  uint8_t pad[12];
};

// One vector register; the XMM value is the low 16 bytes.
struct alignas(16) VectorReg {
  uint8_t bytes[64];
};

// One x87 or MMX register slot. In the semantics module an x87 value is an 80-bit
// extended at byte 6; after the converter's 80-bit lowering, and in the runtime, it
// is a double at byte 6.
struct alignas(16) FpSlot {
  uint8_t bytes[16];
};

// The arithmetic flags, one byte each at the odd offsets.
struct ArithFlags {
  uint8_t pad0;
  uint8_t cf;
  uint8_t pad1;
  uint8_t pf;
  uint8_t pad2;
  uint8_t af;
  uint8_t pad3;
  uint8_t zf;
  uint8_t pad4;
  uint8_t sf;
  uint8_t pad5;
  uint8_t df;
  uint8_t pad6;
  uint8_t of;
  uint8_t pad7[2];
};

// Segment selectors, each u16 followed by two padding bytes.
struct Selectors {
  uint16_t pad0;
  uint16_t ss;
  uint16_t pad1;
  uint16_t es;
  uint16_t pad2;
  uint16_t gs;
  uint16_t pad3;
  uint16_t fs;
  uint16_t pad4;
  uint16_t ds;
  uint16_t pad5;
  uint16_t cs;
  uint8_t pad6[8];
};

struct SegmentBases {
  Slot32 ss, es, gs, fs, ds, cs;
};

struct Gprs {
  Slot32 eax, ebx, ecx, edx, esi, edi, esp, ebp;
  Slot32 unused[8];  // the 64-bit registers r8-r15, never used by 32-bit code
  uint32_t eip;
  uint32_t pad;
};

// x87 condition codes C0-C3, then the six exception flags (in status-word bit order),
// one byte each at the odd offsets.
struct X87Flags {
  uint8_t pad0;
  uint8_t c0;
  uint8_t pad1;
  uint8_t c1;
  uint8_t pad2;
  uint8_t c2;
  uint8_t pad3;
  uint8_t c3;
  uint8_t pad4;
  uint8_t ie;  // invalid operation
  uint8_t pad5;
  uint8_t de;  // denormal operand
  uint8_t pad6;
  uint8_t ze;  // zero divide
  uint8_t pad7;
  uint8_t oe;  // overflow
  uint8_t pad8;
  uint8_t ue;  // underflow
  uint8_t pad9;
  uint8_t pe;  // precision
  uint8_t pad10[12];
};

// The FXSAVE-shaped control area: control word, status word (TOP in bits 11-13), MXCSR.
struct FpuControl {
  uint16_t cw;
  uint16_t sw;
  uint8_t tw;
  uint8_t pad0;
  uint16_t fop;
  uint32_t ip;
  uint16_t fcs;
  uint16_t pad1;
  uint32_t dp;
  uint16_t fds;
  uint16_t pad2;
  uint32_t mxcsr;
  uint32_t mxcsr_mask;
};

}  // namespace vl::state

struct alignas(16) State {
  uint32_t hyper_call;      // remill's asynchronous hyper-call number
  uint32_t jump_requested;  // 1: continue at eip instead of returning
  // 0, or a return address after which the six arithmetic status flags are dead: the code
  // there overwrites them before it reads them, calls or returns. Only lifted call sites
  // store it; lifted code returning to that address may leave the flags unstored.
  uint32_t flags_dead_at;
  uint8_t pad0[4];
  vl::state::VectorReg vec[32];
  vl::state::ArithFlags flags;
  uint64_t eflags;  // the flags image
  vl::state::Selectors sel;
  vl::state::SegmentBases base;
  vl::state::Gprs gpr;
  vl::state::FpSlot st[8];   // ST(0)-ST(7) in stack order
  vl::state::FpSlot mmx[8];  // MM0-MM7 in the low 8 bytes, kept apart from the x87 slots
  vl::state::X87Flags x87;
  vl::state::FpuControl fpu;
  uint8_t pad1[3504 - 2768 - sizeof(vl::state::FpuControl)];
};

using X86State = State;

static_assert(sizeof(State) == 3504);
static_assert(alignof(State) == 16);
static_assert(offsetof(State, hyper_call) == 0);
static_assert(offsetof(State, jump_requested) == 4);
static_assert(offsetof(State, flags_dead_at) == 8);
static_assert(offsetof(State, vec) == 16);
static_assert(offsetof(State, flags.cf) == 2065);
static_assert(offsetof(State, flags.pf) == 2067);
static_assert(offsetof(State, flags.af) == 2069);
static_assert(offsetof(State, flags.zf) == 2071);
static_assert(offsetof(State, flags.sf) == 2073);
static_assert(offsetof(State, flags.df) == 2075);
static_assert(offsetof(State, flags.of) == 2077);
static_assert(offsetof(State, eflags) == 2080);
static_assert(offsetof(State, sel.ss) == 2090);
static_assert(offsetof(State, sel.es) == 2094);
static_assert(offsetof(State, sel.gs) == 2098);
static_assert(offsetof(State, sel.fs) == 2102);
static_assert(offsetof(State, sel.ds) == 2106);
static_assert(offsetof(State, sel.cs) == 2110);
static_assert(offsetof(State, base.ss) == 2120);
static_assert(offsetof(State, base.es) == 2136);
static_assert(offsetof(State, base.gs) == 2152);
static_assert(offsetof(State, base.fs) == 2168);
static_assert(offsetof(State, base.ds) == 2184);
static_assert(offsetof(State, base.cs) == 2200);
static_assert(offsetof(State, gpr.eax) == 2216);
static_assert(offsetof(State, gpr.ebx) == 2232);
static_assert(offsetof(State, gpr.ecx) == 2248);
static_assert(offsetof(State, gpr.edx) == 2264);
static_assert(offsetof(State, gpr.esi) == 2280);
static_assert(offsetof(State, gpr.edi) == 2296);
static_assert(offsetof(State, gpr.esp) == 2312);
static_assert(offsetof(State, gpr.ebp) == 2328);
static_assert(offsetof(State, gpr.eip) == 2472);
static_assert(offsetof(State, st) == 2480);
static_assert(offsetof(State, mmx) == 2608);
static_assert(offsetof(State, x87.c0) == 2737);
static_assert(offsetof(State, x87.c1) == 2739);
static_assert(offsetof(State, x87.c2) == 2741);
static_assert(offsetof(State, x87.c3) == 2743);
static_assert(offsetof(State, x87.ie) == 2745);
static_assert(offsetof(State, x87.pe) == 2755);
static_assert(offsetof(State, fpu.cw) == 2768);
static_assert(offsetof(State, fpu.sw) == 2770);
static_assert(offsetof(State, fpu.mxcsr) == 2792);
