// Random values and starting states for the differential tests, which run the same
// instruction bytes on the real CPU and through our own code: integers rich in range
// edges, doubles rich in the special values, x87 control and status words, memory operands.
#pragma once

#include <cstdint>
#include <random>

#include "vl/x86_state.hpp"

namespace vl::differential {

using Rng = std::mt19937;

// A 32-bit value: a quarter from the edges of the 8-, 16- and 32-bit ranges, a quarter
// bytes, the rest uniform.
uint32_t interesting_u32(Rng& rng);

// A `bits`-wide integer (at most 64), sign-extended: half of them interesting_u32 values,
// half of them of a random magnitude.
int64_t random_integer(Rng& rng, unsigned bits);

// Where random doubles come from.
struct ValueRange {
  double lo = -1e6, hi = 1e6;
  // With tiny > 0 a range that spans zero and reaches above 1000 times tiny gives a sign and
  // a magnitude log-uniform from tiny to hi; otherwise values are uniform over the range.
  double tiny = 0x1p-20;
  bool specials = true;     // NaN, infinities, signed zeros, integers and halves now and then
  bool subnormals = false;  // and, among those, subnormal doubles
};
double random_double(Rng& rng, const ValueRange& range);

// An x87 control word with every exception masked: to nearest with 64-bit precision,
// unless any rounding (all four modes) or any precision (24 bits half of the time) is asked.
uint16_t random_control_word(Rng& rng, bool any_rounding, bool any_precision);

// Random CF PF AF ZF SF OF and DF.
void random_flags(State& state, Rng& rng);
// A random TOP and C0-C3.
void random_x87_status(State& state, Rng& rng);

// An x87 slot of the state: a double at byte 6.
void set_slot(State& state, int i, double value);
double slot(const State& state, int i);

// The memory operand of a form: a float kind holds `value` (an m32 clamped to the float
// range, an m80 with low significand bits a double does not hold), an integer kind a
// random_integer, a control word a random_control_word with any rounding and precision.
enum class Operand { kNone, kF32, kF64, kF80, kI16, kI32, kI64, kControlWord };
void write_operand(uint8_t* at, Operand kind, double value, Rng& rng);

}  // namespace vl::differential
