// x87 arithmetic: the six binary operations in their memory, integer, register and
// popping forms, the unary operations, comparisons, FXAM and the trigonometric
// instructions. Register operands ST(i) arrive as the immediate i.
//
// C1 after a rounding operation is the CPU's rounding direction, which is not tracked: it
// keeps its previous value, as C0, C2 and C3 do where the CPU leaves them undefined.
#pragma once

#include "x87.hpp"

namespace {

enum class FpOp { kAdd, kSub, kSubR, kMul, kDiv, kDivR };

// dst op src; the reversed forms compute src op dst.
template <FpOp kOp>
inline long double Apply(long double dst, long double src) {
  switch (kOp) {
    case FpOp::kAdd: return dst + src;
    case FpOp::kSub: return dst - src;
    case FpOp::kSubR: return src - dst;
    case FpOp::kMul: return dst * src;
    case FpOp::kDiv: return dst / src;
    case FpOp::kDivR: return src / dst;
  }
  return 0;
}

// ST(0) = ST(0) op m32/m64.
template <FpOp kOp, typename S>
DEF_SEM(FARITH_REAL, S src) {
  St(state, 0) = Apply<kOp>(St(state, 0), ReadReal(memory, src));
  return memory;
}

// ST(0) = ST(0) op m16int/m32int.
template <FpOp kOp, typename S>
DEF_SEM(FARITH_INT, S src) {
  St(state, 0) = Apply<kOp>(St(state, 0), ReadInt(memory, src));
  return memory;
}

// ST(0) = ST(0) op ST(i).
template <FpOp kOp>
DEF_SEM(FARITH_ST0_ST, I8 i) {
  St(state, 0) = Apply<kOp>(St(state, 0), St(state, i.val));
  return memory;
}

// ST(i) = ST(i) op ST(0), then pop for the P forms.
template <FpOp kOp, bool kPop>
DEF_SEM(FARITH_ST_ST0, I8 i) {
  St(state, i.val) = Apply<kOp>(St(state, i.val), St(state, 0));
  if (kPop) FpPop(state);
  return memory;
}

DEF_SEM(FCHS) {
  St(state, 0) = -St(state, 0);
  state.x87.c1 = 0;
  return memory;
}

DEF_SEM(FABS) {
  St(state, 0) = fabsl(St(state, 0));
  state.x87.c1 = 0;
  return memory;
}

DEF_SEM(FSQRT) {
  St(state, 0) = sqrtl(St(state, 0));
  return memory;
}

// To an integer value by the rounding control.
DEF_SEM(FRNDINT) {
  St(state, 0) = rintl(St(state, 0));
  return memory;
}

// The trigonometric instructions reduce arguments below 2^63 in magnitude; a larger
// finite one is left in place with C2 = 1.
inline bool OutOfTrigRange(long double x) { return fabsl(x) >= 0x1p63L && !__builtin_isinf(x); }

DEF_SEM(FSIN) {
  const long double x = St(state, 0);
  state.x87.c2 = OutOfTrigRange(x);
  if (!state.x87.c2) St(state, 0) = sinl(x);
  return memory;
}

DEF_SEM(FCOS) {
  const long double x = St(state, 0);
  state.x87.c2 = OutOfTrigRange(x);
  if (!state.x87.c2) St(state, 0) = cosl(x);
  return memory;
}

// ST(0) = sin, then cos is pushed.
DEF_SEM(FSINCOS) {
  const long double x = St(state, 0);
  state.x87.c2 = OutOfTrigRange(x);
  if (state.x87.c2) return memory;
  St(state, 0) = sinl(x);
  FpPush(state, cosl(x));
  return memory;
}

// ST(0) = tan, then 1.0 is pushed.
DEF_SEM(FPTAN) {
  const long double x = St(state, 0);
  state.x87.c2 = OutOfTrigRange(x);
  if (state.x87.c2) return memory;
  St(state, 0) = tanl(x);
  FpPush(state, 1.0L);
  return memory;
}

// ST(0) = the unbiased exponent, then the significand (with ST(0)'s sign, in [1, 2)) is
// pushed. Taken from the bits, so it holds for the lowered doubles too. A zero gives the
// exponent -inf (the CPU's divide-by-zero result) and keeps its signed zero; an infinity
// gives +inf and itself; a NaN gives itself twice.
DEF_SEM(FXTRACT) {
  F80Bits bits;
  bits.value = St(state, 0);
  const unsigned biased = bits.parts.sign_exponent & 0x7FFFu;
  long double exponent;
  if (bits.value == 0.0L) exponent = -__builtin_infl();
  else if (biased == 0x7FFF) exponent = bits.value != bits.value ? bits.value : __builtin_infl();
  else exponent = static_cast<long double>(int(biased) - 16383);
  if (bits.value != 0.0L && biased != 0x7FFF)
    bits.parts.sign_exponent = uint16_t((bits.parts.sign_exponent & 0x8000u) | 16383u);
  St(state, 0) = exponent;
  FpPush(state, bits.value);
  state.x87.c1 = 0;
  return memory;
}

// ---- comparisons ----

// C3 C2 C0: 000 greater, 001 less, 100 equal, 111 unordered; C1 = 0. FUCOM* differ from
// FCOM* only in which NaNs raise the invalid exception, which is not kept.
inline void Compare(State &state, long double a, long double b) {
  const bool unordered = __builtin_isunordered(a, b);
  state.x87.c3 = unordered || a == b;
  state.x87.c2 = unordered;
  state.x87.c0 = unordered || a < b;
  state.x87.c1 = 0;
}

template <typename S, int kPops>
DEF_SEM(FCOM_REAL, S src) {
  Compare(state, St(state, 0), ReadReal(memory, src));
  for (int n = 0; n < kPops; ++n) FpPop(state);
  return memory;
}

template <typename S, int kPops>
DEF_SEM(FCOM_INT, S src) {
  Compare(state, St(state, 0), ReadInt(memory, src));
  for (int n = 0; n < kPops; ++n) FpPop(state);
  return memory;
}

template <int kPops>
DEF_SEM(FCOM_ST, I8 i) {
  Compare(state, St(state, 0), St(state, i.val));
  for (int n = 0; n < kPops; ++n) FpPop(state);
  return memory;
}

// FCOMPP and FUCOMPP compare with ST(1) and pop twice.
DEF_SEM(FCOMPP) {
  Compare(state, St(state, 0), St(state, 1));
  FpPop(state);
  FpPop(state);
  return memory;
}

DEF_SEM(FTST) {
  Compare(state, St(state, 0), 0.0L);
  return memory;
}

// FCOMI* and FUCOMI* set ZF PF CF as C3 C2 C0 would be, and clear OF SF AF; the
// condition codes stay as they were (as the CPU keeps them).
template <bool kPop>
DEF_SEM(FCOMI, I8 i) {
  const long double a = St(state, 0), b = St(state, i.val);
  const bool unordered = __builtin_isunordered(a, b);
  state.flags.zf = unordered || a == b;
  state.flags.pf = unordered;
  state.flags.cf = unordered || a < b;
  state.flags.of = state.flags.sf = state.flags.af = 0;
  if (kPop) FpPop(state);
  return memory;
}

// C1 = sign; C3 C2 C0: 001 NaN, 010 normal, 011 infinity, 100 zero, 110 denormal. The
// tests are comparisons, so a value the lowering holds as a subnormal double (normal
// in 80 bits) still examines as normal.
DEF_SEM(FXAM) {
  const long double v = St(state, 0);
  auto &x = state.x87;
  x.c1 = __builtin_signbit(v) != 0;
  if (v != v) x.c3 = 0, x.c2 = 0, x.c0 = 1;
  else if (fabsl(v) == __builtin_infl()) x.c3 = 0, x.c2 = 1, x.c0 = 1;
  else if (v == 0.0L) x.c3 = 1, x.c2 = 0, x.c0 = 0;
  else if (fabsl(v) < LDBL_MIN) x.c3 = 1, x.c2 = 1, x.c0 = 0;
  else x.c3 = 0, x.c2 = 1, x.c0 = 0;
  return memory;
}

}  // namespace

#define X87_ARITH(NAME, INAME, OP)                          \
  ISEL(NAME##_M32, FARITH_REAL<FpOp::OP, M32>)              \
  ISEL(NAME##_M64, FARITH_REAL<FpOp::OP, M64>)              \
  ISEL(INAME##_M16, FARITH_INT<FpOp::OP, M16>)              \
  ISEL(INAME##_M32, FARITH_INT<FpOp::OP, M32>)              \
  ISEL(NAME##_ST0_ST_I8, FARITH_ST0_ST<FpOp::OP>)           \
  ISEL(NAME##_ST_ST0_I8, FARITH_ST_ST0<FpOp::OP, false>)    \
  ISEL(NAME##P_ST_ST0_I8, FARITH_ST_ST0<FpOp::OP, true>)

X87_ARITH(FADD, FIADD, kAdd)
X87_ARITH(FSUB, FISUB, kSub)
X87_ARITH(FSUBR, FISUBR, kSubR)
X87_ARITH(FMUL, FIMUL, kMul)
X87_ARITH(FDIV, FIDIV, kDiv)
X87_ARITH(FDIVR, FIDIVR, kDivR)

ISEL(FCHS, FCHS)
ISEL(FABS, FABS)
ISEL(FSQRT, FSQRT)
ISEL(FRNDINT, FRNDINT)
ISEL(FSIN, FSIN)
ISEL(FCOS, FCOS)
ISEL(FSINCOS, FSINCOS)
ISEL(FPTAN, FPTAN)
ISEL(FXTRACT, FXTRACT)
ISEL(FCOM_M32, FCOM_REAL<M32, 0>)
ISEL(FCOM_M64, FCOM_REAL<M64, 0>)
ISEL(FCOMP_M32, FCOM_REAL<M32, 1>)
ISEL(FCOMP_M64, FCOM_REAL<M64, 1>)
ISEL(FICOM_M16, FCOM_INT<M16, 0>)
ISEL(FICOM_M32, FCOM_INT<M32, 0>)
ISEL(FICOMP_M16, FCOM_INT<M16, 1>)
ISEL(FICOMP_M32, FCOM_INT<M32, 1>)
ISEL(FCOM_ST_I8, FCOM_ST<0>)
ISEL(FCOMP_ST_I8, FCOM_ST<1>)
ISEL(FUCOM_ST_I8, FCOM_ST<0>)
ISEL(FUCOMP_ST_I8, FCOM_ST<1>)
ISEL(FCOMPP, FCOMPP)
ISEL(FUCOMPP, FCOMPP)
ISEL(FTST, FTST)
ISEL(FCOMI_ST_I8, FCOMI<false>)
ISEL(FCOMIP_ST_I8, FCOMI<true>)
ISEL(FUCOMI_ST_I8, FCOMI<false>)
ISEL(FUCOMIP_ST_I8, FCOMI<true>)
ISEL(FXAM, FXAM)
