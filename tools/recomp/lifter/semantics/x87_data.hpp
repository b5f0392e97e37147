// x87 data movement: loads and stores of every memory format, the constants, exchanges,
// conditional moves, the stack-pointer instructions, and the environment and whole state
// in memory. Register operands ST(i) arrive as the immediate i.
#pragma once

#include "x87.hpp"

namespace {

// C1 is 0 after loads and exchanges (no stack fault is ever detected).
template <typename S>
DEF_SEM(FLD_MEM, S src) {
  FpPush(state, ReadReal(memory, src));
  state.x87.c1 = 0;
  return memory;
}

DEF_SEM(FLD_ST, I8 i) {
  FpPush(state, St(state, i.val));
  state.x87.c1 = 0;
  return memory;
}

template <typename S>
DEF_SEM(FILD, S src) {
  FpPush(state, ReadInt(memory, src));
  state.x87.c1 = 0;
  return memory;
}

// The constants, rounded to nearest (the CPU rounds pi and the logarithms by the
// rounding control; here they are always the nearest value).
enum class FpConstant { kOne, kZero, kPi, kLog2E, kLog2Ten, kLog10Two, kLnTwo };

template <FpConstant kWhich>
DEF_SEM(FLD_CONST) {
  long double v = 0.0L;
  switch (kWhich) {
    case FpConstant::kOne: v = 1.0L; break;
    case FpConstant::kZero: v = 0.0L; break;
    case FpConstant::kPi: v = 3.14159265358979323846264338327950288L; break;
    case FpConstant::kLog2E: v = 1.44269504088896340735992468100189214L; break;
    case FpConstant::kLog2Ten: v = 3.32192809488736234787031942948939018L; break;
    case FpConstant::kLog10Two: v = 0.301029995663981195213738894724493027L; break;
    case FpConstant::kLnTwo: v = 0.693147180559945309417232121458176568L; break;
  }
  FpPush(state, v);
  state.x87.c1 = 0;
  return memory;
}

// C1 would be the rounding direction of the store; it is left as it was.
template <typename D, bool kPop>
DEF_SEM(FST_MEM, D dst) {
  WriteReal(memory, dst, St(state, 0));
  if (kPop) FpPop(state);
  return memory;
}

template <bool kPop>
DEF_SEM(FST_ST, I8 i) {
  St(state, i.val) = St(state, 0);
  if (kPop) FpPop(state);
  return memory;
}

// Integer stores round by the rounding control (FIST, FISTP) or toward zero (FISTTP).
template <typename D, bool kPop, bool kTruncate>
DEF_SEM(FIST, D dst) {
  const long double x = St(state, 0);
  const long double r = kTruncate ? truncl(x) : rintl(x);
  Write(memory, dst, IntegerOrIndefinite<V<D>>(r));
  if (kPop) FpPop(state);
  return memory;
}

DEF_SEM(FXCH, I8 i) {
  const long double a = St(state, 0), b = St(state, i.val);
  St(state, 0) = b;
  St(state, i.val) = a;
  state.x87.c1 = 0;
  return memory;
}

// FINCSTP and FDECSTP move TOP only: the slots rotate with it, so ST(i) names the same
// value as on the processor.
DEF_SEM(FINCSTP) {
  FpPop(state);
  state.x87.c1 = 0;
  return memory;
}

DEF_SEM(FDECSTP) {
  const long double last = St(state, 7);
  ShiftDeeper(state);
  St(state, 0) = last;
  SetTop(state, Top(state) - 1);
  state.x87.c1 = 0;
  return memory;
}

// FFREE frees ST(i), FFREEP ST(0) and pops; without tags only the pop remains. Both
// clear C1, as the CPU does.
DEF_SEM(FFREE, I8) {
  state.x87.c1 = 0;
  return memory;
}

DEF_SEM(FFREEP) {
  FpPop(state);
  state.x87.c1 = 0;
  return memory;
}

enum class FpCondition { kB, kE, kBE, kU, kNB, kNE, kNBE, kNU };

template <FpCondition kCond>
inline bool Holds(State &state) {
  const auto &f = state.flags;
  switch (kCond) {
    case FpCondition::kB: return f.cf;
    case FpCondition::kE: return f.zf;
    case FpCondition::kBE: return f.cf || f.zf;
    case FpCondition::kU: return f.pf;
    case FpCondition::kNB: return !f.cf;
    case FpCondition::kNE: return !f.zf;
    case FpCondition::kNBE: return !f.cf && !f.zf;
    case FpCondition::kNU: return !f.pf;
  }
  return false;
}

// The condition codes stay as they were (as the CPU keeps them).
template <FpCondition kCond>
DEF_SEM(FCMOV, I8 i) {
  if (Holds<kCond>(state)) St(state, 0) = St(state, i.val);
  return memory;
}

// ---- the environment and the whole state in memory ----

// The 32-bit protected-mode layout: control, status and tag word, each in the low half of
// a 32-bit slot whose high half reads as ones, then the instruction and operand pointers
// (not kept: written as 0), then for FNSAVE and FRSTOR ST(0)-ST(7) as 10-byte values.
struct F224 {};
struct F864 {};
using M224 = Mn<F224>;
using M224W = MnW<F224>;
using M864 = Mn<F864>;
using M864W = MnW<F864>;

// The full tag word: two bits per physical register (ST(i) is register TOP + i), 0 valid,
// 1 zero, 2 special (NaN, infinity, denormal); no register is ever empty here.
inline uint16_t TagWord(State &state) {
  uint16_t tags = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const long double v = St(state, i);
    unsigned tag = 0;
    if (v != v || fabsl(v) == __builtin_infl()) tag = 2;
    else if (v == 0.0L) tag = 1;
    else if (fabsl(v) < LDBL_MIN) tag = 2;  // tested after zero, as FXAM does
    tags = uint16_t(tags | tag << (2 * ((Top(state) + i) & 7)));
  }
  return tags;
}

inline void StoreEnvironment(Memory *&memory, State &state, uint32_t addr) {
  memory = __remill_write_memory_32(memory, addr, 0xFFFF0000u | state.fpu.cw);
  memory = __remill_write_memory_32(memory, addr + 4, 0xFFFF0000u | StatusWord(state));
  memory = __remill_write_memory_32(memory, addr + 8, 0xFFFF0000u | TagWord(state));
  for (uint32_t at = 12; at < 28; at += 4) memory = __remill_write_memory_32(memory, addr + at, 0);
}

// A loaded control word also hands its rounding field to the host.
inline void LoadControlWord(State &state, uint16_t cw) {
  state.fpu.cw = cw;
  __remill_fpu_set_rounding((cw >> 10) & 3u);
}

// A loaded status word: TOP, the condition codes and the exception flags.
inline void LoadStatusWord(State &state, uint16_t sw) {
  state.fpu.sw = sw;
  state.x87.c0 = (sw >> 8) & 1, state.x87.c1 = (sw >> 9) & 1;
  state.x87.c2 = (sw >> 10) & 1, state.x87.c3 = (sw >> 14) & 1;
  state.x87.ie = sw & 1, state.x87.de = (sw >> 1) & 1, state.x87.ze = (sw >> 2) & 1;
  state.x87.oe = (sw >> 3) & 1, state.x87.ue = (sw >> 4) & 1, state.x87.pe = (sw >> 5) & 1;
}

// The tag word is not kept (every register counts as holding a value). A new TOP names
// other registers ST(i): the slots rotate so that each keeps its physical register.
inline void LoadEnvironment(Memory *&memory, State &state, uint32_t addr) {
  LoadControlWord(state, __remill_read_memory_16(memory, addr));
  const uint16_t sw = __remill_read_memory_16(memory, addr + 4);
  const unsigned shift = (((sw >> 11) & 7u) - Top(state)) & 7u;
  vl::state::FpSlot old[8];
  __builtin_memcpy(old, state.st, sizeof old);
  for (unsigned i = 0; i < 8; ++i) state.st[i] = old[(i + shift) & 7];
  LoadStatusWord(state, sw);
}

// FNSTENV then masks every exception.
DEF_SEM(FNSTENV, M224W dst) {
  StoreEnvironment(memory, state, dst.addr);
  state.fpu.cw |= 0x3F;
  return memory;
}

DEF_SEM(FLDENV, M224 src) {
  LoadEnvironment(memory, state, src.addr);
  return memory;
}

// FNSAVE then initializes the unit as FNINIT does.
DEF_SEM(FNSAVE, M864W dst) {
  StoreEnvironment(memory, state, dst.addr);
  for (unsigned i = 0; i < 8; ++i) WriteReal(memory, M80W{dst.addr + 28 + 10 * i}, St(state, i));
  Initialize(state);
  return memory;
}

DEF_SEM(FRSTOR, M864 src) {
  LoadEnvironment(memory, state, src.addr);
  for (unsigned i = 0; i < 8; ++i) St(state, i) = ReadReal(memory, M80{src.addr + 28 + 10 * i});
  return memory;
}

// FXSAVE's 512-byte image: control and status word, the abridged tag byte (a bit per
// physical register that holds a value: all of them here), the instruction and operand
// pointers (not kept: 0), MXCSR and its mask, ST(0)-ST(7) in 16-byte rows, XMM0-XMM7.
// The rest of the image is left alone.
struct F4096 {};
using M4096 = Mn<F4096>;
using M4096W = MnW<F4096>;

constexpr uint32_t kMxcsrMask = 0xFFFF;

DEF_SEM(FXSAVE, M4096W dst) {
  const uint32_t a = dst.addr;
  memory = __remill_write_memory_16(memory, a, state.fpu.cw);
  memory = __remill_write_memory_16(memory, a + 2, StatusWord(state));
  memory = __remill_write_memory_16(memory, a + 4, 0x00FF);
  for (uint32_t at = 6; at < 24; at += 2) memory = __remill_write_memory_16(memory, a + at, 0);
  memory = __remill_write_memory_32(memory, a + 24, state.fpu.mxcsr);
  memory = __remill_write_memory_32(memory, a + 28, kMxcsrMask);
  for (unsigned i = 0; i < 8; ++i) {
    const uint32_t row = a + 32 + 16 * i;
    WriteReal(memory, M80W{row}, St(state, i));
    memory = __remill_write_memory_16(memory, row + 10, 0);
    memory = __remill_write_memory_32(memory, row + 12, 0);
  }
  for (unsigned i = 0; i < 8; ++i) {
    uint64_t halves[2];
    __builtin_memcpy(halves, state.vec[i].bytes, 16);
    memory = __remill_write_memory_64(memory, a + 160 + 16 * i, halves[0]);
    memory = __remill_write_memory_64(memory, a + 168 + 16 * i, halves[1]);
  }
  return memory;
}

// The rows are ST(0)-ST(7) under the loaded TOP, so no slot moves.
DEF_SEM(FXRSTOR, M4096 src) {
  const uint32_t a = src.addr;
  LoadControlWord(state, __remill_read_memory_16(memory, a));
  LoadStatusWord(state, __remill_read_memory_16(memory, a + 2));
  state.fpu.mxcsr = __remill_read_memory_32(memory, a + 24);
  for (unsigned i = 0; i < 8; ++i) St(state, i) = ReadReal(memory, M80{a + 32 + 16 * i});
  for (unsigned i = 0; i < 8; ++i) {
    const uint64_t halves[2] = {__remill_read_memory_64(memory, a + 160 + 16 * i),
                                __remill_read_memory_64(memory, a + 168 + 16 * i)};
    __builtin_memcpy(state.vec[i].bytes, halves, 16);
  }
  return memory;
}

}  // namespace

ISEL(FXSAVE_M4096W, FXSAVE)
ISEL(FXRSTOR_M4096, FXRSTOR)
ISEL(FNSTENV_M224W, FNSTENV)
ISEL(FLDENV_M224, FLDENV)
ISEL(FNSAVE_M864W, FNSAVE)
ISEL(FRSTOR_M864, FRSTOR)
ISEL(FLD_M32, FLD_MEM<M32>)
ISEL(FLD_M64, FLD_MEM<M64>)
ISEL(FLD_M80, FLD_MEM<M80>)
ISEL(FLD_ST_I8, FLD_ST)
ISEL(FILD_M16, FILD<M16>)
ISEL(FILD_M32, FILD<M32>)
ISEL(FILD_M64, FILD<M64>)
ISEL(FLD1, FLD_CONST<FpConstant::kOne>)
ISEL(FLDZ, FLD_CONST<FpConstant::kZero>)
ISEL(FLDPI, FLD_CONST<FpConstant::kPi>)
ISEL(FLDL2E, FLD_CONST<FpConstant::kLog2E>)
ISEL(FLDL2T, FLD_CONST<FpConstant::kLog2Ten>)
ISEL(FLDLG2, FLD_CONST<FpConstant::kLog10Two>)
ISEL(FLDLN2, FLD_CONST<FpConstant::kLnTwo>)
ISEL(FST_M32W, FST_MEM<M32W, false>)
ISEL(FST_M64W, FST_MEM<M64W, false>)
ISEL(FSTP_M32W, FST_MEM<M32W, true>)
ISEL(FSTP_M64W, FST_MEM<M64W, true>)
ISEL(FSTP_M80W, FST_MEM<M80W, true>)
ISEL(FST_ST_I8, FST_ST<false>)
ISEL(FSTP_ST_I8, FST_ST<true>)
ISEL(FIST_M16W, FIST<M16W, false, false>)
ISEL(FIST_M32W, FIST<M32W, false, false>)
ISEL(FISTP_M16W, FIST<M16W, true, false>)
ISEL(FISTP_M32W, FIST<M32W, true, false>)
ISEL(FISTP_M64W, FIST<M64W, true, false>)
ISEL(FISTTP_M16W, FIST<M16W, true, true>)
ISEL(FISTTP_M32W, FIST<M32W, true, true>)
ISEL(FISTTP_M64W, FIST<M64W, true, true>)
ISEL(FXCH_ST_I8, FXCH)
ISEL(FINCSTP, FINCSTP)
ISEL(FDECSTP, FDECSTP)
ISEL(FFREE_ST_I8, FFREE)
ISEL(FFREEP, FFREEP)
ISEL(FCMOVB_ST_I8, FCMOV<FpCondition::kB>)
ISEL(FCMOVE_ST_I8, FCMOV<FpCondition::kE>)
ISEL(FCMOVBE_ST_I8, FCMOV<FpCondition::kBE>)
ISEL(FCMOVU_ST_I8, FCMOV<FpCondition::kU>)
ISEL(FCMOVNB_ST_I8, FCMOV<FpCondition::kNB>)
ISEL(FCMOVNE_ST_I8, FCMOV<FpCondition::kNE>)
ISEL(FCMOVNBE_ST_I8, FCMOV<FpCondition::kNBE>)
ISEL(FCMOVNU_ST_I8, FCMOV<FpCondition::kNU>)
