/*
 * Draws random operands, flags and x87 state, weighted towards boundary values. All randomness
 * comes from the caller's Rng, so an added, removed or reordered draw changes the values that
 * follow it for a given seed. write_operand stores a drawn double in an operand's memory format,
 * and for integers and control words makes its own draw.
 */
#include "vl/differential/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "vl/oracle/oracle.hpp"

namespace vl::differential {

uint32_t interesting_u32(Rng& rng) {
  static const uint32_t edges[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                   0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                   0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x0000000F, 0x000000F0};
  switch (rng() % 4) {
    case 0: return edges[rng() % std::size(edges)];
    case 1: return rng() & 0xFF;
    default: return static_cast<uint32_t>(rng());
  }
}

// Needs bits from 1 to 64: zero would divide by zero and shift by 64.
int64_t random_integer(Rng& rng, unsigned bits) {
  uint64_t raw;
  if (rng() & 1) {
    raw = interesting_u32(rng);
    if (bits > 32) raw = raw << 32 | interesting_u32(rng);
  } else {
    const uint64_t wide = uint64_t{rng()} << 32 | rng();
    // The first shift keeps the top bits; the second drops a random number of them, so small
    // magnitudes come up as often as large ones.
    raw = (wide >> (64 - bits)) >> (rng() % bits);
    if (rng() & 1) raw = 0 - raw;
  }
  const unsigned unused = 64 - bits;
  // Sign-extends from the requested width: for 16 bits, 0x8000 becomes -32768.
  return static_cast<int64_t>(raw << unused) >> unused;
}

double random_double(Rng& rng, const ValueRange& range) {
  std::uniform_real_distribution<double> uniform(0, 1);
  const double lo = range.lo, hi = range.hi;
  if (range.specials) {
    switch (rng() % 24) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return 0.0;
      case 4: return -0.0;
      case 5: return std::round(lo + (hi - lo) * uniform(rng));
      case 6: return std::round(2 * (lo + (hi - lo) * uniform(rng))) / 2;
      case 7:
        // Multiples of 2^-1074, the smallest positive double; 0 can come up too.
        if (range.subnormals) return std::ldexp(double(rng() % 1000), -1074);
        break;
      default: break;
    }
  }
  // Over a wide range on both sides of zero, a uniform draw would almost never be small, so the
  // exponent is drawn uniformly instead.
  if (range.tiny > 0 && lo < 0 && hi > 0 && hi / range.tiny > 1e3) {
    const double bottom = std::log2(range.tiny), top = std::log2(hi);
    const double magnitude = std::exp2(bottom + (top - bottom) * uniform(rng));
    return (rng() & 1) ? magnitude : -magnitude;
  }
  return lo + (hi - lo) * uniform(rng);
}

uint16_t random_control_word(Rng& rng, bool any_rounding, bool any_precision) {
  const unsigned rounding = any_rounding ? rng() % 4 : 0;
  // A field of 2 selects 53-bit precision, 0 selects 24-bit. With both arguments false the word is
  // 0x027F: round to nearest, all exceptions masked.
  const unsigned precision = any_precision && (rng() & 1) ? 0 : 2;  // 24 or 64 bits
  return static_cast<uint16_t>(0x7F | precision << 8 | rounding << 10);
}

void random_flags(State& state, Rng& rng) {
  auto& f = state.flags;
  f.cf = rng() & 1, f.pf = rng() & 1, f.af = rng() & 1, f.zf = rng() & 1;
  f.sf = rng() & 1, f.of = rng() & 1, f.df = rng() & 1;
}

void random_x87_status(State& state, Rng& rng) {
  // Only TOP, bits 11 to 13, is set in sw; the condition codes are kept apart in state.x87.
  state.fpu.sw = static_cast<uint16_t>((rng() % 8) << 11);
  auto& x = state.x87;
  x.c0 = rng() & 1, x.c1 = rng() & 1, x.c2 = rng() & 1, x.c3 = rng() & 1;
}

// Shares byte offset 6 with slot(), so the two must change together. The index is used as given,
// without adding TOP.
void set_slot(State& state, int i, double value) { std::memcpy(state.st[i].bytes + 6, &value, 8); }

double slot(const State& state, int i) {
  double value;
  std::memcpy(&value, state.st[i].bytes + 6, 8);
  return value;
}

namespace {

template <class T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

void write_operand(uint8_t* at, Operand kind, double value, Rng& rng) {
  switch (kind) {
    case Operand::kNone: break;
    case Operand::kF32:
      // Converting a finite double beyond the float range is undefined, hence the clamp;
      // infinities and NaN pass through.
      put(at, static_cast<float>(std::isfinite(value) ? std::clamp(value, -3e38, 3e38) : value));
      break;
    case Operand::kF64: put(at, value); break;
    case Operand::kF80: {
      const oracle::Fp80 x = oracle::to_fp80(value);
      uint64_t significand = x.significand;
      // A double fills 53 of the 64 significand bits. Random low 11 bits give values no double can
      // hold; zero, infinity and NaN are left alone, as extra bits would change their class.
      if (std::isfinite(value) && value != 0) significand |= rng() & 0x7FF;
      put(at, significand);
      put(at + 8, x.sign_exponent);
      break;
    }
    case Operand::kI16: put(at, static_cast<int16_t>(random_integer(rng, 16))); break;
    case Operand::kI32: put(at, static_cast<int32_t>(random_integer(rng, 32))); break;
    case Operand::kI64: put(at, random_integer(rng, 64)); break;
    case Operand::kControlWord: put(at, random_control_word(rng, true, true)); break;
  }
}

}  // namespace vl::differential
