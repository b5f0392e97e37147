// x87 semantics: the register stack held in stack order in State::st (an 80-bit extended
// at byte 6 of each slot), TOP in bits 11-13 of the status word and the condition codes
// C0-C3 as bytes. Arithmetic is done in 80-bit long double; the converter's 80-bit
// lowering turns every value into a double later.
//
// The control and status word instructions and the Do* helpers keep the shapes the
// converter's x87 repairs look for: FLDCW/FNSTCW address the control word directly,
// FNSTSW is one template over its destination kind, and each helper is a function of
// its own (named through its ISEL global, so it survives inlining at -O2).
//
// The tag word is not kept: every slot counts as holding a value, so stack overflow and
// underflow are not detected and FXAM never reports an empty register.
#pragma once

#include <float.h>
#include <math.h>

#include "base.hpp"

// An 80-bit extended memory operand (m80).
struct F80 {};
using M80 = Mn<F80>;
using M80W = MnW<F80>;

namespace {

// An 80-bit value at byte 6 of a 16-byte slot (2-byte aligned there).
typedef long double X87Slot __attribute__((aligned(2)));

inline X87Slot &St(State &state, unsigned i) { return *reinterpret_cast<X87Slot *>(&state.st[i].bytes[6]); }

inline unsigned Top(State &state) { return (state.fpu.sw >> 11) & 7; }
inline void SetTop(State &state, unsigned top) {
  state.fpu.sw = uint16_t((state.fpu.sw & ~0x3800u) | ((top & 7u) << 11));
}

// The values move one slot at a time, in an order that reads each slot before it is
// overwritten: separate value copies (not one overlapping move of the array, and not
// the slots' unused bytes) let the optimiser keep each value in a register once the
// converter has promoted the state.
inline void ShiftDeeper(State &state) {
  for (unsigned i = 7; i > 0; --i) St(state, i) = St(state, i - 1);
}
inline void ShiftShallower(State &state) {
  for (unsigned i = 0; i < 7; ++i) St(state, i) = St(state, i + 1);
}

// Pushes onto the register stack: TOP moves down, every slot moves one deeper.
inline void FpPush(State &state, long double v) {
  ShiftDeeper(state);
  St(state, 0) = v;
  SetTop(state, Top(state) - 1);
}

// Pops the register stack: TOP moves up, every slot moves one shallower and the old
// ST(0) becomes ST(7), as the processor's physical registers rotate.
inline void FpPop(State &state) {
  const long double old = St(state, 0);
  ShiftShallower(state);
  St(state, 7) = old;
  SetTop(state, Top(state) + 1);
}

// C0, C2 and C3 are undefined after the transcendental helpers; C1 is the rounding
// direction, which the results here do not track.
inline void UndefinedConditionCodes(State &state) {
  state.x87.c0 = Undefined();
  state.x87.c1 = Undefined();
  state.x87.c2 = Undefined();
  state.x87.c3 = Undefined();
}

// ---- memory formats ----

// The bits of an m80 value: significand, then sign and exponent.
union F80Bits {
  long double value;
  struct {
    uint64_t significand;
    uint16_t sign_exponent;
  } parts;
};

inline long double ReadReal(Memory *&memory, M32 src) { return __remill_read_memory_f32(memory, src.addr); }
inline long double ReadReal(Memory *&memory, M64 src) { return __remill_read_memory_f64(memory, src.addr); }
inline long double ReadReal(Memory *&memory, M80 src) {
  F80Bits bits;
  bits.parts.significand = __remill_read_memory_64(memory, src.addr);
  bits.parts.sign_exponent = __remill_read_memory_16(memory, src.addr + 8);
  return bits.value;
}

inline void WriteReal(Memory *&memory, M32W dst, long double v) {
  memory = __remill_write_memory_f32(memory, dst.addr, float(v));
}
inline void WriteReal(Memory *&memory, M64W dst, long double v) {
  memory = __remill_write_memory_f64(memory, dst.addr, double(v));
}
inline void WriteReal(Memory *&memory, M80W dst, long double v) {
  F80Bits bits;
  bits.value = v;
  memory = __remill_write_memory_64(memory, dst.addr, bits.parts.significand);
  memory = __remill_write_memory_16(memory, dst.addr + 8, bits.parts.sign_exponent);
}

// Integer operands are signed.
template <typename T>
inline long double ReadInt(Memory *&memory, Mn<T> src) {
  return static_cast<long double>(Signed(ReadMem<T>(memory, src.addr)));
}

// An integral value as a T, or the integer indefinite (only the sign bit set) when it
// is out of T's range or NaN.
template <typename T>
inline T IntegerOrIndefinite(long double r) {
  using S = typename std::make_signed<T>::type;
  const long double limit = static_cast<long double>(uint64_t(1) << (kBits<T> - 1));
  if (r >= -limit && r < limit) return static_cast<T>(static_cast<S>(r));
  return static_cast<T>(uint64_t(1) << (kBits<T> - 1));
}

// ---- control and status ----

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
inline uint16_t StatusWord(State &state) {
  return uint16_t((state.fpu.sw & 0x3800u) | (state.x87.c0 & 1u) << 8 | (state.x87.c1 & 1u) << 9 |
                  (state.x87.c2 & 1u) << 10 | (state.x87.c3 & 1u) << 14);
}

template <typename D>
DEF_SEM(FNSTSW, D dst) {
  const uint16_t sw = StatusWord(state);
  state.fpu.sw = sw;
  Write(memory, dst, sw);
  return memory;
}

inline void ClearExceptionFlags(State &state) {
  state.x87.ie = state.x87.de = state.x87.ze = state.x87.oe = state.x87.ue = state.x87.pe = 0;
}

inline void Initialize(State &state) {
  state.fpu.cw = 0x037F;
  state.fpu.sw = 0;
  state.fpu.tw = 0;
  state.x87.c0 = state.x87.c1 = state.x87.c2 = state.x87.c3 = 0;
  ClearExceptionFlags(state);
  __remill_fpu_set_rounding(0);
}

DEF_SEM(FNINIT) {
  Initialize(state);
  return memory;
}

DEF_SEM(FNCLEX) {
  state.fpu.sw &= 0x7F00;
  ClearExceptionFlags(state);
  return memory;
}

// ---- the helpers ----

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

// ST(1) = ST(1) * log2(ST(0) + 1), then pop. log2(1 + x) is taken as
// log2(u) * x / (u - 1) with u = 1 + x, which cancels the rounding of u and stays
// accurate for the small x this instruction is meant for.
DEF_SEM(DoFYL2XP1) {
  const long double x = St(state, 0);
  const long double u = 1.0L + x;
  const long double log = u == 1.0L ? x * 1.44269504088896340736L : log2l(u) * x / (u - 1.0L);
  St(state, 1) = St(state, 1) * log;
  FpPop(state);
  UndefinedConditionCodes(state);
  return memory;
}

// ST(0) = 2^ST(0) - 1, taken as (u - 1) * x / log2(u) with u = 2^x, which stays accurate
// near 0 where 2^x - 1 alone would cancel.
DEF_SEM(DoF2XM1) {
  const long double x = St(state, 0);
  const long double u = exp2l(x);
  long double r;
  if (u == 1.0L) r = x * 0.693147180559945309417L;
  else if (u - 1.0L == -1.0L || __builtin_isinf(u)) r = u - 1.0L;
  else r = (u - 1.0L) * x / log2l(u);
  St(state, 0) = r;
  UndefinedConditionCodes(state);
  return memory;
}

// The partial remainders: ST(0) = ST(0) - q * ST(1), with the low three bits of |q| in
// C0 (bit 2), C3 (bit 1) and C1 (bit 0); C2 = 0 (the reduction is always complete).
// (fmod(a, 8b) - r) / b is q modulo 8 with q's sign, exact for any quotient size.
inline void RemainderQuotient(State &state, long double a, long double b, long double r) {
  const long double k = rintl((fmodl(a, b * 8.0L) - r) / b);
  const unsigned bits = fabsl(k) < 9.0L ? unsigned(fabsl(k)) & 7 : 0;
  state.x87.c0 = (bits >> 2) & 1;
  state.x87.c3 = (bits >> 1) & 1;
  state.x87.c1 = bits & 1;
  state.x87.c2 = 0;
}

// Truncating quotient (FPREM) and the IEEE remainder with the quotient rounded to
// nearest even (FPREM1).
DEF_SEM(DoFPREM) {
  const long double a = St(state, 0), b = St(state, 1);
  const long double r = fmodl(a, b);
  St(state, 0) = r;
  RemainderQuotient(state, a, b, r);
  return memory;
}

DEF_SEM(DoFPREM1) {
  const long double a = St(state, 0), b = St(state, 1);
  const long double r = remainderl(a, b);
  St(state, 0) = r;
  RemainderQuotient(state, a, b, r);
  return memory;
}

// ST(0) = ST(0) * 2^trunc(ST(1)). A NaN gives NaN, and so do 0 scaled by +inf and inf
// scaled by -inf (invalid on the CPU); other infinite scales saturate.
DEF_SEM(DoFSCALE) {
  const long double x = St(state, 0), y = St(state, 1);
  long double r;
  if (__builtin_isnan(x) || __builtin_isnan(y)) {
    r = x + y;
  } else if (__builtin_isinf(y) && (y > 0 ? x == 0 : __builtin_isinf(x))) {
    r = __builtin_nanl("");
  } else {
    const long double n = truncl(y);
    const int e = n <= -2147483648.0L ? INT32_MIN : n >= 2147483647.0L ? INT32_MAX : int(n);
    r = scalbnl(x, e);
  }
  St(state, 0) = r;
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
