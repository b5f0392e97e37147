// The 80-bit lowering, executed: the generated conversion helpers against this
// machine's x87 long double, precision control, and the integer-indefinite rule.
#include "vl/recomp/f80_lowering.hpp"
#include "vl/testkit/jit.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vl::recomp {
namespace {

using testkit::Jit;

// The member order matters: to_bits stores eight bytes at offset 0 and two at offset 8 straight
// into this struct.
struct F80 {
  uint64_t mantissa;
  uint16_t top;  // sign and exponent
};

// Gives Jit a prepare step that runs the lowering and turns each reported error into a test
// failure, so a test cannot pass on a module that was lowered only in part.
std::function<void(llvm::Module&)> lower_cleanly() {
  return [](llvm::Module& module) {
    std::vector<std::string> errors;
    lower_x86_fp80(module, errors);
    for (const std::string& error : errors) ADD_FAILURE() << error;
  };
}

// from_bits: the helper double (i80); to_bits: the helper i80 (double), split.
const char* kHelpersIr = R"(
define double @from_bits(i64 %lo, i16 %hi) {
  %l = zext i64 %lo to i80
  %h = zext i16 %hi to i80
  %hs = shl i80 %h, 64
  %x = or i80 %hs, %l
  %f = bitcast i80 %x to x86_fp80
  %d = fptrunc x86_fp80 %f to double
  ret double %d
}
define void @to_bits(double %d, ptr %out) {
  %f = fpext double %d to x86_fp80
  %x = bitcast x86_fp80 %f to i80
  %lo = trunc i80 %x to i64
  %hs = lshr i80 %x, 64
  %hi = trunc i80 %hs to i16
  store i64 %lo, ptr %out
  %p = getelementptr i8, ptr %out, i64 8
  store i16 %hi, ptr %p
  ret void
}
)";

using FromBits = double(uint64_t, uint16_t);
using ToBits = void(double, F80*);

// What the pattern means: the x87 conversion for canonical encodings; for the
// encodings the x87 rejects (unnormals, pseudo-infinities, pseudo-NaNs) the
// numeric value of the mantissa, or infinity / NaN by the exponent.
double reference_from_bits(F80 x) {
  unsigned e = x.top & 0x7FFF;
  bool negative = x.top & 0x8000;
  bool integer_bit = x.mantissa >> 63;
  // The integer bit is already known to be clear here, so the shift only drops a zero: an empty
  // mantissa means infinity, and a set bit anywhere means NaN.
  if (e == 0x7FFF && !integer_bit) {
    double magnitude = (x.mantissa << 1) == 0 ? INFINITY : NAN;
    return negative ? -magnitude : magnitude;
  }
  if (e != 0 && e != 0x7FFF && !integer_bit) {
    // The mantissa is taken as a whole number, so the exponent loses the bias 16383 and another 63
    // for the bits below the integer bit, 16446 together. With e = 16383 and mantissa 2^62 the
    // result is 2^62 * 2^-63 = 0.5. A 64-bit mantissa fits a long double exactly, so the only
    // rounding is the final cast to double.
    volatile long double magnitude = std::ldexp(static_cast<long double>(x.mantissa), static_cast<int>(e) - 16446);
    return static_cast<double>(negative ? -magnitude : magnitude);
  }
  // An x87 value occupies ten bytes; the rest of a long double is padding, which stays zero here.
  unsigned char raw[16] = {};
  std::memcpy(raw, &x.mantissa, 8);
  std::memcpy(raw + 8, &x.top, 2);
  long double value;
  std::memcpy(&value, raw, sizeof value);
  // The volatile copy keeps the compiler from folding the conversion, so the processor itself does
  // the narrowing that the helper is compared with.
  volatile long double v = value;
  return static_cast<double>(v);
}

// The opposite direction: the processor widens the double, and the first ten bytes of the long
// double are split into mantissa and top. The remaining bytes are padding and are left out.
F80 reference_to_bits(double d) {
  volatile double source = d;
  long double value = source;
  unsigned char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  F80 x;
  std::memcpy(&x.mantissa, raw, 8);
  std::memcpy(&x.top, raw + 8, 2);
  return x;
}

// Sign and exponent (raw), mantissa drawn for every class of 80-bit pattern.
std::vector<F80> f80_patterns() {
  // The fixed seed repeats the same patterns on every run, so a reported mismatch can be
  // reproduced.
  std::mt19937_64 random(80);
  std::vector<F80> patterns;
  const uint64_t top_bit = 1ull << 63;
  // Adds the pattern with both signs. The arguments come exponent first, while F80 is initialised
  // mantissa first.
  auto add = [&](uint16_t e, uint64_t m) {
    patterns.push_back({m, e});
    patterns.push_back({m, static_cast<uint16_t>(e | 0x8000)});
  };
  // Exponents that land on double's edges: subnormal results (15308..15360), the
  // smallest normal, overflow (17406..17408), and the whole range at random.
  std::vector<uint16_t> exponents = {1, 2, 0x3FFF, 0x7FFD, 0x7FFE};
  // A biased exponent E stands for 2^(E - 16383). So 15361 is 2^-1022, the smallest normal double,
  // 15308 is 2^-1075, half the smallest subnormal, and 17406 is 2^1023, the last power of two that
  // is still finite.
  for (int e = 15290; e <= 15365; ++e) exponents.push_back(static_cast<uint16_t>(e));
  for (int e = 17400; e <= 17410; ++e) exponents.push_back(static_cast<uint16_t>(e));
  // The range is 1 to 0x7FFE; exponents 0 and 0x7FFF have classes of their own and are added
  // separately below.
  for (int i = 0; i < 200; ++i) exponents.push_back(static_cast<uint16_t>(1 + random() % 0x7FFE));
  for (uint16_t e : exponents) {
    for (int i = 0; i < 200; ++i) add(e, top_bit | random());  // normal
    // Rounding ties and near-ties at every position a double result may end.
    for (int shift = 0; shift < 64; ++shift) {
      uint64_t half = 1ull << shift;
      // Clears the bits from shift downwards, so that half is the only bit set below the kept
      // part. At shift 63 the doubled half overflows to 0, the mask becomes zero and base is just
      // the integer bit.
      uint64_t base = top_bit | (random() & ~((half << 1) - 1));
      // In order: a tie, a tie whose lowest kept bit is forced to 1 and must therefore round up to
      // even, one step above the tie and one step below. For a normal double 11 bits are dropped,
      // so shift 10 is the deciding position; subnormal results drop more.
      for (uint64_t m : {base | half, base | half | (half << 1), (base | half) + 1, (base | half) - 1}) {
        add(e, m | top_bit);
      }
    }
    add(e, top_bit);
    add(e, ~0ull);
    // Shifting right by at least one clears the integer bit, and the varying distance gives
    // mantissas of many lengths.
    for (int i = 0; i < 20; ++i) add(e, random() >> (1 + random() % 63));  // unnormal, zero mantissa included
    add(e, 0);
  }
  add(0, 0);  // zero
  for (int i = 0; i < 500; ++i) add(0, random() >> (1 + random() % 63));  // denormal
  for (int i = 0; i < 100; ++i) add(0, top_bit | random());             // pseudo-denormal
  add(0x7FFF, top_bit);                                                  // infinity
  add(0x7FFF, 0);                                                        // pseudo-infinity
  add(0x7FFF, 1ull << 62 | top_bit);                                     // default quiet NaN
  for (int i = 0; i < 200; ++i) {
    add(0x7FFF, top_bit | (1ull << 62) | random());                    // quiet NaN
    // The shift by two clears the integer bit and the quiet bit. Setting bit 0 keeps the fraction
    // from being zero, which would make this an infinity.
    add(0x7FFF, top_bit | ((random() >> 2) | 1));                      // signalling NaN
    // Bit 0 is set for the same reason: with an empty mantissa the pattern would be the
    // pseudo-infinity above.
    add(0x7FFF, (random() >> 1) | 1);                                   // pseudo-NaN
  }
  return patterns;
}

std::vector<double> double_patterns() {
  std::mt19937_64 random(64);
  std::vector<double> values = {0.0,     -0.0,     1.0,       -1.0,    DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX,
                                DBL_TRUE_MIN, -DBL_TRUE_MIN, INFINITY, -INFINITY, NAN, -NAN, 0.1, 1e300};
  for (int i = 0; i < 20000; ++i) {
    // One draw feeds all four values: the masks keep its sign and fraction and replace the eleven
    // exponent bits, except in the first, which takes the draw as it is.
    uint64_t b = random();
    values.push_back(std::bit_cast<double>(b));                                   // any class
    values.push_back(std::bit_cast<double>(b & 0x800FFFFFFFFFFFFFull));           // zero or subnormal
    values.push_back(std::bit_cast<double>(b | 0x7FF0000000000000ull));           // NaN (or infinity)
    // The exponent field lies between 1 and 0x7FE, which leaves out subnormals, infinities and
    // NaNs, so this value is a normal number.
    values.push_back(std::bit_cast<double>((b & 0x800FFFFFFFFFFFFFull) | (uint64_t{1 + random() % 0x7FE} << 52)));
  }
  // Walks a single bit through the 52 fraction positions, so that a wrong shift in either the
  // normalising of subnormals or the NaN payload shows up. Position 51 is the quiet bit; the lower
  // ones make signalling NaNs.
  for (int shift = 0; shift < 52; ++shift) {
    values.push_back(std::bit_cast<double>(1ull << shift));                                   // subnormal powers
    values.push_back(std::bit_cast<double>(0x7FF0000000000000ull | (1ull << shift)));         // NaN payloads
    values.push_back(std::bit_cast<double>(0xFFF0000000000000ull | (1ull << shift)));
  }
  return values;
}

TEST(F80Helpers, DoubleFromBitsMatchesTheX87OnEveryClassOfPattern) {
  Jit jit(kHelpersIr, lower_cleanly());
  auto* from_bits = jit.function<FromBits>("from_bits");
  ASSERT_NE(from_bits, nullptr) << jit.ir();
  std::vector<F80> patterns = f80_patterns();
  size_t mismatches = 0;
  for (const F80& x : patterns) {
    double expected = reference_from_bits(x);
    double got = from_bits(x.mantissa, x.top);
    // A NaN has to agree in sign but not in payload. Other results are compared by their bits,
    // because == would take 0.0 and -0.0 for equal.
    bool same = std::isnan(expected) ? std::isnan(got) && std::signbit(got) == std::signbit(expected)
                                     : std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(expected);
    // The counter goes up for every mismatch, but only the first ten are printed; the total is
    // checked after the loop.
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << "pattern " << x.top << ":" << x.mantissa << " gives " << std::bit_cast<uint64_t>(got)
                    << ", expected " << std::bit_cast<uint64_t>(expected);
    }
  }
  std::printf("f80 oracle: vl_double_from_f80_bits, %zu patterns, %zu mismatches\n", patterns.size(), mismatches);
  EXPECT_EQ(mismatches, 0u);
}

TEST(F80Helpers, BitsFromDoubleMatchesTheX87OnEveryClassOfDouble) {
  Jit jit(kHelpersIr, lower_cleanly());
  auto* to_bits = jit.function<ToBits>("to_bits");
  ASSERT_NE(to_bits, nullptr) << jit.ir();
  std::vector<double> values = double_patterns();
  size_t mismatches = 0;
  for (double d : values) {
    F80 expected = reference_to_bits(d);
    F80 got{};
    to_bits(d, &got);
    // Unlike the other direction, NaNs must match bit for bit here, payload included.
    if ((got.mantissa != expected.mantissa || got.top != expected.top) && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << "double " << std::bit_cast<uint64_t>(d) << " gives " << got.top << ":" << got.mantissa
                    << ", expected " << expected.top << ":" << expected.mantissa;
    }
  }
  std::printf("f80 oracle: vl_f80_bits_from_double, %zu doubles, %zu mismatches\n", values.size(), mismatches);
  EXPECT_EQ(mismatches, 0u);
}

TEST(F80Helpers, DocumentedPatterns) {
  Jit jit(kHelpersIr, lower_cleanly());
  auto* from_bits = jit.function<FromBits>("from_bits");
  auto* to_bits = jit.function<ToBits>("to_bits");
  ASSERT_TRUE(from_bits && to_bits) << jit.ir();

  // 0x3FFF is the exponent bias, so with only the integer bit set the value is 1.0; the top bit of
  // 0xBFFF adds the sign.
  EXPECT_EQ(from_bits(0x8000000000000000ull, 0x3FFF), 1.0);
  EXPECT_EQ(from_bits(0x8000000000000000ull, 0xBFFF), -1.0);
  EXPECT_EQ(from_bits(0x8000000000000000ull, 0x7FFF), INFINITY);
  // The integer bit is clear, so this is a pseudo-infinity, which the helper is expected to read
  // as an ordinary infinity.
  EXPECT_EQ(from_bits(0, 0xFFFF), -INFINITY);
  EXPECT_TRUE(std::isnan(from_bits(0xC000000000000000ull, 0x7FFF)));
  EXPECT_EQ(std::bit_cast<uint64_t>(from_bits(0, 0x8000)), std::bit_cast<uint64_t>(-0.0));
  // A subnormal result is rounded once: a half bit with a sticky bit below it rounds
  // up, where rounding to 53 bits first would make it a tie and round down.
  EXPECT_EQ(from_bits(0x8000000000001001ull, 15359), std::ldexp(static_cast<double>(0x4000000000001ull), -1074));

  struct Case {
    double value;
    uint16_t top;
    uint64_t mantissa;
  };
  // The smallest subnormal is 2^-1074, and 16383 - 1074 = 15309 = 0x3BCD: it becomes a normal
  // number in the wider format. A NaN payload moves up by 11 bits, the difference between 63 and
  // 52 fraction bits, so bit 0 becomes 0x800 and the quiet bit lands on bit 62.
  for (const Case& c : {Case{1.0, 0x3FFF, 0x8000000000000000ull}, Case{DBL_TRUE_MIN, 0x3BCD, 0x8000000000000000ull},
                        Case{std::bit_cast<double>(0x7FF8000000000001ull), 0x7FFF, 0xC000000000000800ull},
                        Case{-0.0, 0x8000, 0}}) {
    F80 got{};
    to_bits(c.value, &got);
    EXPECT_EQ(got.top, c.top) << c.value;
    EXPECT_EQ(got.mantissa, c.mantissa) << c.value;
  }
}

TEST(F80Lowering, StoredPatternReadsBackThroughTheDouble) {
  const char* ir = R"(
define void @roundtrip(ptr %slot, i64 %lo, i16 %hi, ptr %out) {
  %l = zext i64 %lo to i80
  %h = zext i16 %hi to i80
  %hs = shl i80 %h, 64
  %x = or i80 %hs, %l
  store i80 %x, ptr %slot
  %y = load i80, ptr %slot
  %ylo = trunc i80 %y to i64
  %yhs = lshr i80 %y, 64
  %yhi = trunc i80 %yhs to i16
  store i64 %ylo, ptr %out
  %p = getelementptr i8, ptr %out, i64 8
  store i16 %yhi, ptr %p
  ret void
}
)";
  Jit jit(ir, lower_cleanly());
  auto* roundtrip = jit.function<void(unsigned char*, uint64_t, uint16_t, F80*)>("roundtrip");
  ASSERT_NE(roundtrip, nullptr) << jit.ir();
  // 1 + 2^-63 keeps only what a double holds; a NaN comes back as the default
  // quiet NaN of its sign.
  struct Case {
    F80 stored, loaded;
  };
  // The third value is 2.0, which a double holds exactly, so it must come back unchanged.
  for (const Case& c : {Case{{0x8000000000000001ull, 0x3FFF}, {0x8000000000000000ull, 0x3FFF}},
                        Case{{0xC000000000000801ull, 0xFFFF}, {0xC000000000000000ull, 0xFFFF}},
                        Case{{0x8000000000000000ull, 0x4000}, {0x8000000000000000ull, 0x4000}}}) {
    unsigned char slot[16];
    // The filler makes a store wider than ten bytes visible in the check of slot[10].
    std::memset(slot, 0xAA, sizeof slot);
    F80 got{};
    roundtrip(slot, c.stored.mantissa, c.stored.top, &got);
    EXPECT_EQ(got.mantissa, c.loaded.mantissa);
    EXPECT_EQ(got.top, c.loaded.top);
    uint16_t upper;
    std::memcpy(&upper, slot + 8, 2);
    EXPECT_EQ(upper, c.stored.top) << "bytes 8-9 hold the sign and exponent";
    EXPECT_EQ(slot[10], 0xAA) << "nothing past byte 9 is written";
  }
}

// A lifted-style function: the state pointer first, so precision control applies.
const char* kArithmeticIr = R"(
declare x86_fp80 @vl_x87_exact_fmul(x86_fp80, x86_fp80)
define double @sub_sum(ptr %state, double %a, double %b) {
  %x = fpext double %a to x86_fp80
  %y = fpext double %b to x86_fp80
  %s = fadd x86_fp80 %x, %y
  %d = fptrunc x86_fp80 %s to double
  ret double %d
}
define double @sub_exact_product(ptr %state, double %a, double %b) {
  %x = fpext double %a to x86_fp80
  %y = fpext double %b to x86_fp80
  %p = call x86_fp80 @vl_x87_exact_fmul(x86_fp80 %x, x86_fp80 %y)
  %d = fptrunc x86_fp80 %p to double
  ret double %d
}
define i32 @to_i32(double %a) {
  %x = fpext double %a to x86_fp80
  %i = fptosi x86_fp80 %x to i32
  ret i32 %i
}
define i16 @to_i16(double %a) {
  %x = fpext double %a to x86_fp80
  %i = fptosi x86_fp80 %x to i16
  ret i16 %i
}
define i64 @to_i64(double %a) {
  %x = fpext double %a to x86_fp80
  %i = fptosi x86_fp80 %x to i64
  ret i64 %i
}
)";

TEST(F80Lowering, PrecisionControlRoundsToSingleOnlyAt24Bits) {
  Jit jit(kArithmeticIr, lower_cleanly());
  auto* sum = jit.function<double(unsigned char*, double, double)>("sub_sum");
  auto* product = jit.function<double(unsigned char*, double, double)>("sub_exact_product");
  ASSERT_TRUE(sum && product) << jit.ir();
  alignas(16) unsigned char state[3504] = {};
  // 1 + 2^-30 fits the 53 bits of a double but not the 24 of a single, so a sum rounded to single
  // collapses to 1.0 and any wider rounding keeps the small part.
  const double tiny = std::ldexp(1.0, -30);
  // Writes the x87 control word into the state. Precision control is bits 8 and 9: 0x007F holds 0
  // for 24 bits, 0x027F holds 2 for 53 bits and 0x037F holds 3 for 64 bits. The same compiled
  // function is called after each change, so the generated code has to look at the word at run
  // time.
  auto set_control = [&](uint16_t word) { std::memcpy(state + 2768, &word, 2); };

  set_control(0x007F);
  EXPECT_EQ(sum(state, 1.0, tiny), 1.0);
  // Still under the 24-bit setting: a rounded product would be 1.0, like the sum before it.
  EXPECT_EQ(product(state, 1.0 + tiny, 1.0), 1.0 + tiny) << "exact markers are not rounded";
  set_control(0x027F);
  EXPECT_EQ(sum(state, 1.0, tiny), 1.0 + tiny);
  set_control(0x037F);
  EXPECT_EQ(sum(state, 1.0, tiny), 1.0 + tiny);
  set_control(0x017F);  // reserved precision value
  EXPECT_EQ(sum(state, 1.0, tiny), 1.0 + tiny);
}

TEST(F80Lowering, FptosiGivesTheIntegerIndefiniteOutOfRange) {
  Jit jit(kArithmeticIr, lower_cleanly());
  auto* to_i32 = jit.function<int32_t(double)>("to_i32");
  auto* to_i16 = jit.function<int16_t(double)>("to_i16");
  auto* to_i64 = jit.function<int64_t(double)>("to_i64");
  ASSERT_TRUE(to_i32 && to_i16 && to_i64) << jit.ir();

  struct Case {
    double value;
    uint32_t expected;
  };
  // The last value in range and the first out of range stand on both sides. -2147483648.0 is in
  // range and only happens to have the same bits as the indefinite, while -1.5 truncates towards
  // zero to -1.
  for (const Case& c : {Case{2147483647.0, 0x7FFFFFFF}, Case{2147483648.0, 0x80000000}, Case{-2147483649.0, 0x80000000},
                        Case{NAN, 0x80000000}, Case{-2147483648.0, 0x80000000}, Case{-1.5, 0xFFFFFFFF},
                        Case{INFINITY, 0x80000000}, Case{-INFINITY, 0x80000000}}) {
    EXPECT_EQ(static_cast<uint32_t>(to_i32(c.value)), c.expected) << c.value;
  }
  EXPECT_EQ(static_cast<uint16_t>(to_i16(32767.0)), 0x7FFF);
  // 32768 would fit a 32-bit integer, so the range check has to use the width of the result and
  // not a wider intermediate.
  EXPECT_EQ(static_cast<uint16_t>(to_i16(32768.0)), 0x8000);
  EXPECT_EQ(static_cast<uint16_t>(to_i16(-32769.0)), 0x8000);
  // 2^63 is the first value too large for a signed 64-bit integer. The next line's -2^63 is in
  // range with the same bits.
  EXPECT_EQ(static_cast<uint64_t>(to_i64(9223372036854775808.0)), 0x8000000000000000ull);
  EXPECT_EQ(to_i64(-9223372036854775808.0), INT64_MIN);
  // 2^32 has its only set bit above the low half, so a conversion that passes through 32 bits
  // would lose it.
  EXPECT_EQ(to_i64(4294967296.0), 4294967296);
}

TEST(F80Lowering, InstructionMessagesStopAtFifty) {
  std::string ir = "declare x86_fp80 @frexpl(x86_fp80, ptr)\n";
  ir += "define double @many(double %x, ptr %e) {\n  %f = fpext double %x to x86_fp80\n";
  // Sixty unsupported calls, ten more than the limit on instruction messages; each needs a result
  // name of its own to be valid IR.
  for (int i = 0; i < 60; ++i) ir += "  %r" + std::to_string(i) + " = call x86_fp80 @frexpl(x86_fp80 %f, ptr %e)\n";
  ir += "  ret double %x\n}\n";
  ir += "define x86_fp80 @signature() {\n  ret x86_fp80 0xK00000000000000000000\n}\n";
  // The module is parsed without Jit because the errors are the result wanted here and nothing is
  // executed. The context is declared first so that it outlives the module.
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module = testkit::parse_ir(ir, context);
  ASSERT_NE(module, nullptr);
  std::vector<std::string> errors;
  lower_x86_fp80(*module, errors);
  // 50 per-instruction messages, then the signature and declaration messages, which always count.
  ASSERT_EQ(errors.size(), 52u);
  // Index 49 is the fiftieth and last instruction message. The size assertion above ends the test
  // early if the list is shorter than these indices need.
  EXPECT_EQ(errors[49], "unsupported call frexpl with x86_fp80 in many");
  EXPECT_EQ(errors[50], "function signature has x86_fp80 in its signature");
  EXPECT_EQ(errors[51], "declaration frexpl with x86_fp80 is still used");
}

}  // namespace
}  // namespace vl::recomp
