// Shifts and rotates with the x86 count rules: the count is masked to 5 bits, a zero
// count changes nothing, OF is defined only for a count of 1.
#pragma once

#include "base.hpp"

namespace {

// Implements shifts and rotates as small operation structs whose Run returns the result and sets
// the flags. SHIFT reads the operands, masks the count, calls Run and writes the result, so Run
// can rely on a count from 1 to 31. The shifts set SF, ZF and PF through SetResultFlags, while the
// rotates change only CF and OF. SHIFTD handles the two-register shifts on its own. The macros at
// the end bind these to operand sizes and count kinds.
struct ShlOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    const uint64_t wide = uint64_t(a) << c;
    const T r = T(wide);
    state.flags.cf = (wide >> kBits<T>) & 1;
    state.flags.of = c == 1 ? uint8_t(SignOf(r) ^ state.flags.cf) : Undefined();
    state.flags.af = Undefined();
    SetResultFlags(state, r);
    return r;
  }
};

// Works on the value zero-extended to 32 bits, so a byte or word shifted by more than its width
// gives 0. Byte 0x81 shifted by 1 gives 0x40 with CF = 1, and OF = 1 from the old top bit.
struct ShrOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    const T r = T(uint32_t(a) >> c);
    // The last bit shifted out is bit c - 1 of the source, which is why a count of 0 must not get
    // here.
    state.flags.cf = (uint32_t(a) >> (c - 1)) & 1;
    state.flags.of = c == 1 ? uint8_t(SignOf(a)) : Undefined();
    state.flags.af = Undefined();
    SetResultFlags(state, r);
    return r;
  }
};

// The source is sign-extended to 32 bits first, so counts beyond a narrow operand's width fill
// both result and CF with the sign. Byte 0x81 (-127) shifted by 1 gives 0xC0 (-64) with CF = 1. OF
// is 0 for a count of 1 because the sign cannot change.
struct SarOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    const int32_t sa = Signed(a);
    const T r = T(sa >> c);
    state.flags.cf = (sa >> (c - 1)) & 1;
    state.flags.of = c == 1 ? 0 : Undefined();
    state.flags.af = Undefined();
    SetResultFlags(state, r);
    return r;
  }
};

struct RolOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    // For bytes and words the masked count can still be a multiple of the width. Rotating a byte
    // by 8 gives n = 0 and keeps the value, but CF is still loaded from the result.
    const unsigned n = c % kBits<T>;
    const T r = n ? T((a << n) | (a >> (kBits<T> - n))) : a;
    state.flags.cf = r & 1;
    state.flags.of = c == 1 ? uint8_t(SignOf(r) ^ (r & 1)) : Undefined();
    return r;
  }
};

struct RorOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    const unsigned n = c % kBits<T>;
    const T r = n ? T((a >> n) | (a << (kBits<T> - n))) : a;
    state.flags.cf = SignOf(r);
    // For a count of 1, OF is the XOR of the result's two top bits: byte 0x81 becomes 0xC0, so CF
    // = 1 and OF = 0.
    state.flags.of = c == 1 ? uint8_t(SignOf(r) ^ ((r >> (kBits<T> - 2)) & 1)) : Undefined();
    return r;
  }
};

// Rotates through carry work on the (bits + 1)-wide value CF:dst.
struct RclOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    constexpr unsigned kW = kBits<T> + 1;
    // The cycle is one longer than the operand because CF takes part: a byte rotated by 9 returns
    // to its start, CF included.
    const unsigned n = c % kW;
    const uint64_t mask = (uint64_t(1) << kW) - 1;
    const uint64_t v = (uint64_t(state.flags.cf & 1) << kBits<T>) | a;
    // Even 33 bits shifted left by 31 fit in 64. Byte 0x80 with CF = 0 rotated by 1 turns v =
    // 0x080 into 0x100: the result is 0, CF = 1 and OF = 1.
    const uint64_t r = n ? ((v << n) | (v >> (kW - n))) & mask : v;
    const T res = T(r);
    state.flags.cf = (r >> kBits<T>) & 1;
    state.flags.of = c == 1 ? uint8_t(SignOf(res) ^ state.flags.cf) : Undefined();
    return res;
  }
};

struct RcrOp {
  template <typename T>
  static T Run(State &state, T a, unsigned c) {
    constexpr unsigned kW = kBits<T> + 1;
    const unsigned n = c % kW;
    const uint64_t mask = (uint64_t(1) << kW) - 1;
    const uint8_t cf = state.flags.cf & 1;
    const uint64_t v = (uint64_t(cf) << kBits<T>) | a;
    const uint64_t r = n ? ((v >> n) | (v << (kW - n))) & mask : v;
    // Must use the old carry, hence the copy in cf. After a rotation by 1 that carry is the new
    // top bit and the old top bit sits just below it, so this is again the XOR of the result's two
    // top bits.
    state.flags.of = c == 1 ? uint8_t(SignOf(a) ^ cf) : Undefined();
    state.flags.cf = (r >> kBits<T>) & 1;
    return T(r);
  }
};

// Common driver for the seven operations. The early return for a zero count keeps all flags and
// spares Run a shift by c - 1 with c = 0.
template <typename Op, typename D, typename S1, typename S2>
DEF_SEM(SHIFT, D dst, S1 src1, S2 count) {
  using T = V<D>;
  const T a = Read(memory, src1);
  const unsigned c = unsigned(Read(memory, count)) & 31;
  if (c == 0) return memory;  // also for a memory destination: nothing is written
  Write(memory, dst, Op::template Run<T>(state, a, c));
  return memory;
}

// Double-precision shifts; the result for a 16-bit operand and a count above 16 is
// undefined, computed here as the 32-bit shift of dst:src.
template <bool kLeft, typename D, typename S1, typename S2, typename S3>
DEF_SEM(SHIFTD, D dst, S1 src1, S2 src2, S3 count) {
  using T = V<D>;
  const T a = Read(memory, src1);
  const T b = Read(memory, src2);
  const unsigned c = unsigned(Read(memory, count)) & 31;
  // Besides keeping flags and destination, this keeps 32 - c below 32 in the branch for 32-bit
  // operands, where a full-width shift would be undefined.
  if (c == 0) return memory;
  T r;
  if constexpr (sizeof(T) == 4) {
    if (kLeft) {
      r = T((a << c) | (b >> (32 - c)));
      state.flags.cf = (a >> (32 - c)) & 1;
    } else {
      r = T((a >> c) | (b << (32 - c)));
      state.flags.cf = (a >> (c - 1)) & 1;
    }
  } else {
    if (kLeft) {
      // Lays out dst:src:src in 48 bits, so counts above 16 go on into a second copy of src. With
      // a = 0x1234 and b = 0xABCD, a count of 4 gives 0x234A with CF = 1, and a count of 20 gives
      // 0xBCDA.
      const uint64_t w = (uint64_t(a) << 32) | (uint64_t(b) << 16) | b;
      r = T((w << c) >> 32);
      state.flags.cf = ((w << (c - 1)) >> 47) & 1;
    } else {
      // The mirror image, with dst at the bottom: the same values and a count of 4 give 0xD123,
      // and CF is bit 3 of dst, here 0.
      const uint64_t w = (uint64_t(b) << 32) | (uint64_t(b) << 16) | a;
      r = T(w >> c);
      state.flags.cf = (w >> (c - 1)) & 1;
    }
  }
  // For a count of 1, OF tells whether the sign of the destination changed.
  state.flags.of = c == 1 ? uint8_t(SignOf(r) ^ SignOf(a)) : Undefined();
  state.flags.af = Undefined();
  SetResultFlags(state, r);
  Write(memory, dst, r);
  return memory;
}

}  // namespace

// The count is an 8-bit register or immediate whatever the operand size N.
#define ISEL_SHIFT_N(NAME, OP, N)                                          \
  ISEL(NAME##_R##N##W_R##N##_R8, SHIFT<OP, R##N##W, R##N, R8>)             \
  ISEL(NAME##_R##N##W_R##N##_I8, SHIFT<OP, R##N##W, R##N, I8>)             \
  ISEL(NAME##_M##N##W_M##N##_R8, SHIFT<OP, M##N##W, M##N, R8>)             \
  ISEL(NAME##_M##N##W_M##N##_I8, SHIFT<OP, M##N##W, M##N, I8>)
#define ISEL_SHIFT(NAME, OP) ISEL_SHIFT_N(NAME, OP, 8) ISEL_SHIFT_N(NAME, OP, 16) ISEL_SHIFT_N(NAME, OP, 32)

ISEL_SHIFT(SHL, ShlOp)
ISEL_SHIFT(SHR, ShrOp)
ISEL_SHIFT(SAR, SarOp)
ISEL_SHIFT(ROL, RolOp)
ISEL_SHIFT(ROR, RorOp)
ISEL_SHIFT(RCL, RclOp)
ISEL_SHIFT(RCR, RcrOp)

#define ISEL_SHIFTD_N(NAME, LEFT, N)                                                          \
  ISEL(NAME##_R##N##W_R##N##_R##N##_R8, SHIFTD<LEFT, R##N##W, R##N, R##N, R8>)                \
  ISEL(NAME##_R##N##W_R##N##_R##N##_I8, SHIFTD<LEFT, R##N##W, R##N, R##N, I8>)                \
  ISEL(NAME##_M##N##W_M##N##_R##N##_R8, SHIFTD<LEFT, M##N##W, M##N, R##N, R8>)                \
  ISEL(NAME##_M##N##W_M##N##_R##N##_I8, SHIFTD<LEFT, M##N##W, M##N, R##N, I8>)
ISEL_SHIFTD_N(SHLD, true, 16)
ISEL_SHIFTD_N(SHLD, true, 32)
ISEL_SHIFTD_N(SHRD, false, 16)
ISEL_SHIFTD_N(SHRD, false, 32)
