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

// A finite nonzero double as M * 2^(E - 52) with M normalized to 53 bits.
struct Parts {
  int exp;
  uint64_t sig;
};
inline Parts Decompose(double x) {
  const uint64_t b = BitsOf(x) & ~kSignBit<double>;
  const int field = int(b >> 52);
  if (field == 0) {
    const int shift = __builtin_clzll(b) - 11;
    return {-1022 - shift, b << shift};
  }
  return {field - 1023, (b & kFracMask<double>) | (uint64_t(1) << 52)};
}
// |x| scaled into [1, 2), with the exponent taken out.
inline double Mantissa(const Parts &p) { return FromBits<double>((uint64_t(1023) << 52) | (p.sig & kFracMask<double>)); }

// Rounds |exact| = sig * 2^(exp - 52) + tail * epsilon (tail: the sign of what lies below
// sig's last bit, 0 when nothing does) to format F under MXCSR, adding the exception
// flags to `flags`.
template <typename F>
inline F RoundExact(bool neg, int exp, uint64_t sig, int tail, uint32_t mxcsr, uint32_t &flags) {
  using Bits = typename Fmt<F>::Bits;
  constexpr int P = Fmt<F>::kPrecision, kEmin = Fmt<F>::kEmin, kEmax = Fmt<F>::kEmax;
  const uint32_t rc = (mxcsr >> 13) & 3;
  const bool away = (rc == kRoundUp && !neg) || (rc == kRoundDown && neg);
  // Rounds sig at `shift` bits: the result in units of 2^(exp - 52 + shift), and whether
  // it was inexact.
  auto round_at = [&](int shift, bool &inexact) {
    if (shift > 60) shift = 60;
    uint64_t q = sig >> shift;
    const uint64_t rem = sig & ((uint64_t(1) << shift) - 1);
    int above;  // -1 below half, 0 exactly half, 1 above half (of the discarded part)
    if (rem == 0 && tail < 0) {
      q -= 1;
      above = 1;
      inexact = true;
    } else {
      inexact = rem != 0 || tail != 0;
      if (shift == 0) {
        above = -1;
      } else {
        const uint64_t half = uint64_t(1) << (shift - 1);
        above = rem > half ? 1 : rem < half ? -1 : tail > 0 ? 1 : tail < 0 ? -1 : 0;
      }
    }
    bool up;
    if (rc == kRoundNearest) up = above > 0 || (above == 0 && (q & 1));
    else up = away && inexact;
    return q + (up ? 1 : 0);
  };
  bool inexact = false;
  uint64_t bits;  // the magnitude's encoding, before the overflow check
  const bool tiny_before = exp < kEmin;
  bool tiny = false;
  if (exp > kEmax) {
    bits = ~uint64_t(0);
  } else if (!tiny_before) {
    const uint64_t q = round_at(53 - P, inexact);
    bits = (uint64_t(exp - kEmin) << (P - 1)) + q;
  } else {
    bits = round_at(53 - P + (kEmin - exp), inexact);
    // Tininess is detected after rounding: what rounding to full precision at an
    // unbounded exponent gives must lie below the smallest normal.
    bool full_inexact = false;
    const uint64_t full = round_at(53 - P, full_inexact);
    tiny = !(exp == kEmin - 1 && full == (uint64_t(1) << P));
  }
  constexpr uint64_t kInf = uint64_t(kEmax - kEmin + 2) << (P - 1);
  if (!tiny_before && bits >= kInf) {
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

// Rounds a double plus the sign of a tail below its last bit (relative to its magnitude).
template <typename F>
inline F RoundDouble(double x, int tail, uint32_t mxcsr, uint32_t &flags) {
  if (IsZero(x)) return F(x);
  const Parts p = Decompose(x);
  return RoundExact<F>(IsNeg(x), p.exp, p.sig, tail, mxcsr, flags);
}

// The sign of a residual as a tail: +1 when it adds to the magnitude of `of`.
inline int TailSign(double residual, bool of_neg) {
  if (residual == 0) return 0;
  return (residual < 0) == of_neg ? 1 : -1;
}

enum class SseOp { kAdd, kSub, kMul, kDiv };

// One lane of ADD/SUB/MUL/DIV in format F, with MXCSR.
template <SseOp kOp, typename F>
inline F FpArith(F a, F b, uint32_t mxcsr, uint32_t &flags) {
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
    const double x = double(a), y = double(b);
    double s = x + y;
    if (s == 0) {
      // An exact zero: the common sign of two zeros, otherwise + (- when rounding down).
      if (IsZero(a) && IsZero(b) && na == nb) return a;
      return SignedZero<F>(((mxcsr >> 13) & 3) == kRoundDown);
    }
    if (IsInf(s)) {  // only doubles overflow here; halving them is exact then
      const double hx = x * 0.5, hy = y * 0.5, hs = hx + hy;
      const double bb = hs - hx, err = (hx - (hs - bb)) + (hy - bb);
      const Parts p = Decompose(hs);
      return RoundExact<F>(hs < 0, p.exp + 1, p.sig, TailSign(err, hs < 0), mxcsr, flags);
    }
    const double bb = s - x, err = (x - (s - bb)) + (y - bb);
    return RoundDouble<F>(s, TailSign(err, s < 0), mxcsr, flags);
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
      const Parts pa = Decompose(double(a)), pb = Decompose(double(b));
      const double ma = Mantissa(pa), mb = Mantissa(pb);
      const double m = ma * mb;
      const double err = __builtin_elementwise_fma(ma, mb, -m);
      const Parts pm = Decompose(m);
      return RoundExact<F>(neg, pm.exp + pa.exp + pb.exp, pm.sig, TailSign(err, false), mxcsr, flags);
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
      const Parts pa = Decompose(double(a)), pb = Decompose(double(b));
      const double ma = Mantissa(pa), mb = Mantissa(pb);
      const double q = ma / mb;
      const double residual = __builtin_elementwise_fma(-q, mb, ma);
      const Parts pq = Decompose(q);
      return RoundExact<F>(neg, pq.exp + pa.exp - pb.exp, pq.sig, TailSign(residual, false), mxcsr, flags);
    }
  }
}

template <typename F>
inline F FpSqrt(F a, uint32_t mxcsr, uint32_t &flags) {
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
  const Parts p = Decompose(double(a));
  double m = Mantissa(p);
  int exp = p.exp;
  if (exp & 1) {
    m *= 2;
    exp -= 1;
  }
  const double r = __builtin_elementwise_sqrt(m);
  const double residual = __builtin_elementwise_fma(-r, r, m);
  const Parts pr = Decompose(r);
  return RoundExact<F>(false, pr.exp + exp / 2, pr.sig, TailSign(residual, false), mxcsr, flags);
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
  if (IsInf(a) || IsZero(a)) return To(a);
  return RoundDouble<To>(double(a), 0, mxcsr, flags);
}

template <typename F>
inline F Int32ToFp(int32_t v, uint32_t mxcsr, uint32_t &flags) {
  return RoundDouble<F>(double(v), 0, mxcsr, flags);
}

}  // namespace
