// x87 semantics: the register stack held in stack order in State::st (an 80-bit extended
// at byte 6 of each slot), TOP in bits 11-13 of the status word and the condition codes
// C0-C3 as bytes. Arithmetic is done in 80-bit long double.
//
// The control and status word instructions and the Do* helpers keep the shapes the
// converter's x87 repairs look for: FLDCW/FNSTCW address the control word directly,
// FNSTSW is one template over its destination kind, and each helper is a function of
// its own (named through its ISEL global, so it survives inlining at -O2).
#pragma once

#include <math.h>

#include "base.hpp"

namespace {

// An 80-bit value at byte 6 of a 16-byte slot (2-byte aligned there).
typedef long double X87Slot __attribute__((aligned(2)));

inline X87Slot &St(State &state, unsigned i) { return *reinterpret_cast<X87Slot *>(&state.st[i].bytes[6]); }

inline unsigned Top(State &state) { return (state.fpu.sw >> 11) & 7; }
inline void SetTop(State &state, unsigned top) {
  state.fpu.sw = uint16_t((state.fpu.sw & ~0x3800u) | ((top & 7u) << 11));
}

// Pushes onto the register stack: TOP moves down, every slot moves one deeper.
inline void FpPush(State &state, long double v) {
  for (unsigned i = 7; i > 0; --i) St(state, i) = St(state, i - 1);
  St(state, 0) = v;
  SetTop(state, Top(state) - 1);
}

// Pops the register stack: TOP moves up, every slot moves one shallower.
inline void FpPop(State &state) {
  const long double old = St(state, 0);
  for (unsigned i = 0; i < 7; ++i) St(state, i) = St(state, i + 1);
  St(state, 7) = old;
  SetTop(state, Top(state) + 1);
}

// C0, C2 and C3 are undefined after the transcendental helpers; C1 is the rounding
// direction, which the 80-bit results here do not track.
inline void UndefinedConditionCodes(State &state) {
  state.x87.c0 = Undefined();
  state.x87.c1 = Undefined();
  state.x87.c2 = Undefined();
  state.x87.c3 = Undefined();
}

// The control word; FLDCW also hands the rounding-control field to the host.
DEF_SEM(FLDCW, M16 src) {
  const uint16_t cw = Read(memory, src);
  state.fpu.cw = cw;
  __remill_fpu_set_rounding((cw >> 10) & 3u);
  return memory;
}

DEF_SEM(FNSTCW, M16W dst) {
  Write(memory, dst, state.fpu.cw);
  return memory;
}

// The status word from TOP and the condition-code bytes.
template <typename D>
DEF_SEM(FNSTSW, D dst) {
  const uint16_t sw = uint16_t((state.fpu.sw & 0x3800u) | (state.x87.c0 & 1u) << 8 | (state.x87.c1 & 1u) << 9 |
                               (state.x87.c2 & 1u) << 10 | (state.x87.c3 & 1u) << 14);
  state.fpu.sw = sw;
  Write(memory, dst, sw);
  return memory;
}

DEF_SEM(FNINIT) {
  state.fpu.cw = 0x037F;
  state.fpu.sw = 0;
  state.fpu.tw = 0;
  state.x87.c0 = state.x87.c1 = state.x87.c2 = state.x87.c3 = 0;
  __remill_fpu_set_rounding(0);
  return memory;
}

DEF_SEM(FNCLEX) {
  state.fpu.sw &= 0x7F00;
  return memory;
}

// ST(1) = atan2(ST(1), ST(0)) in the CPU; computed here as the arctangent of the quotient,
// which the converter's FPATAN repair turns into the two-argument form.
DEF_SEM(DoFPATAN) {
  St(state, 1) = atanl(St(state, 1) / St(state, 0));
  FpPop(state);
  UndefinedConditionCodes(state);
  return memory;
}

// ST(1) = ST(1) * log2(ST(0)), then pop.
DEF_SEM(DoFYL2X) {
  St(state, 1) = St(state, 1) * log2l(St(state, 0));
  FpPop(state);
  UndefinedConditionCodes(state);
  return memory;
}

// ST(1) = ST(1) * log2(ST(0) + 1), then pop.
DEF_SEM(DoFYL2XP1) {
  St(state, 1) = St(state, 1) * log2l(St(state, 0) + 1.0L);
  FpPop(state);
  UndefinedConditionCodes(state);
  return memory;
}

// ST(0) = 2^ST(0) - 1.
DEF_SEM(DoF2XM1) {
  St(state, 0) = exp2l(St(state, 0)) - 1.0L;
  UndefinedConditionCodes(state);
  return memory;
}

// The partial remainders: ST(0) = ST(0) - q * ST(1), with the low three quotient bits in
// C0 (bit 2), C3 (bit 1) and C1 (bit 0); C2 = 0 (the reduction is complete).
inline void RemainderQuotient(State &state, long double q) {
  const long double low = fmodl(fabsl(q), 8.0L);
  const unsigned bits = unsigned(low);
  state.x87.c0 = (bits >> 2) & 1;
  state.x87.c3 = (bits >> 1) & 1;
  state.x87.c1 = bits & 1;
  state.x87.c2 = 0;
}

DEF_SEM(DoFPREM) {
  const long double a = St(state, 0), b = St(state, 1);
  St(state, 0) = fmodl(a, b);
  RemainderQuotient(state, truncl(a / b));
  return memory;
}

DEF_SEM(DoFPREM1) {
  const long double a = St(state, 0), b = St(state, 1);
  St(state, 0) = remainderl(a, b);
  RemainderQuotient(state, rintl(a / b));
  return memory;
}

// ST(0) = ST(0) * 2^trunc(ST(1)).
DEF_SEM(DoFSCALE) {
  St(state, 0) = St(state, 0) * exp2l(truncl(St(state, 1)));
  UndefinedConditionCodes(state);
  return memory;
}

}  // namespace

ISEL(FLDCW_M16, FLDCW)
ISEL(FNSTCW_M16W, FNSTCW)
ISEL(FNSTSW_M16W, FNSTSW<M16W>)
ISEL(FNSTSW_R16W, FNSTSW<R16W>)
ISEL(FNINIT, FNINIT)
ISEL(FNCLEX, FNCLEX)
ISEL(FPATAN, DoFPATAN)
ISEL(FYL2X, DoFYL2X)
ISEL(FYL2XP1, DoFYL2XP1)
ISEL(F2XM1, DoF2XM1)
ISEL(FPREM, DoFPREM)
ISEL(FPREM1, DoFPREM1)
ISEL(FSCALE, DoFSCALE)
