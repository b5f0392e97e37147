// MMX and SSE2 integer semantics, the vector moves, logic and shuffles, and the MXCSR,
// EMMS, fence and prefetch instructions. Every packed form exists for the MMX registers
// (8 bytes) and the XMM registers (16 bytes) where the CPU has both.
#pragma once

#include "sse_base.hpp"

namespace {

// Any operand's value zero-extended to 16 bytes, and any operand written from the low
// bytes of a 16-byte value.
template <typename Op>
inline Vec128 ReadAny(Memory *&m, Op op) {
  Vec128 r{};
  if constexpr (std::is_same_v<V<Op>, Vec64> || std::is_same_v<V<Op>, Vec128>) {
    const auto v = ReadV(m, op);
    __builtin_memcpy(&r, &v, sizeof v);
  } else {
    const V<Op> v = Read(m, op);
    __builtin_memcpy(&r, &v, sizeof v);
  }
  return r;
}

template <typename Op>
inline void WriteAny(Memory *&m, Op op, const Vec128 &v) {
  if constexpr (std::is_same_v<V<Op>, Vec64> || std::is_same_v<V<Op>, Vec128>) {
    V<Op> out;
    __builtin_memcpy(&out, &v, sizeof out);
    WriteV(m, op, out);
  } else {
    V<Op> out;
    __builtin_memcpy(&out, &v, sizeof out);
    Write(m, op, out);
  }
}

// The source of a packed operation as a vector of the destination's width (a narrower
// memory source, as the MMX unpacks read, fills the low bytes).
template <unsigned N, typename Op>
inline Vec<N> ReadSrc(Memory *&m, Op op) {
  const Vec128 v = ReadAny(m, op);
  Vec<N> r;
  __builtin_memcpy(&r, &v, N);
  return r;
}

// ---- lane-wise integer operations ---------------------------------------------------

template <typename T>
inline T Saturate(int32_t v) {
  constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return T(v < lo ? lo : v > hi ? hi : v);
}

#define VL_LANE_OP(NAME, EXPR)          \
  struct NAME {                         \
    template <typename T>               \
    static T Op(T a, T b) {             \
      return T(EXPR);                   \
    }                                   \
  };
VL_LANE_OP(OpAdd, a + b)
VL_LANE_OP(OpSub, a - b)
VL_LANE_OP(OpAddSat, Saturate<T>(int32_t(a) + int32_t(b)))
VL_LANE_OP(OpSubSat, Saturate<T>(int32_t(a) - int32_t(b)))
VL_LANE_OP(OpMulLow, uint32_t(int32_t(a) * int32_t(b)))
VL_LANE_OP(OpMulHigh, (int32_t(a) * int32_t(b)) >> 16)
VL_LANE_OP(OpMulHighU, (uint32_t(a) * uint32_t(b)) >> 16)
VL_LANE_OP(OpCmpEq, a == b ? ~T(0) : T(0))
VL_LANE_OP(OpCmpGt, a > b ? ~T(0) : T(0))
VL_LANE_OP(OpAvg, (uint32_t(a) + uint32_t(b) + 1) >> 1)
VL_LANE_OP(OpMax, a > b ? a : b)
VL_LANE_OP(OpMin, a < b ? a : b)
VL_LANE_OP(OpAnd, a & b)
VL_LANE_OP(OpAndNot, ~a & b)
VL_LANE_OP(OpOr, a | b)
VL_LANE_OP(OpXor, a ^ b)
#undef VL_LANE_OP

template <typename T, typename LaneOp>
struct Lanewise {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    Vec<N> r;
    for (unsigned i = 0; i < N / sizeof(T); ++i) Lanes<T>(r)[i] = LaneOp::Op(Lanes<T>(a)[i], Lanes<T>(b)[i]);
    return r;
  }
};

// PMULUDQ: the low doublewords of each quadword, multiplied to a quadword.
struct OpMulUdq {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    Vec<N> r;
    for (unsigned i = 0; i < N / 8; ++i) r.q[i] = uint64_t(a.d[2 * i]) * b.d[2 * i];
    return r;
  }
};

// PMADDWD: pairs of signed word products summed into doublewords (wrapping at 2^32).
struct OpMaddWd {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    Vec<N> r;
    for (unsigned i = 0; i < N / 4; ++i)
      r.d[i] = uint32_t(int32_t(a.sw[2 * i]) * b.sw[2 * i]) + uint32_t(int32_t(a.sw[2 * i + 1]) * b.sw[2 * i + 1]);
    return r;
  }
};

// PSADBW: the sum of absolute byte differences of each quadword, in its low word.
struct OpSadBw {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    Vec<N> r;
    for (unsigned g = 0; g < N / 8; ++g) {
      uint32_t sum = 0;
      for (unsigned i = 0; i < 8; ++i) {
        const int d = int(a.b[8 * g + i]) - int(b.b[8 * g + i]);
        sum += uint32_t(d < 0 ? -d : d);
      }
      r.q[g] = sum;
    }
    return r;
  }
};

// PACKSS/PACKUS: the destination's lanes, then the source's, saturated to half width.
template <typename From, typename To>
struct OpPack {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    constexpr unsigned n = N / sizeof(From);
    Vec<N> r;
    for (unsigned i = 0; i < n; ++i) {
      Lanes<To>(r)[i] = Saturate<To>(Lanes<From>(a)[i]);
      Lanes<To>(r)[n + i] = Saturate<To>(Lanes<From>(b)[i]);
    }
    return r;
  }
};

// PUNPCKL/PUNPCKH: the low (high) halves' lanes interleaved, destination first.
template <typename T, bool kHigh>
struct OpUnpack {
  template <unsigned N>
  static Vec<N> Run(const Vec<N> &a, const Vec<N> &b) {
    constexpr unsigned n = N / sizeof(T) / 2;
    constexpr unsigned base = kHigh ? n : 0;
    Vec<N> r;
    for (unsigned i = 0; i < n; ++i) {
      Lanes<T>(r)[2 * i] = Lanes<T>(a)[base + i];
      Lanes<T>(r)[2 * i + 1] = Lanes<T>(b)[base + i];
    }
    return r;
  }
};

// SHUFPS and SHUFPD with their immediate.
template <typename T>
struct OpShuffleFp {
  static Vec128 Run(const Vec128 &a, const Vec128 &b, uint32_t imm) {
    Vec128 r;
    if constexpr (sizeof(T) == 4) {
      r.d[0] = a.d[imm & 3];
      r.d[1] = a.d[(imm >> 2) & 3];
      r.d[2] = b.d[(imm >> 4) & 3];
      r.d[3] = b.d[(imm >> 6) & 3];
    } else {
      r.q[0] = a.q[imm & 1];
      r.q[1] = b.q[(imm >> 1) & 1];
    }
    return r;
  }
};

template <typename Op, typename D, typename S>
DEF_SEM(PBINARY, D dst, S src) {
  constexpr unsigned N = sizeof(V<D>);
  const Vec<N> a = ReadV(memory, dst);
  const Vec<N> b = ReadSrc<N>(memory, src);
  WriteV(memory, dst, Op::template Run<N>(a, b));
  MmxTransition<D, S>(state);
  return memory;
}

template <typename Op, typename D, typename S>
DEF_SEM(SHUFFLE_FP, D dst, S src, I8 imm) {
  const Vec128 a = ReadV(memory, dst);
  const Vec128 b = ReadSrc<16>(memory, src);
  WriteV(memory, dst, Op::Run(a, b, Read(memory, imm)));
  return memory;
}

// Shifts of every lane by the low quadword of a vector operand or by an immediate;
// counts beyond the lane width give 0 (logical) or the sign (arithmetic).
template <typename T, bool kLeft, bool kArith, typename D, typename S>
DEF_SEM(PSHIFT, D dst, S src) {
  constexpr unsigned N = sizeof(V<D>);
  uint64_t count;
  if constexpr (std::is_same_v<S, I8>) count = Read(memory, src);
  else count = ReadSrc<N>(memory, src).q[0];
  Vec<N> v = ReadV(memory, dst);
  constexpr unsigned bits = sizeof(T) * 8;
  for (unsigned i = 0; i < N / sizeof(T); ++i) {
    T &lane = Lanes<T>(v)[i];
    if constexpr (kArith) {
      using S2 = std::make_signed_t<T>;
      lane = T(S2(lane) >> (count >= bits ? bits - 1 : unsigned(count)));
    } else if (count >= bits) {
      lane = 0;
    } else {
      lane = kLeft ? T(lane << count) : T(lane >> count);
    }
  }
  WriteV(memory, dst, v);
  MmxTransition<D, S>(state);
  return memory;
}

// PSLLDQ/PSRLDQ: the whole register shifted by whole bytes.
template <bool kLeft>
DEF_SEM(PSHIFT_BYTES, V128W dst, I8 imm) {
  const Vec128 v = ReadV(memory, dst);
  const unsigned count = Read(memory, imm);
  Vec128 r{};
  for (unsigned i = 0; i < 16; ++i) {
    const int from = kLeft ? int(i) - int(count) : int(i) + int(count);
    r.b[i] = from >= 0 && from < 16 ? v.b[from] : 0;
  }
  WriteV(memory, dst, r);
  return memory;
}

// PSHUFD (doublewords), PSHUFW/PSHUFLW (the low four words), PSHUFHW (the high four).
template <typename T, unsigned kFirst, typename D, typename S>
DEF_SEM(PSHUF, D dst, S src, I8 imm) {
  constexpr unsigned N = sizeof(V<D>);
  const Vec<N> v = ReadSrc<N>(memory, src);
  const uint32_t order = Read(memory, imm);
  Vec<N> r = v;
  for (unsigned i = 0; i < 4; ++i) Lanes<T>(r)[kFirst + i] = Lanes<T>(v)[kFirst + ((order >> (2 * i)) & 3)];
  WriteV(memory, dst, r);
  MmxTransition<D, S>(state);
  return memory;
}

// The sign bits of the lanes of type T as a bit mask in a general register.
template <typename T, typename S>
DEF_SEM(MOVMSK, R32W dst, S src) {
  constexpr unsigned N = sizeof(V<S>);
  const Vec<N> v = ReadV(memory, src);
  uint32_t mask = 0;
  for (unsigned i = 0; i < N / sizeof(T); ++i) mask |= uint32_t(Lanes<T>(v)[i] >> (sizeof(T) * 8 - 1)) << i;
  Write(memory, dst, mask);
  MmxTransition<S>(state);
  return memory;
}

template <typename S>
DEF_SEM(PEXTRW, R32W dst, S src, I8 imm) {
  constexpr unsigned N = sizeof(V<S>);
  const Vec<N> v = ReadV(memory, src);
  Write(memory, dst, uint32_t(v.w[Read(memory, imm) & (N / 2 - 1)]));
  MmxTransition<S>(state);
  return memory;
}

template <typename D, typename S>
DEF_SEM(PINSRW, D dst, S src, I8 imm) {
  constexpr unsigned N = sizeof(V<D>);
  Vec<N> v = ReadV(memory, dst);
  v.w[Read(memory, imm) & (N / 2 - 1)] = uint16_t(Read(memory, src));
  WriteV(memory, dst, v);
  MmxTransition<D>(state);
  return memory;
}

// ---- moves ---------------------------------------------------------------------------

// The destination takes the source's value, zero-extended or truncated to its width
// (MOVD, MOVQ, the full-register moves, MOVSS/MOVSD from and to memory, MOVQ2DQ...).
template <typename D, typename S>
DEF_SEM(VMOV, D dst, S src) {
  WriteAny(memory, dst, ReadAny(memory, src));
  MmxTransition<D, S>(state);
  return memory;
}

// The destination register takes the source's low K bytes, zero-extended (MOVQ between
// XMM registers).
template <unsigned K, typename S>
DEF_SEM(VMOV_ZX, V128W dst, S src) {
  const Vec128 s = ReadAny(memory, src);
  Vec128 v{};
  __builtin_memcpy(&v, &s, K);
  WriteV(memory, dst, v);
  return memory;
}

// The low K bytes of the destination register take the source's low K bytes; the rest
// stays (MOVSS/MOVSD between registers, MOVLPS/MOVLPD loads).
template <unsigned K, typename S>
DEF_SEM(VMOV_LOW, V128W dst, S src) {
  Vec128 v = ReadV(memory, dst);
  const Vec128 s = ReadAny(memory, src);
  __builtin_memcpy(&v, &s, K);
  WriteV(memory, dst, v);
  return memory;
}

// One quadword of the destination takes one quadword of the source; a memory operand is
// the single quadword 0 (MOVHPS/MOVHPD, MOVLHPS, MOVHLPS).
template <unsigned kTo, unsigned kFrom, typename D, typename S>
DEF_SEM(VMOV_QWORD, D dst, S src) {
  const Vec128 s = ReadAny(memory, src);
  if constexpr (std::is_same_v<D, V128W>) {
    Vec128 v = ReadV(memory, dst);
    v.q[kTo] = s.q[kFrom];
    WriteV(memory, dst, v);
  } else {
    Write(memory, dst, s.q[kFrom]);
  }
  return memory;
}

// The bytes of the data register whose mask byte has its top bit set go to DS:EDI + their
// index, one byte store each, so that no other byte of guest memory is read or written
// (MASKMOVQ, MASKMOVDQU). `segment_base` is the base of the destination's segment.
template <typename S>
DEF_SEM(MASKMOV, S data, S mask, I32 segment_base) {
  const auto d = ReadV(memory, data);
  const auto k = ReadV(memory, mask);
  const uint32_t at = segment_base.val + EDI;
  for (unsigned i = 0; i < sizeof d; ++i)
    if (k.b[i] & 0x80) memory = WriteMem<uint8_t>(memory, at + i, d.b[i]);
  MmxTransition<S>(state);
  return memory;
}

// ---- control -------------------------------------------------------------------------

DEF_SEM(LDMXCSR, M32 src) {
  state.fpu.mxcsr = Read(memory, src);
  return memory;
}

DEF_SEM(STMXCSR, M32W dst) {
  Write(memory, dst, state.fpu.mxcsr);
  return memory;
}

// EMMS: every x87 tag empty (and TOP 0, as after any MMX instruction).
DEF_SEM(EMMS) {
  state.fpu.sw = uint16_t(state.fpu.sw & ~0x3800u);
  state.fpu.tw = 0;
  return memory;
}

DEF_SEM(SFENCE) { return __remill_barrier_store_store(memory); }
DEF_SEM(LFENCE) { return __remill_barrier_load_load(memory); }
DEF_SEM(MFENCE) { return __remill_barrier_store_load(memory); }
DEF_SEM(VNOP) { return memory; }

}  // namespace

// Packed binary forms: MMX and XMM registers, register and memory sources.
#define ISEL_PBIN_X(NAME, ...)                           \
  ISEL(NAME##_V128W_V128, PBINARY<__VA_ARGS__, V128W, V128>) \
  ISEL(NAME##_V128W_M128, PBINARY<__VA_ARGS__, V128W, MV128>)
#define ISEL_PBIN(NAME, ...)                                 \
  ISEL(NAME##_V64W_V64, PBINARY<__VA_ARGS__, V64W, V64>)     \
  ISEL(NAME##_V64W_M64, PBINARY<__VA_ARGS__, V64W, MV64>)    \
  ISEL_PBIN_X(NAME, __VA_ARGS__)
#define ISEL_PLANE(NAME, T, OP) ISEL_PBIN(NAME, Lanewise<T, OP>)

ISEL_PLANE(PADDB, uint8_t, OpAdd)
ISEL_PLANE(PADDW, uint16_t, OpAdd)
ISEL_PLANE(PADDD, uint32_t, OpAdd)
ISEL_PLANE(PADDQ, uint64_t, OpAdd)
ISEL_PLANE(PADDSB, int8_t, OpAddSat)
ISEL_PLANE(PADDSW, int16_t, OpAddSat)
ISEL_PLANE(PADDUSB, uint8_t, OpAddSat)
ISEL_PLANE(PADDUSW, uint16_t, OpAddSat)
ISEL_PLANE(PSUBB, uint8_t, OpSub)
ISEL_PLANE(PSUBW, uint16_t, OpSub)
ISEL_PLANE(PSUBD, uint32_t, OpSub)
ISEL_PLANE(PSUBQ, uint64_t, OpSub)
ISEL_PLANE(PSUBSB, int8_t, OpSubSat)
ISEL_PLANE(PSUBSW, int16_t, OpSubSat)
ISEL_PLANE(PSUBUSB, uint8_t, OpSubSat)
ISEL_PLANE(PSUBUSW, uint16_t, OpSubSat)
ISEL_PLANE(PMULLW, int16_t, OpMulLow)
ISEL_PLANE(PMULHW, int16_t, OpMulHigh)
ISEL_PLANE(PMULHUW, uint16_t, OpMulHighU)
ISEL_PBIN(PMULUDQ, OpMulUdq)
ISEL_PBIN(PMADDWD, OpMaddWd)
ISEL_PLANE(PAND, uint64_t, OpAnd)
ISEL_PLANE(PANDN, uint64_t, OpAndNot)
ISEL_PLANE(POR, uint64_t, OpOr)
ISEL_PLANE(PXOR, uint64_t, OpXor)
ISEL_PLANE(PCMPEQB, uint8_t, OpCmpEq)
ISEL_PLANE(PCMPEQW, uint16_t, OpCmpEq)
ISEL_PLANE(PCMPEQD, uint32_t, OpCmpEq)
ISEL_PLANE(PCMPGTB, int8_t, OpCmpGt)
ISEL_PLANE(PCMPGTW, int16_t, OpCmpGt)
ISEL_PLANE(PCMPGTD, int32_t, OpCmpGt)
ISEL_PLANE(PAVGB, uint8_t, OpAvg)
ISEL_PLANE(PAVGW, uint16_t, OpAvg)
ISEL_PLANE(PMAXSW, int16_t, OpMax)
ISEL_PLANE(PMAXUB, uint8_t, OpMax)
ISEL_PLANE(PMINSW, int16_t, OpMin)
ISEL_PLANE(PMINUB, uint8_t, OpMin)
ISEL_PBIN(PSADBW, OpSadBw)
ISEL_PBIN(PACKSSWB, OpPack<int16_t, int8_t>)
ISEL_PBIN(PACKSSDW, OpPack<int32_t, int16_t>)
ISEL_PBIN(PACKUSWB, OpPack<int16_t, uint8_t>)
// The MMX unpacks of the low halves read 32 bits of memory.
#define ISEL_UNPACK_LOW(NAME, T)                                                            \
  ISEL(NAME##_V64W_V64, PBINARY<OpUnpack<T, false>, V64W, V64>)                             \
  ISEL(NAME##_V64W_M32, PBINARY<OpUnpack<T, false>, V64W, M32>)                             \
  ISEL_PBIN_X(NAME, OpUnpack<T, false>)
ISEL_UNPACK_LOW(PUNPCKLBW, uint8_t)
ISEL_UNPACK_LOW(PUNPCKLWD, uint16_t)
ISEL_UNPACK_LOW(PUNPCKLDQ, uint32_t)
ISEL_PBIN(PUNPCKHBW, OpUnpack<uint8_t, true>)
ISEL_PBIN(PUNPCKHWD, OpUnpack<uint16_t, true>)
ISEL_PBIN(PUNPCKHDQ, OpUnpack<uint32_t, true>)
ISEL_PBIN_X(PUNPCKLQDQ, OpUnpack<uint64_t, false>)
ISEL_PBIN_X(PUNPCKHQDQ, OpUnpack<uint64_t, true>)

// The floating-point logic and unpacks are the integer ones on XMM registers.
ISEL_PBIN_X(ANDPS, Lanewise<uint64_t, OpAnd>)
ISEL_PBIN_X(ANDPD, Lanewise<uint64_t, OpAnd>)
ISEL_PBIN_X(ANDNPS, Lanewise<uint64_t, OpAndNot>)
ISEL_PBIN_X(ANDNPD, Lanewise<uint64_t, OpAndNot>)
ISEL_PBIN_X(ORPS, Lanewise<uint64_t, OpOr>)
ISEL_PBIN_X(ORPD, Lanewise<uint64_t, OpOr>)
ISEL_PBIN_X(XORPS, Lanewise<uint64_t, OpXor>)
ISEL_PBIN_X(XORPD, Lanewise<uint64_t, OpXor>)
ISEL_PBIN_X(UNPCKLPS, OpUnpack<uint32_t, false>)
ISEL_PBIN_X(UNPCKHPS, OpUnpack<uint32_t, true>)
ISEL_PBIN_X(UNPCKLPD, OpUnpack<uint64_t, false>)
ISEL_PBIN_X(UNPCKHPD, OpUnpack<uint64_t, true>)
ISEL(SHUFPS_V128W_V128_I8, SHUFFLE_FP<OpShuffleFp<float>, V128W, V128>)
ISEL(SHUFPS_V128W_M128_I8, SHUFFLE_FP<OpShuffleFp<float>, V128W, MV128>)
ISEL(SHUFPD_V128W_V128_I8, SHUFFLE_FP<OpShuffleFp<double>, V128W, V128>)
ISEL(SHUFPD_V128W_M128_I8, SHUFFLE_FP<OpShuffleFp<double>, V128W, MV128>)

#define ISEL_PSHIFT_X(NAME, T, LEFT, ARITH)                                \
  ISEL(NAME##_V128W_V128, PSHIFT<T, LEFT, ARITH, V128W, V128>)           \
  ISEL(NAME##_V128W_M128, PSHIFT<T, LEFT, ARITH, V128W, MV128>)          \
  ISEL(NAME##_V128W_I8, PSHIFT<T, LEFT, ARITH, V128W, I8>)
#define ISEL_PSHIFT(NAME, T, LEFT, ARITH)                                  \
  ISEL(NAME##_V64W_V64, PSHIFT<T, LEFT, ARITH, V64W, V64>)               \
  ISEL(NAME##_V64W_M64, PSHIFT<T, LEFT, ARITH, V64W, MV64>)              \
  ISEL(NAME##_V64W_I8, PSHIFT<T, LEFT, ARITH, V64W, I8>)                 \
  ISEL_PSHIFT_X(NAME, T, LEFT, ARITH)
ISEL_PSHIFT(PSLLW, uint16_t, true, false)
ISEL_PSHIFT(PSLLD, uint32_t, true, false)
ISEL_PSHIFT(PSLLQ, uint64_t, true, false)
ISEL_PSHIFT(PSRLW, uint16_t, false, false)
ISEL_PSHIFT(PSRLD, uint32_t, false, false)
ISEL_PSHIFT(PSRLQ, uint64_t, false, false)
ISEL_PSHIFT(PSRAW, uint16_t, false, true)
ISEL_PSHIFT(PSRAD, uint32_t, false, true)
ISEL(PSLLDQ_V128W_I8, PSHIFT_BYTES<true>)
ISEL(PSRLDQ_V128W_I8, PSHIFT_BYTES<false>)

ISEL(PSHUFW_V64W_V64_I8, PSHUF<uint16_t, 0, V64W, V64>)
ISEL(PSHUFW_V64W_M64_I8, PSHUF<uint16_t, 0, V64W, MV64>)
ISEL(PSHUFD_V128W_V128_I8, PSHUF<uint32_t, 0, V128W, V128>)
ISEL(PSHUFD_V128W_M128_I8, PSHUF<uint32_t, 0, V128W, MV128>)
ISEL(PSHUFLW_V128W_V128_I8, PSHUF<uint16_t, 0, V128W, V128>)
ISEL(PSHUFLW_V128W_M128_I8, PSHUF<uint16_t, 0, V128W, MV128>)
ISEL(PSHUFHW_V128W_V128_I8, PSHUF<uint16_t, 4, V128W, V128>)
ISEL(PSHUFHW_V128W_M128_I8, PSHUF<uint16_t, 4, V128W, MV128>)

ISEL(PMOVMSKB_R32W_V64, MOVMSK<uint8_t, V64>)
ISEL(PMOVMSKB_R32W_V128, MOVMSK<uint8_t, V128>)
ISEL(MOVMSKPS_R32W_V128, MOVMSK<uint32_t, V128>)
ISEL(MOVMSKPD_R32W_V128, MOVMSK<uint64_t, V128>)
ISEL(PEXTRW_R32W_V64_I8, PEXTRW<V64>)
ISEL(PEXTRW_R32W_V128_I8, PEXTRW<V128>)
ISEL(PINSRW_V64W_R32_I8, PINSRW<V64W, R32>)
ISEL(PINSRW_V64W_M16_I8, PINSRW<V64W, M16>)
ISEL(PINSRW_V128W_R32_I8, PINSRW<V128W, R32>)
ISEL(PINSRW_V128W_M16_I8, PINSRW<V128W, M16>)

// MOVD and MOVQ in every direction.
ISEL(MOVD_V64W_R32, VMOV<V64W, R32>)
ISEL(MOVD_V64W_M32, VMOV<V64W, M32>)
ISEL(MOVD_R32W_V64, VMOV<R32W, V64>)
ISEL(MOVD_M32W_V64, VMOV<M32W, V64>)
ISEL(MOVD_V128W_R32, VMOV<V128W, R32>)
ISEL(MOVD_V128W_M32, VMOV<V128W, M32>)
ISEL(MOVD_R32W_V128, VMOV<R32W, V128>)
ISEL(MOVD_M32W_V128, VMOV<M32W, V128>)
ISEL(MOVQ_V64W_V64, VMOV<V64W, V64>)
ISEL(MOVQ_V64W_M64, VMOV<V64W, M64>)
ISEL(MOVQ_M64W_V64, VMOV<M64W, V64>)
ISEL(MOVQ_V128W_V128, VMOV_ZX<8, V128>)
ISEL(MOVQ_V128W_M64, VMOV<V128W, M64>)
ISEL(MOVQ_M64W_V128, VMOV<M64W, V128>)
ISEL(MOVNTQ_M64W_V64, VMOV<M64W, V64>)
ISEL(MOVNTI_M32W_R32, VMOV<M32W, R32>)
ISEL(MOVQ2DQ_V128W_V64, VMOV<V128W, V64>)
ISEL(MOVDQ2Q_V64W_V128, VMOV<V64W, V128>)

// The full-register moves.
#define ISEL_MOV128(NAME)                                            \
  ISEL(NAME##_V128W_V128, VMOV<V128W, V128>)                       \
  ISEL(NAME##_V128W_M128, VMOV<V128W, MV128>)                      \
  ISEL(NAME##_M128W_V128, VMOV<MV128W, V128>)
ISEL_MOV128(MOVDQA)
ISEL_MOV128(MOVDQU)
ISEL_MOV128(MOVAPS)
ISEL_MOV128(MOVUPS)
ISEL_MOV128(MOVAPD)
ISEL_MOV128(MOVUPD)
ISEL(MOVNTPS_M128W_V128, VMOV<MV128W, V128>)
ISEL(MOVNTPD_M128W_V128, VMOV<MV128W, V128>)
ISEL(MOVNTDQ_M128W_V128, VMOV<MV128W, V128>)

ISEL(MOVSS_V128W_V128, VMOV_LOW<4, V128>)
ISEL(MOVSS_V128W_M32, VMOV<V128W, M32>)
ISEL(MOVSS_M32W_V128, VMOV<M32W, V128>)
ISEL(MOVSD_V128W_V128, VMOV_LOW<8, V128>)
ISEL(MOVSD_V128W_M64, VMOV<V128W, M64>)
ISEL(MOVSD_M64W_V128, VMOV<M64W, V128>)
ISEL(MOVLPS_V128W_M64, VMOV_LOW<8, M64>)
ISEL(MOVLPS_M64W_V128, VMOV<M64W, V128>)
ISEL(MOVLPD_V128W_M64, VMOV_LOW<8, M64>)
ISEL(MOVLPD_M64W_V128, VMOV<M64W, V128>)
ISEL(MOVHPS_V128W_M64, VMOV_QWORD<1, 0, V128W, M64>)
ISEL(MOVHPS_M64W_V128, VMOV_QWORD<0, 1, M64W, V128>)
ISEL(MOVHPD_V128W_M64, VMOV_QWORD<1, 0, V128W, M64>)
ISEL(MOVHPD_M64W_V128, VMOV_QWORD<0, 1, M64W, V128>)
ISEL(MOVLHPS_V128W_V128, VMOV_QWORD<1, 0, V128W, V128>)
ISEL(MOVHLPS_V128W_V128, VMOV_QWORD<0, 1, V128W, V128>)
ISEL(MASKMOVQ_V64_V64_I32, MASKMOV<V64>)
ISEL(MASKMOVDQU_V128_V128_I32, MASKMOV<V128>)

ISEL(LDMXCSR_M32, LDMXCSR)
ISEL(STMXCSR_M32W, STMXCSR)
ISEL(EMMS, EMMS)
ISEL(SFENCE, SFENCE)
ISEL(LFENCE, LFENCE)
ISEL(MFENCE, MFENCE)
ISEL(PAUSE, VNOP)
ISEL(PREFETCHNTA, VNOP)
ISEL(PREFETCHT0, VNOP)
ISEL(PREFETCHT1, VNOP)
ISEL(PREFETCHT2, VNOP)
