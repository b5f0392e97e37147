// Moves, extensions, exchanges, the stack and the flag-register instructions.
#pragma once

#include "base.hpp"
#include "arithmetic.hpp"

namespace {

// Copies, widens and swaps values, moves them through the guest stack, and converts between the
// separate flag fields and a packed EFLAGS image. Sources are read into locals before destinations
// are written, so operands that name the same register still work. Exchange instructions come in a
// plain form and a locked one, the latter built on CmpXchgMem between __remill_atomic_begin and
// __remill_atomic_end. XADD and CMPXCHG take their flags from AddOp and SubOp, and stack
// instructions go through Push and Pop, which move ESP. The macros at the end bind the templates
// to operand sizes.
template <typename D, typename S>
DEF_SEM(MOV, D dst, S src) {
  Write(memory, dst, Read(memory, src));
  return memory;
}

template <typename D, typename S>
DEF_SEM(MOVZX, D dst, S src) {
  Write(memory, dst, V<D>(Read(memory, src)));
  return memory;
}

// Signed has to come before the widening to V<D>, because that is what makes the conversion copy
// the sign: 0x80 becomes -128 and then 0xFF80 in 16 bits, where MOVZX gives 0x0080.
template <typename D, typename S>
DEF_SEM(MOVSX, D dst, S src) {
  Write(memory, dst, V<D>(Signed(Read(memory, src))));
  return memory;
}

template <typename D1, typename S1, typename D2, typename S2>
DEF_SEM(XCHG, D1 dst1, S1 src1, D2 dst2, S2 src2) {
  // Both values are held before the first write; writing dst1 earlier would destroy the value dst2
  // needs.
  const auto a = Read(memory, src1);
  const auto b = Read(memory, src2);
  Write(memory, dst1, b);
  Write(memory, dst2, a);
  return memory;
}

// XCHG with memory is always locked.
template <typename T>
DEF_SEM(LOCKED_XCHG, MnW<T> dst1, Mn<T>, RnW<T> dst2, Rn<T> src2) {
  memory = __remill_atomic_begin(memory);
  const T b = Read(memory, src2);
  T expected = ReadMem<T>(memory, dst1.addr);
  for (;;) {
    const T seen = expected;
    memory = CmpXchgMem<T>(memory, dst1.addr, expected, b);
    // CmpXchgMem puts the value it found in expected, so equality with seen means the swap took
    // place. Otherwise the loop retries with the newer value, and dst2 finally receives exactly
    // the value that b replaced.
    if (expected == seen) break;
  }
  Write(memory, dst2, expected);
  return __remill_atomic_end(memory);
}

// XADD dst, src: src := dst; dst := dst + src.
template <typename D1, typename S1, typename D2, typename S2>
DEF_SEM(XADD, D1 dst, S1 src1, D2 src_dst, S2 src2) {
  using T = V<D1>;
  const T a = Read(memory, src1);
  const T b = Read(memory, src2);
  const T r = AddOp::Run<T>(state, a, b);
  // The order of these writes counts when both operands are one register: the sum goes last and
  // wins, so a register holding 3 ends as 6.
  Write(memory, src_dst, a);
  Write(memory, dst, r);
  return memory;
}

// The sum depends on the memory value, so it is recomputed on each retry. AddOp also sets the
// flags each time, and those of the last, successful attempt remain.
template <typename T>
DEF_SEM(LOCKED_XADD, MnW<T> dst, Mn<T>, RnW<T> src_dst, Rn<T> src2) {
  const T b = Read(memory, src2);
  memory = __remill_atomic_begin(memory);
  T expected = ReadMem<T>(memory, dst.addr);
  for (;;) {
    const T seen = expected;
    const T r = AddOp::Run<T>(state, seen, b);
    memory = CmpXchgMem<T>(memory, dst.addr, expected, r);
    if (expected == seen) break;
  }
  Write(memory, src_dst, expected);
  return __remill_atomic_end(memory);
}

// CMPXCHG dst, src: compare the accumulator with dst; equal: dst := src, otherwise the
// accumulator takes dst (and a memory dst is written back unchanged).
template <typename D, typename S1, typename S2>
DEF_SEM(CMPXCHG, D dst, S1 src1, S2 src2) {
  using T = V<D>;
  const T d = Read(memory, src1);
  const T s = Read(memory, src2);
  const T acc = Acc<T>(state);
  // Sets the flags as a compare of the accumulator with the destination; the difference itself is
  // dropped.
  SubOp::Run<T>(state, acc, d);
  if (acc == d) {
    Write(memory, dst, s);
  } else {
    Write(memory, dst, d);
    Acc<T>(state) = d;
  }
  return memory;
}

// Makes a single attempt, with no loop, since a mismatch is a valid outcome of the instruction.
// expected goes in as the accumulator and comes back as the value found in memory.
template <typename T>
DEF_SEM(LOCKED_CMPXCHG, MnW<T> dst, Mn<T>, Rn<T> src2) {
  const T s = Read(memory, src2);
  const T acc = Acc<T>(state);
  T expected = acc;
  memory = __remill_atomic_begin(memory);
  memory = CmpXchgMem<T>(memory, dst.addr, expected, s);
  memory = __remill_atomic_end(memory);
  // Flags can only be computed after the exchange, when expected holds the memory value. On
  // success it equals acc, so the compare is one of equal values.
  SubOp::Run<T>(state, acc, expected);
  if (expected != acc) Acc<T>(state) = expected;
  return memory;
}

// Compares EDX:EAX with 64 bits of memory and stores ECX:EBX on a match. Of the flags only ZF
// changes, so SubOp is not used here.
template <bool kLocked>
DEF_SEM(CMPXCHG8B, M64W dst, M64) {
  const uint64_t cmp = (uint64_t(EDX) << 32) | EAX;
  const uint64_t desired = (uint64_t(ECX) << 32) | EBX;
  uint64_t found;
  if constexpr (kLocked) {
    found = cmp;
    memory = __remill_atomic_begin(memory);
    memory = CmpXchgMem<uint64_t>(memory, dst.addr, found, desired);
    memory = __remill_atomic_end(memory);
  } else {
    found = ReadMem<uint64_t>(memory, dst.addr);
    // Writes memory in both cases; on a mismatch the value just read goes back.
    memory = WriteMem<uint64_t>(memory, dst.addr, found == cmp ? desired : found);
  }
  state.flags.zf = found == cmp;
  // On a mismatch EDX:EAX takes the value found, ready for the guest's next attempt.
  if (found != cmp) {
    EAX = uint32_t(found);
    EDX = uint32_t(found >> 32);
  }
  return memory;
}

// The source is read before Push moves ESP, so pushing ESP stores its value from before the push.
template <typename S>
DEF_SEM(PUSH, S src) {
  return Push(memory, state, Read(memory, src));
}

// POP into ESP leaves the popped value in ESP; the lifter addresses an ESP-based memory
// destination after the increment, as the CPU does.
template <typename D>
DEF_SEM(POP, D dst) {
  const auto v = Pop<V<D>>(memory, state);
  Write(memory, dst, v);
  return memory;
}

DEF_SEM(PUSHAD) {
  // Captured before the loop because each Push lowers ESP; the stored slot must hold the value
  // from before the first push.
  const uint32_t esp = ESP;
  const uint32_t regs[8] = {EAX, ECX, EDX, EBX, esp, EBP, ESI, EDI};
  for (uint32_t r : regs) memory = Push(memory, state, r);
  return memory;
}

// Pops in the reverse of the PUSHAD order. The saved ESP slot is skipped by the += 4 and never
// loaded, so ESP ends 32 bytes higher.
DEF_SEM(POPAD) {
  EDI = Pop<uint32_t>(memory, state);
  ESI = Pop<uint32_t>(memory, state);
  EBP = Pop<uint32_t>(memory, state);
  ESP += 4;
  EBX = Pop<uint32_t>(memory, state);
  EDX = Pop<uint32_t>(memory, state);
  ECX = Pop<uint32_t>(memory, state);
  EAX = Pop<uint32_t>(memory, state);
  return memory;
}

// Builds a stack frame with an optional list of enclosing frame pointers. With nesting 3 it pushes
// the old EBP, the two pointers at EBP - 4 and EBP - 8, and then the new frame address, before
// reserving size bytes. The nesting level is taken modulo 32.
DEF_SEM(ENTER, I16 size, I8 nesting) {
  const unsigned level = Read(memory, nesting) & 31;
  memory = Push(memory, state, EBP);
  const uint32_t frame = ESP;
  if (level > 0) {
    uint32_t ebp = EBP;
    for (unsigned i = 1; i < level; ++i) {
      ebp -= 4;
      memory = Push(memory, state, ReadMem<uint32_t>(memory, ebp));
    }
    memory = Push(memory, state, frame);
  }
  // EBP changes only now, because the loop above walks the list of the caller's frame through the
  // old EBP.
  EBP = frame;
  ESP -= Read(memory, size);
  return memory;
}

// Undoes ENTER: dropping to EBP discards locals and copied frame pointers at once and leaves ESP
// on the saved EBP.
DEF_SEM(LEAVE) {
  ESP = EBP;
  EBP = Pop<uint32_t>(memory, state);
  return memory;
}

DEF_SEM(CBW) {
  AxRef(state) = uint16_t(int16_t(int8_t(AlRef(state))));
  return memory;
}
DEF_SEM(CWDE) {
  EAX = uint32_t(int32_t(int16_t(AxRef(state))));
  return memory;
}
// Spreads the sign of AX over DX, so that DX:AX is the 32-bit form of the signed value; AX stays
// as it is. CDQ does the same with EDX:EAX.
DEF_SEM(CWD) {
  DxRef(state) = SignOf(AxRef(state)) ? 0xffff : 0;
  return memory;
}
DEF_SEM(CDQ) {
  EDX = SignOf(EAX) ? 0xffffffffu : 0;
  return memory;
}

// Packs the flag fields at their EFLAGS positions. The constant sets bits 1 and 9 whatever State
// holds: with only CF and ZF set the image is 0x243.
inline uint32_t FlagsImage(const State &state) {
  return 0x202u | uint32_t(state.flags.cf & 1) | uint32_t(state.flags.pf & 1) << 2 |
         uint32_t(state.flags.af & 1) << 4 | uint32_t(state.flags.zf & 1) << 6 |
         uint32_t(state.flags.sf & 1) << 7 | uint32_t(state.flags.df & 1) << 10 |
         uint32_t(state.flags.of & 1) << 11;
}

// Leaves OF and DF alone: they lie above bit 7, so the AH image of SAHF cannot carry them, and
// POPFD loads them itself.
inline void SetArithFlags(State &state, uint32_t image) {
  state.flags.cf = image & 1;
  state.flags.pf = (image >> 2) & 1;
  state.flags.af = (image >> 4) & 1;
  state.flags.zf = (image >> 6) & 1;
  state.flags.sf = (image >> 7) & 1;
}

DEF_SEM(LAHF) {
  // The cast keeps bits 0 to 7, which drops DF, OF and bit 9: an image of 0x243 leaves 0x43 in AH.
  AhRef(state) = uint8_t(FlagsImage(state));
  return memory;
}
DEF_SEM(SAHF) {
  SetArithFlags(state, AhRef(state));
  return memory;
}
DEF_SEM(PUSHFD) {
  const uint32_t image = FlagsImage(state);
  // Keeps state.eflags in step with the image pushed, as the individual fields are the ones
  // instructions update.
  state.eflags = image;
  return Push(memory, state, image);
}
DEF_SEM(POPFD) {
  const uint32_t image = Pop<uint32_t>(memory, state);
  SetArithFlags(state, image);
  state.flags.df = (image >> 10) & 1;
  state.flags.of = (image >> 11) & 1;
  state.eflags = image;
  return memory;
}

DEF_SEM(CLC) {
  state.flags.cf = 0;
  return memory;
}
DEF_SEM(STC) {
  state.flags.cf = 1;
  return memory;
}
DEF_SEM(CMC) {
  // Masking before the negation makes the result depend on bit 0 alone and stores a plain 0 or 1.
  state.flags.cf = !(state.flags.cf & 1);
  return memory;
}
DEF_SEM(CLD) {
  state.flags.df = 0;
  return memory;
}
DEF_SEM(STD) {
  state.flags.df = 1;
  return memory;
}

// XLAT reads [EBX + AL] through the segment base the lifter passes (0 when flat).
DEF_SEM(XLAT, I32 segment_base) {
  // AL is both index and destination. It is zero-extended, so the table spans 256 bytes from EBX:
  // EBX = 0x1000 and AL = 0x41 read the byte at 0x1041 when the base is 0.
  AlRef(state) = ReadMem<uint8_t>(memory, segment_base.val + EBX + AlRef(state));
  return memory;
}

}  // namespace

// XCHG with memory is bound only to the locked version, while XADD and CMPXCHG have both a plain
// and a LOCK form for memory.
#define ISEL_MOV_N(N)                                            \
  ISEL(MOV_R##N##W_R##N, MOV<R##N##W, R##N>)                     \
  ISEL(MOV_R##N##W_M##N, MOV<R##N##W, M##N>)                     \
  ISEL(MOV_R##N##W_I##N, MOV<R##N##W, I##N>)                     \
  ISEL(MOV_M##N##W_R##N, MOV<M##N##W, R##N>)                     \
  ISEL(MOV_M##N##W_I##N, MOV<M##N##W, I##N>)                     \
  ISEL(XCHG_R##N##W_R##N##_R##N##W_R##N, XCHG<R##N##W, R##N, R##N##W, R##N>) \
  ISEL(LOCK_XCHG_M##N##W_M##N##_R##N##W_R##N, LOCKED_XCHG<uint##N##_t>)      \
  ISEL(XADD_R##N##W_R##N##_R##N##W_R##N, XADD<R##N##W, R##N, R##N##W, R##N>) \
  ISEL(XADD_M##N##W_M##N##_R##N##W_R##N, XADD<M##N##W, M##N, R##N##W, R##N>) \
  ISEL(LOCK_XADD_M##N##W_M##N##_R##N##W_R##N, LOCKED_XADD<uint##N##_t>)      \
  ISEL(CMPXCHG_R##N##W_R##N##_R##N, CMPXCHG<R##N##W, R##N, R##N>)            \
  ISEL(CMPXCHG_M##N##W_M##N##_R##N, CMPXCHG<M##N##W, M##N, R##N>)            \
  ISEL(LOCK_CMPXCHG_M##N##W_M##N##_R##N, LOCKED_CMPXCHG<uint##N##_t>)
ISEL_MOV_N(8)
ISEL_MOV_N(16)
ISEL_MOV_N(32)
ISEL(CMPXCHG8B_M64W_M64, CMPXCHG8B<false>)
ISEL(LOCK_CMPXCHG8B_M64W_M64, CMPXCHG8B<true>)

#define ISEL_EXT(NAME, D, S) \
  ISEL(NAME##_R##D##W_R##S, NAME<R##D##W, R##S>) ISEL(NAME##_R##D##W_M##S, NAME<R##D##W, M##S>)
ISEL_EXT(MOVZX, 16, 8)
ISEL_EXT(MOVZX, 32, 8)
ISEL_EXT(MOVZX, 32, 16)
ISEL_EXT(MOVSX, 16, 8)
ISEL_EXT(MOVSX, 32, 8)
ISEL_EXT(MOVSX, 32, 16)

ISEL(PUSH_R32, PUSH<R32>)
ISEL(PUSH_M32, PUSH<M32>)
ISEL(PUSH_I32, PUSH<I32>)
ISEL(POP_R32W, POP<R32W>)
ISEL(POP_M32W, POP<M32W>)
ISEL(PUSHAD, PUSHAD)
ISEL(POPAD, POPAD)
ISEL(ENTER_I16_I8, ENTER)
ISEL(LEAVE, LEAVE)
ISEL(CBW, CBW)
ISEL(CWDE, CWDE)
ISEL(CWD, CWD)
ISEL(CDQ, CDQ)
ISEL(LAHF, LAHF)
ISEL(SAHF, SAHF)
ISEL(PUSHFD, PUSHFD)
ISEL(POPFD, POPFD)
ISEL(CLC, CLC)
ISEL(STC, STC)
ISEL(CMC, CMC)
ISEL(CLD, CLD)
ISEL(STD, STD)
ISEL(XLAT_I32, XLAT)
