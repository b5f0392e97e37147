// SSE and SSE2 floating-point semantics: packed and scalar arithmetic, compares,
// COMISS/UCOMISS and their double forms, and the conversions, all under MXCSR (rounding
// control, FTZ, DAZ) and setting its exception flags.
#pragma once

#include "sse_base.hpp"
#include "sse_int.hpp"

namespace {

// Lane counts: packed forms work on every lane of the register, scalar forms on lane 0
// (the destination's other lanes stay).
template <typename F, bool kScalar>
constexpr unsigned kFpLanes = kScalar ? 1 : 16 / sizeof(F);

template <typename F, SseOp kOp, bool kScalar, typename S>
DEF_SEM(FP_ARITH, V128W dst, S src) {
  Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadAny(memory, src);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  const bool host = HostRoundsLikeMxcsr(state);
  for (unsigned i = 0; i < kFpLanes<F, kScalar>; ++i)
    Lanes<F>(a)[i] = FpArith<kOp>(Lanes<F>(a)[i], Lanes<F>(b)[i], mxcsr, flags, host);
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, a);
  return memory;
}

template <typename F, bool kScalar, typename S>
DEF_SEM(FP_SQRT, V128W dst, S src) {
  Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadAny(memory, src);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  const bool host = HostRoundsLikeMxcsr(state);
  for (unsigned i = 0; i < kFpLanes<F, kScalar>; ++i) Lanes<F>(a)[i] = FpSqrt(Lanes<F>(b)[i], mxcsr, flags, host);
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, a);
  return memory;
}

template <typename F, bool kMax, bool kScalar, typename S>
DEF_SEM(FP_MINMAX, V128W dst, S src) {
  Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadAny(memory, src);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  for (unsigned i = 0; i < kFpLanes<F, kScalar>; ++i)
    Lanes<F>(a)[i] = FpMinMax<kMax>(Lanes<F>(a)[i], Lanes<F>(b)[i], mxcsr, flags);
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, a);
  return memory;
}

// RCPPS/RSQRTPS: the CPU's results are approximations (relative error at most
// 1.5 * 2^-12) from tables of the processor's own; these are the values rounded from the
// exact ones, within that bound. Denormal operands count as zero, tiny reciprocals are
// flushed to zero, and MXCSR is neither used nor changed.
template <bool kRsqrt>
inline float Approximate(float x) {
  if (IsNan(x)) return Quiet(x);
  if (IsZero(x) || IsDenormal(x)) return SignedInf<float>(IsNeg(x));
  if (kRsqrt && IsNeg(x)) return DefaultNan<float>();
  if (IsInf(x)) return SignedZero<float>(IsNeg(x));
  const double d = double(x);
  const float r = float(kRsqrt ? 1.0 / __builtin_elementwise_sqrt(d) : 1.0 / d);
  return IsDenormal(r) ? SignedZero<float>(IsNeg(r)) : r;
}

template <bool kRsqrt, bool kScalar, typename S>
DEF_SEM(FP_APPROX, V128W dst, S src) {
  Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadAny(memory, src);
  for (unsigned i = 0; i < kFpLanes<float, kScalar>; ++i) a.f[i] = Approximate<kRsqrt>(b.f[i]);
  WriteV(memory, dst, a);
  return memory;
}

// CMPPS/CMPSS/CMPPD/CMPSD: each lane all ones where the predicate holds.
template <typename F, bool kScalar, typename S>
DEF_SEM(FP_CMP, V128W dst, S src, I8 predicate) {
  using Bits = typename Fmt<F>::Bits;
  Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadAny(memory, src);
  const uint32_t p = Read(memory, predicate);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  for (unsigned i = 0; i < kFpLanes<F, kScalar>; ++i) {
    const bool holds = FpCompare(Lanes<F>(a)[i], Lanes<F>(b)[i], p, mxcsr, flags);
    Lanes<Bits>(a)[i] = holds ? ~Bits(0) : Bits(0);
  }
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, a);
  return memory;
}

// COMISS/UCOMISS/COMISD/UCOMISD: ZF PF CF from the compare (all set when unordered), OF
// SF AF cleared. COMI* are invalid on any NaN, UCOMI* on signaling NaNs only.
template <typename F, bool kSignaling, typename S>
DEF_SEM(FP_COMI, V128 lhs, S rhs) {
  const uint32_t mxcsr = state.fpu.mxcsr;
  const F a = Daz(Lanes<F>(ReadV(memory, lhs))[0], mxcsr);
  const F b = Daz(Lanes<F>(ReadAny(memory, rhs))[0], mxcsr);
  const bool unordered = IsNan(a) || IsNan(b);
  uint32_t flags = 0;
  if (IsSNan(a) || IsSNan(b) || (kSignaling && unordered)) flags |= kIE;
  else if (!unordered && (IsDenormal(a) || IsDenormal(b))) flags |= kDE;
  state.fpu.mxcsr = mxcsr | flags;
  state.flags.zf = unordered || a == b;
  state.flags.pf = unordered;
  state.flags.cf = unordered || a < b;
  state.flags.of = 0;
  state.flags.sf = 0;
  state.flags.af = 0;
  return memory;
}

// ---- conversions ---------------------------------------------------------------------

// One lane conversion From -> To under MXCSR.
template <typename From, typename To, bool kTruncate = false>
inline To ConvertLane(From v, uint32_t mxcsr, uint32_t &flags) {
  if constexpr (std::is_same_v<To, int32_t>) return FpToInt32<kTruncate>(v, mxcsr, flags);
  else if constexpr (std::is_same_v<From, int32_t>) return Int32ToFp<To>(v, mxcsr, flags);
  else return FpConvert<To>(v, mxcsr, flags);
}

// Converts `kLanes` lanes of the source into the destination's low lanes; the rest of the
// destination is zeroed (kZeroRest) or stays.
template <typename From, typename To, unsigned kLanes, bool kZeroRest, bool kTruncate, typename D, typename S>
DEF_SEM(CVT, D dst, S src) {
  constexpr unsigned N = sizeof(V<D>);
  const Vec128 s = ReadAny(memory, src);
  Vec<N> d;
  if constexpr (kZeroRest) d = Vec<N>{};
  else d = ReadV(memory, dst);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  for (unsigned i = 0; i < kLanes; ++i)
    Lanes<To>(d)[i] = ConvertLane<From, To, kTruncate>(Lanes<From>(s)[i], mxcsr, flags);
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, d);
  MmxTransition<D, S>(state);
  return memory;
}

// CVTSI2SS/CVTSI2SD: a general register or memory doubleword into lane 0.
template <typename To, typename S>
DEF_SEM(CVTSI2, V128W dst, S src) {
  Vec128 d = ReadV(memory, dst);
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  Lanes<To>(d)[0] = Int32ToFp<To>(int32_t(Read(memory, src)), mxcsr, flags);
  state.fpu.mxcsr = mxcsr | flags;
  WriteV(memory, dst, d);
  return memory;
}

// CVTSS2SI/CVTSD2SI and the truncating forms: lane 0 into a general register.
template <typename From, bool kTruncate, typename S>
DEF_SEM(CVT2SI, R32W dst, S src) {
  const From v = Lanes<From>(ReadAny(memory, src))[0];
  const uint32_t mxcsr = state.fpu.mxcsr;
  uint32_t flags = 0;
  Write(memory, dst, uint32_t(FpToInt32<kTruncate>(v, mxcsr, flags)));
  state.fpu.mxcsr = mxcsr | flags;
  return memory;
}

}  // namespace

// Every packed and scalar single and double form of one operation: SEM<F, extra
// template arguments, scalar?, source kind>.
#define ISEL_FP_ALL(NAME, SUFFIX, SEM, ...)                                                    \
  ISEL(NAME##PS_V128W_V128##SUFFIX, SEM<float, __VA_OPT__(__VA_ARGS__, ) false, V128>)         \
  ISEL(NAME##PS_V128W_M128##SUFFIX, SEM<float, __VA_OPT__(__VA_ARGS__, ) false, MV128>)        \
  ISEL(NAME##SS_V128W_V128##SUFFIX, SEM<float, __VA_OPT__(__VA_ARGS__, ) true, V128>)          \
  ISEL(NAME##SS_V128W_M32##SUFFIX, SEM<float, __VA_OPT__(__VA_ARGS__, ) true, M32>)            \
  ISEL(NAME##PD_V128W_V128##SUFFIX, SEM<double, __VA_OPT__(__VA_ARGS__, ) false, V128>)        \
  ISEL(NAME##PD_V128W_M128##SUFFIX, SEM<double, __VA_OPT__(__VA_ARGS__, ) false, MV128>)       \
  ISEL(NAME##SD_V128W_V128##SUFFIX, SEM<double, __VA_OPT__(__VA_ARGS__, ) true, V128>)         \
  ISEL(NAME##SD_V128W_M64##SUFFIX, SEM<double, __VA_OPT__(__VA_ARGS__, ) true, M64>)
ISEL_FP_ALL(ADD, , FP_ARITH, SseOp::kAdd)
ISEL_FP_ALL(SUB, , FP_ARITH, SseOp::kSub)
ISEL_FP_ALL(MUL, , FP_ARITH, SseOp::kMul)
ISEL_FP_ALL(DIV, , FP_ARITH, SseOp::kDiv)
ISEL_FP_ALL(MIN, , FP_MINMAX, false)
ISEL_FP_ALL(MAX, , FP_MINMAX, true)
ISEL_FP_ALL(SQRT, , FP_SQRT)
ISEL_FP_ALL(CMP, _I8, FP_CMP)

ISEL(RCPPS_V128W_V128, FP_APPROX<false, false, V128>)
ISEL(RCPPS_V128W_M128, FP_APPROX<false, false, MV128>)
ISEL(RCPSS_V128W_V128, FP_APPROX<false, true, V128>)
ISEL(RCPSS_V128W_M32, FP_APPROX<false, true, M32>)
ISEL(RSQRTPS_V128W_V128, FP_APPROX<true, false, V128>)
ISEL(RSQRTPS_V128W_M128, FP_APPROX<true, false, MV128>)
ISEL(RSQRTSS_V128W_V128, FP_APPROX<true, true, V128>)
ISEL(RSQRTSS_V128W_M32, FP_APPROX<true, true, M32>)

ISEL(COMISS_V128_V128, FP_COMI<float, true, V128>)
ISEL(COMISS_V128_M32, FP_COMI<float, true, M32>)
ISEL(UCOMISS_V128_V128, FP_COMI<float, false, V128>)
ISEL(UCOMISS_V128_M32, FP_COMI<float, false, M32>)
ISEL(COMISD_V128_V128, FP_COMI<double, true, V128>)
ISEL(COMISD_V128_M64, FP_COMI<double, true, M64>)
ISEL(UCOMISD_V128_V128, FP_COMI<double, false, V128>)
ISEL(UCOMISD_V128_M64, FP_COMI<double, false, M64>)

ISEL(CVTSI2SS_V128W_R32, CVTSI2<float, R32>)
ISEL(CVTSI2SS_V128W_M32, CVTSI2<float, M32>)
ISEL(CVTSI2SD_V128W_R32, CVTSI2<double, R32>)
ISEL(CVTSI2SD_V128W_M32, CVTSI2<double, M32>)
ISEL(CVTSS2SI_R32W_V128, CVT2SI<float, false, V128>)
ISEL(CVTSS2SI_R32W_M32, CVT2SI<float, false, M32>)
ISEL(CVTTSS2SI_R32W_V128, CVT2SI<float, true, V128>)
ISEL(CVTTSS2SI_R32W_M32, CVT2SI<float, true, M32>)
ISEL(CVTSD2SI_R32W_V128, CVT2SI<double, false, V128>)
ISEL(CVTSD2SI_R32W_M64, CVT2SI<double, false, M64>)
ISEL(CVTTSD2SI_R32W_V128, CVT2SI<double, true, V128>)
ISEL(CVTTSD2SI_R32W_M64, CVT2SI<double, true, M64>)

// CVT<from, to, lanes, zero the rest, truncate, destination, source>.
ISEL(CVTSS2SD_V128W_V128, CVT<float, double, 1, false, false, V128W, V128>)
ISEL(CVTSS2SD_V128W_M32, CVT<float, double, 1, false, false, V128W, M32>)
ISEL(CVTSD2SS_V128W_V128, CVT<double, float, 1, false, false, V128W, V128>)
ISEL(CVTSD2SS_V128W_M64, CVT<double, float, 1, false, false, V128W, M64>)
ISEL(CVTPS2PD_V128W_V128, CVT<float, double, 2, true, false, V128W, V128>)
ISEL(CVTPS2PD_V128W_M64, CVT<float, double, 2, true, false, V128W, M64>)
ISEL(CVTPD2PS_V128W_V128, CVT<double, float, 2, true, false, V128W, V128>)
ISEL(CVTPD2PS_V128W_M128, CVT<double, float, 2, true, false, V128W, MV128>)
ISEL(CVTDQ2PS_V128W_V128, CVT<int32_t, float, 4, true, false, V128W, V128>)
ISEL(CVTDQ2PS_V128W_M128, CVT<int32_t, float, 4, true, false, V128W, MV128>)
ISEL(CVTPS2DQ_V128W_V128, CVT<float, int32_t, 4, true, false, V128W, V128>)
ISEL(CVTPS2DQ_V128W_M128, CVT<float, int32_t, 4, true, false, V128W, MV128>)
ISEL(CVTTPS2DQ_V128W_V128, CVT<float, int32_t, 4, true, true, V128W, V128>)
ISEL(CVTTPS2DQ_V128W_M128, CVT<float, int32_t, 4, true, true, V128W, MV128>)
ISEL(CVTDQ2PD_V128W_V128, CVT<int32_t, double, 2, true, false, V128W, V128>)
ISEL(CVTDQ2PD_V128W_M64, CVT<int32_t, double, 2, true, false, V128W, M64>)
ISEL(CVTPD2DQ_V128W_V128, CVT<double, int32_t, 2, true, false, V128W, V128>)
ISEL(CVTPD2DQ_V128W_M128, CVT<double, int32_t, 2, true, false, V128W, MV128>)
ISEL(CVTTPD2DQ_V128W_V128, CVT<double, int32_t, 2, true, true, V128W, V128>)
ISEL(CVTTPD2DQ_V128W_M128, CVT<double, int32_t, 2, true, true, V128W, MV128>)
// The MMX conversions; a memory source leaves the x87 state alone.
ISEL(CVTPI2PS_V128W_V64, CVT<int32_t, float, 2, false, false, V128W, V64>)
ISEL(CVTPI2PS_V128W_M64, CVT<int32_t, float, 2, false, false, V128W, M64>)
ISEL(CVTPS2PI_V64W_V128, CVT<float, int32_t, 2, true, false, V64W, V128>)
ISEL(CVTPS2PI_V64W_M64, CVT<float, int32_t, 2, true, false, V64W, M64>)
ISEL(CVTTPS2PI_V64W_V128, CVT<float, int32_t, 2, true, true, V64W, V128>)
ISEL(CVTTPS2PI_V64W_M64, CVT<float, int32_t, 2, true, true, V64W, M64>)
ISEL(CVTPI2PD_V128W_V64, CVT<int32_t, double, 2, true, false, V128W, V64>)
ISEL(CVTPI2PD_V128W_M64, CVT<int32_t, double, 2, true, false, V128W, M64>)
ISEL(CVTPD2PI_V64W_V128, CVT<double, int32_t, 2, true, false, V64W, V128>)
ISEL(CVTPD2PI_V64W_M128, CVT<double, int32_t, 2, true, false, V64W, MV128>)
ISEL(CVTTPD2PI_V64W_V128, CVT<double, int32_t, 2, true, true, V64W, V128>)
ISEL(CVTTPD2PI_V64W_M128, CVT<double, int32_t, 2, true, true, V64W, MV128>)
