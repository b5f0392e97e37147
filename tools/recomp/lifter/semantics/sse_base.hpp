// Building blocks of the MMX, SSE and SSE2 semantics: vector values and operand kinds,
// the MMX state transition, and MXCSR-exact floating-point rounding.
//
// Registers: XMM i is the low 16 bytes of State::vec[i], MM i the low 8 bytes of
// State::mmx[i]. The MMX registers are not aliased with the x87 slots (whose values the
// converter lowers to doubles, which cannot carry 64-bit integers); an MMX instruction
// does what the CPU does to the x87 bookkeeping instead: TOP becomes 0 and every tag
// "valid" (EMMS: every tag empty).
//
// Floating point: results are rounded in software from an exact description of the
// result, so that MXCSR's rounding control, flush-to-zero and denormals-are-zero apply
// and its exception flags come out as the CPU sets them, whatever the host's rounding
// mode. Exceptions are taken as masked (unmasked SIMD exceptions are not raised).
#pragma once

#include "base.hpp"

template <unsigned N>
union Vec {
  uint8_t b[N];
  int8_t sb[N];
  uint16_t w[N / 2];
  int16_t sw[N / 2];
  uint32_t d[N / 4];
  int32_t sd[N / 4];
  uint64_t q[N / 8];
  int64_t sq[N / 8];
  float f[N / 4];
  double g[N / 8];
};
using Vec64 = Vec<8>;
using Vec128 = Vec<16>;

// A vector register, read (Vn) or written (VnW, whose old value can be read too).
template <typename T>
struct Vn {
  const T *const val_ref;
};
template <typename T>
struct VnW {
  T *const val_ref;
};

using V64 = Vn<Vec64>;
using V64W = VnW<Vec64>;
using V128 = Vn<Vec128>;
using V128W = VnW<Vec128>;
using MV64 = Mn<Vec64>;
using MV64W = MnW<Vec64>;
using MV128 = Mn<Vec128>;
using MV128W = MnW<Vec128>;

namespace {

// The lanes of one element type.
template <typename T, unsigned N>
inline T *Lanes(Vec<N> &v) {
  if constexpr (std::is_same_v<T, uint8_t>) return v.b;
  else if constexpr (std::is_same_v<T, int8_t>) return v.sb;
  else if constexpr (std::is_same_v<T, uint16_t>) return v.w;
  else if constexpr (std::is_same_v<T, int16_t>) return v.sw;
  else if constexpr (std::is_same_v<T, uint32_t>) return v.d;
  else if constexpr (std::is_same_v<T, int32_t>) return v.sd;
  else if constexpr (std::is_same_v<T, uint64_t>) return v.q;
  else if constexpr (std::is_same_v<T, int64_t>) return v.sq;
  else if constexpr (std::is_same_v<T, float>) return v.f;
  else return v.g;
}
template <typename T, unsigned N>
inline const T *Lanes(const Vec<N> &v) {
  return Lanes<T>(const_cast<Vec<N> &>(v));
}

// The width of the value an operand kind carries.
template <typename Op>
struct WidthOf {
  static constexpr unsigned value = sizeof(V<Op>);
};

template <unsigned N>
inline Vec<N> ReadV(Memory *&, Vn<Vec<N>> op) { return *op.val_ref; }
template <unsigned N>
inline Vec<N> ReadV(Memory *&, VnW<Vec<N>> op) { return *op.val_ref; }
template <unsigned N>
inline Vec<N> ReadV(Memory *&m, Mn<Vec<N>> op) {
  Vec<N> v;
  for (unsigned i = 0; i < N / 8; ++i) v.q[i] = ReadMem<uint64_t>(m, op.addr + 8 * i);
  return v;
}
template <unsigned N>
inline void WriteV(Memory *&, VnW<Vec<N>> op, const Vec<N> &v) { *op.val_ref = v; }
template <unsigned N>
inline void WriteV(Memory *&m, MnW<Vec<N>> op, const Vec<N> &v) {
  for (unsigned i = 0; i < N / 8; ++i) m = WriteMem<uint64_t>(m, op.addr + 8 * i, v.q[i]);
}

// The low 32 or 64 bits of a register or memory operand as a scalar.
template <typename T, typename Op>
inline T ReadLow(Memory *&m, Op op) {
  if constexpr (std::is_same_v<Op, Mn<V<Op>>> && !std::is_same_v<V<Op>, Vec64> && !std::is_same_v<V<Op>, Vec128>) {
    const auto raw = ReadMem<V<Op>>(m, op.addr);
    T v;
    __builtin_memcpy(&v, &raw, sizeof v);
    return v;
  } else if constexpr (std::is_same_v<Op, Rn<uint32_t>>) {
    const uint32_t raw = op.val;
    T v;
    __builtin_memcpy(&v, &raw, sizeof v);
    return v;
  } else {
    const auto vec = ReadV(m, op);
    T v;
    __builtin_memcpy(&v, &vec, sizeof v);
    return v;
  }
}

template <typename Op>
constexpr bool kIsMmx = std::is_same_v<Op, V64> || std::is_same_v<Op, V64W>;

// The x87 side of an MMX instruction: TOP = 0, all tags valid.
template <typename... Ops>
inline void MmxTransition(State &state) {
  if constexpr ((kIsMmx<Ops> || ...)) {
    state.fpu.sw = uint16_t(state.fpu.sw & ~0x3800u);
    state.fpu.tw = 0xFF;
  }
}

// ---- MXCSR ------------------------------------------------------------------------

enum : uint32_t {
  kIE = 0x1, kDE = 0x2, kZE = 0x4, kOE = 0x8, kUE = 0x10, kPE = 0x20,
  kDaz = 0x40, kUnderflowMask = 0x800, kFtz = 0x8000,
};
enum : uint32_t { kRoundNearest = 0, kRoundDown = 1, kRoundUp = 2, kRoundZero = 3 };

// IEEE formats by their C type.
template <typename F>
struct Fmt;
template <>
struct Fmt<float> {
  using Bits = uint32_t;
  static constexpr int kPrecision = 24, kEmin = -126, kEmax = 127;
};
template <>
struct Fmt<double> {
  using Bits = uint64_t;
  static constexpr int kPrecision = 53, kEmin = -1022, kEmax = 1023;
};

template <typename F>
inline typename Fmt<F>::Bits BitsOf(F v) {
  typename Fmt<F>::Bits b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}
template <typename F>
inline F FromBits(typename Fmt<F>::Bits b) {
  F v;
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

template <typename F>
constexpr typename Fmt<F>::Bits kSignBit = typename Fmt<F>::Bits(1) << (sizeof(F) * 8 - 1);
template <typename F>
constexpr typename Fmt<F>::Bits kQuietBit = typename Fmt<F>::Bits(1) << (Fmt<F>::kPrecision - 2);
template <typename F>
constexpr typename Fmt<F>::Bits kExpMask =
    ((typename Fmt<F>::Bits(1) << (sizeof(F) * 8 - Fmt<F>::kPrecision)) - 1) << (Fmt<F>::kPrecision - 1);
template <typename F>
constexpr typename Fmt<F>::Bits kFracMask = (typename Fmt<F>::Bits(1) << (Fmt<F>::kPrecision - 1)) - 1;

template <typename F>
inline bool IsNan(F v) { return (BitsOf(v) & ~kSignBit<F>) > kExpMask<F>; }
template <typename F>
inline bool IsSNan(F v) { return IsNan(v) && !(BitsOf(v) & kQuietBit<F>); }
template <typename F>
inline bool IsInf(F v) { return (BitsOf(v) & ~kSignBit<F>) == kExpMask<F>; }
template <typename F>
inline bool IsZero(F v) { return (BitsOf(v) & ~kSignBit<F>) == 0; }
template <typename F>
inline bool IsDenormal(F v) { return !(BitsOf(v) & kExpMask<F>) && (BitsOf(v) & kFracMask<F>); }
template <typename F>
inline bool IsNeg(F v) { return BitsOf(v) & kSignBit<F>; }
template <typename F>
inline F Quiet(F v) { return FromBits<F>(BitsOf(v) | kQuietBit<F>); }
// The CPU's default NaN, the "real indefinite".
template <typename F>
inline F DefaultNan() { return FromBits<F>(kSignBit<F> | kExpMask<F> | kQuietBit<F>); }
template <typename F>
inline F SignedZero(bool neg) { return FromBits<F>(neg ? kSignBit<F> : 0); }
template <typename F>
inline F SignedInf(bool neg) { return FromBits<F>((neg ? kSignBit<F> : 0) | kExpMask<F>); }

// Denormals-are-zero on one source operand.
template <typename F>
inline F Daz(F v, uint32_t mxcsr) {
  return (mxcsr & kDaz) && IsDenormal(v) ? SignedZero<F>(IsNeg(v)) : v;
}

// A finite nonzero value as sig * 2^(exp - 63), sig with bit 63 set. The arithmetic below
// works on these in integers, so it does not depend on the host's rounding mode (which
// follows the guest's x87 control word).
struct Unpacked {
  int exp;
  uint64_t sig;
};
template <typename F>
inline Unpacked Unpack(F v) {
  constexpr int P = Fmt<F>::kPrecision, kBias = Fmt<F>::kEmax;
  const auto b = BitsOf(v) & ~kSignBit<F>;
  const int field = int(b >> (P - 1));
  uint64_t m = uint64_t(b & kFracMask<F>);
  int exp = 1 - kBias;
  if (field != 0) {
    m |= uint64_t(1) << (P - 1);
    exp = field - kBias;
  }
  const int lz = __builtin_clzll(m);
  return {exp - (P - 1) - lz + 63, m << lz};
}

// Normalizes a nonzero integer significand: v * 2^(exp - 63 - shift_in) as Unpacked.
inline Unpacked Normalize(uint64_t v, int exp) {
  const int lz = __builtin_clzll(v);
  return {exp - lz, v << lz};
}

// 64 x 64 -> 128-bit product.
inline void Mul64(uint64_t a, uint64_t b, uint64_t &hi, uint64_t &lo) {
  const uint64_t al = uint32_t(a), ah = a >> 32, bl = uint32_t(b), bh = b >> 32;
  const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  lo = (mid << 32) | uint32_t(ll);
  hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// Rounds |exact| = sig * 2^(exp - 63) + sticky * epsilon (sig with bit 63 set; sticky: a
// nonzero part below sig's last bit) to format F under MXCSR, adding the exception flags
// to `flags`.
template <typename F>
inline F RoundExact(bool neg, int exp, uint64_t sig, bool sticky, uint32_t mxcsr, uint32_t &flags) {
  using Bits = typename Fmt<F>::Bits;
  constexpr int P = Fmt<F>::kPrecision, kEmin = Fmt<F>::kEmin, kEmax = Fmt<F>::kEmax;
  const uint32_t rc = (mxcsr >> 13) & 3;
  const bool away = (rc == kRoundUp && !neg) || (rc == kRoundDown && neg);
  // sig rounded at `shift` bits: the result in units of 2^(exp - 63 + shift).
  auto round_at = [&](int shift, bool &inexact) {
    uint64_t q, rem, half;
    if (shift > 64) {
      q = 0, rem = 1, half = 2;  // far below half
    } else if (shift == 64) {
      q = 0, rem = sig, half = uint64_t(1) << 63;
    } else {
      q = sig >> shift, rem = sig & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
    }
    inexact = rem != 0 || sticky;
    const bool above = rem > half || (rem == half && sticky), tie = rem == half && !sticky;
    const bool up = rc == kRoundNearest ? above || (tie && (q & 1)) : away && inexact;
    return q + (up ? 1 : 0);
  };
  bool inexact = false, tiny = false;
  uint64_t bits;  // the magnitude's encoding, before the overflow check
  if (exp > kEmax) {
    bits = ~uint64_t(0);
  } else if (exp >= kEmin) {
    bits = (uint64_t(exp - kEmin) << (P - 1)) + round_at(64 - P, inexact);
  } else {
    bits = round_at(64 - P + (kEmin - exp), inexact);
    // Tininess is detected after rounding: rounding to full precision at an unbounded
    // exponent must give less than the smallest normal.
    bool full_inexact = false;
    tiny = !(exp == kEmin - 1 && round_at(64 - P, full_inexact) == (uint64_t(1) << P));
  }
  constexpr uint64_t kInf = uint64_t(kEmax - kEmin + 2) << (P - 1);
  if (exp >= kEmin && bits >= kInf) {
    flags |= kOE | kPE;
    bits = rc == kRoundNearest || away ? kInf : kInf - 1;
  } else if (tiny && (mxcsr & kFtz) && (mxcsr & kUnderflowMask)) {
    flags |= kUE | kPE;
    bits = 0;
  } else if (inexact) {
    flags |= tiny ? kUE | kPE : kPE;
  }
  return FromBits<F>(Bits(bits) | (neg ? kSignBit<F> : 0));
}

template <typename F>
inline F RoundExact(bool neg, const Unpacked &u, bool sticky, uint32_t mxcsr, uint32_t &flags) {
  return RoundExact<F>(neg, u.exp, u.sig, sticky, mxcsr, flags);
}

enum class SseOp { kAdd, kSub, kMul, kDiv };

// |a| + |b| or |a| - |b| (|a| >= |b|) of two nonzero values, exactly enough to round.
inline Unpacked AddMagnitudes(const Unpacked &a, const Unpacked &b, bool subtract, bool &sticky, bool &zero) {
  const uint64_t x = a.sig >> 1;  // one bit of headroom; the low bits are zero
  uint64_t y = b.sig >> 1;
  const int d = a.exp - b.exp;
  sticky = false;
  if (d >= 63) {
    sticky = true;
    y = 0;
  } else if (d > 0) {
    sticky = (y & ((uint64_t(1) << d) - 1)) != 0;
    y >>= d;
  }
  const uint64_t r = subtract ? x - y - (sticky ? 1 : 0) : x + y;
  zero = r == 0 && !sticky;
  if (zero) return {0, 0};
  return Normalize(r, a.exp + 1);
}

// Whether the host's own arithmetic gives what MXCSR asks for: MXCSR rounds to nearest
// without FTZ and DAZ, and so does the host, whose rounding mode follows the x87 control
// word's rounding field.
inline bool HostRoundsLikeMxcsr(const State &state) {
  return (state.fpu.mxcsr & 0xE040u) == 0 && (state.fpu.cw & 0xC00u) == 0;
}

// A value far enough from zero, the denormals and the largest values that operations on
// such values have exactly representable residuals (and neither overflow nor underflow).
template <typename F>
inline bool Moderate(F v) {
  constexpr uint32_t P = Fmt<F>::kPrecision, kMaxField = 2 * Fmt<F>::kEmax + 1;
  constexpr uint32_t kLo = 2 * P, kHi = kMaxField - 2;
  const uint32_t field = uint32_t(BitsOf(v) >> (P - 1)) & kMaxField;
  return field - kLo <= kHi - kLo;
}

// The fast path of ADD/SUB/MUL/DIV: the host's result, inexact when the exact residual
// (two-sum, or a fused multiply-add) is not zero. False when it does not apply.
template <SseOp kOp, typename F>
inline bool FpArithOnHost(F a, F b, F &r, uint32_t &flags) {
  if (!Moderate(a) || !Moderate(b)) return false;
  F residual;
  if constexpr (kOp == SseOp::kAdd || kOp == SseOp::kSub) {
    if constexpr (kOp == SseOp::kSub) b = -b;
    r = a + b;
    const F bb = r - a;
    residual = (a - (r - bb)) + (b - bb);
  } else if constexpr (kOp == SseOp::kMul) {
    r = a * b;
    residual = __builtin_elementwise_fma(a, b, -r);
  } else {
    r = a / b;
    residual = __builtin_elementwise_fma(-r, b, a);
  }
  if (!Moderate(r)) return false;
  if (residual != 0) flags |= kPE;
  return true;
}

// One lane of ADD/SUB/MUL/DIV in format F, with MXCSR.
template <SseOp kOp, typename F>
inline F FpArith(F a, F b, uint32_t mxcsr, uint32_t &flags, bool host_rounds_alike) {
  if (F r; host_rounds_alike && FpArithOnHost<kOp>(a, b, r, flags)) return r;
  a = Daz(a, mxcsr);
  b = Daz(b, mxcsr);
  if (IsNan(a) || IsNan(b)) {
    if (IsSNan(a) || IsSNan(b)) flags |= kIE;
    return Quiet(IsNan(a) ? a : b);
  }
  if constexpr (kOp == SseOp::kSub) b = FromBits<F>(BitsOf(b) ^ kSignBit<F>);
  const bool na = IsNeg(a), nb = IsNeg(b);
  if constexpr (kOp == SseOp::kAdd || kOp == SseOp::kSub) {
    if (IsInf(a) && IsInf(b) && na != nb) {
      flags |= kIE;
      return DefaultNan<F>();
    }
    if (IsDenormal(a) || IsDenormal(b)) flags |= kDE;
    if (IsInf(a)) return a;
    if (IsInf(b)) return b;
    if (IsZero(a) && IsZero(b))  // the common sign, otherwise + (- when rounding down)
      return na == nb ? a : SignedZero<F>(((mxcsr >> 13) & 3) == kRoundDown);
    if (IsZero(a) || IsZero(b)) {
      const F x = IsZero(a) ? b : a;
      return RoundExact<F>(IsNeg(x), Unpack(x), false, mxcsr, flags);
    }
    Unpacked ua = Unpack(a), ub = Unpack(b);
    bool neg = na;
    if (ub.exp > ua.exp || (ub.exp == ua.exp && ub.sig > ua.sig)) {
      const Unpacked t = ua;
      ua = ub, ub = t;
      neg = nb;
    }
    bool sticky, zero;
    const Unpacked r = AddMagnitudes(ua, ub, na != nb, sticky, zero);
    if (zero) return SignedZero<F>(((mxcsr >> 13) & 3) == kRoundDown);
    return RoundExact<F>(neg, r, sticky, mxcsr, flags);
  } else {
    const bool neg = na != nb;
    if constexpr (kOp == SseOp::kMul) {
      if ((IsInf(a) && IsZero(b)) || (IsZero(a) && IsInf(b))) {
        flags |= kIE;
        return DefaultNan<F>();
      }
      if (IsDenormal(a) || IsDenormal(b)) flags |= kDE;
      if (IsInf(a) || IsInf(b)) return SignedInf<F>(neg);
      if (IsZero(a) || IsZero(b)) return SignedZero<F>(neg);
      const Unpacked ua = Unpack(a), ub = Unpack(b);
      uint64_t hi, lo;
      Mul64(ua.sig, ub.sig, hi, lo);
      // The product is hi:lo * 2^(ea + eb - 126); hi has bit 63 or 62 set.
      const bool carry = hi >> 63;
      const uint64_t sig = carry ? hi : (hi << 1) | (lo >> 63);
      const bool sticky = carry ? lo != 0 : (lo << 1) != 0;
      return RoundExact<F>(neg, ua.exp + ub.exp + (carry ? 1 : 0), sig, sticky, mxcsr, flags);
    } else {
      if ((IsInf(a) && IsInf(b)) || (IsZero(a) && IsZero(b))) {
        flags |= kIE;
        return DefaultNan<F>();
      }
      if (IsZero(b) && !IsInf(a)) {  // a finite dividend: the zero divide takes precedence
        flags |= kZE;
        return SignedInf<F>(neg);
      }
      if (IsDenormal(a) || IsDenormal(b)) flags |= kDE;
      if (IsInf(a)) return SignedInf<F>(neg);
      if (IsInf(b) || IsZero(a)) return SignedZero<F>(neg);
      const Unpacked ua = Unpack(a), ub = Unpack(b);
      // Long division of the 53-bit significands, 11 quotient bits per step: 56 bits.
      const uint64_t divisor = ub.sig >> 11;
      uint64_t r = ua.sig >> 11, q = r / divisor;
      r %= divisor;
      for (int i = 0; i < 5; ++i) {
        r <<= 11;
        q = (q << 11) | (r / divisor);
        r %= divisor;
      }
      // a / b = q * 2^(ea - eb - 55).
      return RoundExact<F>(neg, Normalize(q, ua.exp - ub.exp - 55 + 63), r != 0, mxcsr, flags);
    }
  }
}

template <typename F>
inline F FpSqrt(F a, uint32_t mxcsr, uint32_t &flags, bool host_rounds_alike) {
  if (host_rounds_alike && Moderate(a) && !IsNeg(a)) {
    const F r = __builtin_elementwise_sqrt(a);
    if (__builtin_elementwise_fma(-r, r, a) != 0) flags |= kPE;
    return r;
  }
  a = Daz(a, mxcsr);
  if (IsNan(a)) {
    if (IsSNan(a)) flags |= kIE;
    return Quiet(a);
  }
  if (IsZero(a)) return a;
  if (IsNeg(a)) {
    flags |= kIE;
    return DefaultNan<F>();
  }
  if (IsDenormal(a)) flags |= kDE;
  if (IsInf(a)) return a;
  // a = m * 2^(e - 52) with a 53-bit m; sqrt(m * 2^k) for an even e - 52 - k is a 56-bit
  // integer root r plus a remainder, found from the host's estimate and corrected.
  const Unpacked u = Unpack(a);
  const uint64_t m = u.sig >> 11;
  const int e = u.exp;
  const int k = ((e - 52) & 1) ? 59 : 60;
  const uint64_t xhi = m >> (64 - k), xlo = m << k;  // m * 2^k
  uint64_t r = uint64_t(__builtin_elementwise_sqrt(double(m) * double(uint64_t(1) << k)));
  auto square_above = [&](uint64_t v) {  // v * v > m * 2^k
    uint64_t hi, lo;
    Mul64(v, v, hi, lo);
    return hi > xhi || (hi == xhi && lo > xlo);
  };
  while (square_above(r)) --r;
  while (!square_above(r + 1)) ++r;
  uint64_t hi, lo;
  Mul64(r, r, hi, lo);
  const bool sticky = hi != xhi || lo != xlo;
  return RoundExact<F>(false, Normalize(r, (e - 52 - k) / 2 + 63), sticky, mxcsr, flags);
}

// MIN/MAX: the second operand unless the first is strictly less (greater); any NaN
// operand is invalid and yields the second operand.
template <bool kMax, typename F>
inline F FpMinMax(F a, F b, uint32_t mxcsr, uint32_t &flags) {
  a = Daz(a, mxcsr);
  b = Daz(b, mxcsr);
  if (IsNan(a) || IsNan(b)) {
    flags |= kIE;
    return b;
  }
  if (IsDenormal(a) || IsDenormal(b)) flags |= kDE;
  if constexpr (kMax) return a > b ? a : b;
  else return a < b ? a : b;
}

// CMPPS-style predicates (imm8 bits 0-2): EQ LT LE UNORD NEQ NLT NLE ORD.
template <typename F>
inline bool FpCompare(F a, F b, uint32_t predicate, uint32_t mxcsr, uint32_t &flags) {
  a = Daz(a, mxcsr);
  b = Daz(b, mxcsr);
  const bool unordered = IsNan(a) || IsNan(b);
  const uint32_t p = predicate & 7;
  const bool signaling = p == 1 || p == 2 || p == 5 || p == 6;
  if (IsSNan(a) || IsSNan(b) || (unordered && signaling)) flags |= kIE;
  else if (!unordered && (IsDenormal(a) || IsDenormal(b))) flags |= kDE;
  switch (p) {
    case 0: return !unordered && a == b;
    case 1: return !unordered && a < b;
    case 2: return !unordered && a <= b;
    case 3: return unordered;
    case 4: return unordered || a != b;
    case 5: return unordered || !(a < b);
    case 6: return unordered || !(a <= b);
    default: return !unordered;
  }
}

// A float or double to int32: rounded by MXCSR or truncated. Out of range and NaN give
// the integer indefinite 0x80000000 and IE.
template <bool kTruncate, typename F>
inline int32_t FpToInt32(F a, uint32_t mxcsr, uint32_t &flags) {
  a = Daz(a, mxcsr);
  if (IsNan(a) || IsInf(a)) {
    flags |= kIE;
    return INT32_MIN;
  }
  const double x = double(a);
  double r;
  if constexpr (kTruncate) {
    r = __builtin_elementwise_trunc(x);
  } else {
    switch ((mxcsr >> 13) & 3) {
      case kRoundNearest: r = __builtin_elementwise_roundeven(x); break;
      case kRoundDown: r = __builtin_elementwise_floor(x); break;
      case kRoundUp: r = __builtin_elementwise_ceil(x); break;
      default: r = __builtin_elementwise_trunc(x); break;
    }
  }
  if (!(r >= -2147483648.0 && r < 2147483648.0)) {
    flags |= kIE;
    return INT32_MIN;
  }
  if (r != x) flags |= kPE;
  return int32_t(r);
}

// Format conversions between float and double (and the exact int32 sources).
template <typename To, typename From>
inline To FpConvert(From a, uint32_t mxcsr, uint32_t &flags) {
  a = Daz(a, mxcsr);
  if (IsNan(a)) {
    if (IsSNan(a)) flags |= kIE;
    // Quieted, with the sign and the payload's top bits carried over.
    using FromBitsT = typename Fmt<From>::Bits;
    using ToBits = typename Fmt<To>::Bits;
    constexpr int kShift = Fmt<From>::kPrecision - Fmt<To>::kPrecision;
    const FromBitsT frac = BitsOf(a) & kFracMask<From>;
    const ToBits to_frac = kShift >= 0 ? ToBits(frac >> (kShift > 0 ? kShift : 0))
                                       : ToBits(ToBits(frac) << (kShift < 0 ? -kShift : 0));
    return FromBits<To>((IsNeg(a) ? kSignBit<To> : 0) | kExpMask<To> | kQuietBit<To> | to_frac);
  }
  if (IsDenormal(a)) flags |= kDE;
  if (IsInf(a)) return SignedInf<To>(IsNeg(a));
  if (IsZero(a)) return SignedZero<To>(IsNeg(a));
  return RoundExact<To>(IsNeg(a), Unpack(a), false, mxcsr, flags);
}

template <typename F>
inline F Int32ToFp(int32_t v, uint32_t mxcsr, uint32_t &flags) {
  if (v == 0) return F(0);
  const uint64_t magnitude = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
  return RoundExact<F>(v < 0, Normalize(magnitude, 63), false, mxcsr, flags);
}

}  // namespace
