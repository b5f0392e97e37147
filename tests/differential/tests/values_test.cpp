/*
 * Checks the random generators statistically over 2000 draws from fixed seeds, so a result is
 * repeatable, and checks ulp_distance against a table of exact answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vl/differential/compare.hpp"
#include "vl/differential/values.hpp"

namespace vl::differential {
namespace {

TEST(DifferentialValues, IntegersStayInTheirWidthWithBothSigns) {
  Rng rng(7);
  for (unsigned bits : {16u, 32u, 64u}) {
    // The 64-bit case is separate because 1 << 63 does not fit a positive int64_t.
    const int64_t top = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
    int negative = 0, small = 0;
    for (int i = 0; i < 2000; ++i) {
      const int64_t v = random_integer(rng, bits);
      ASSERT_LE(v, top) << bits;
      ASSERT_GE(v, -top - 1) << bits;
      negative += v < 0;
      small += v > -256 && v < 256;
    }
    EXPECT_GT(negative, 200) << bits;
    // For 64 bits, shifts of 56 to 63 alone yield about 125 small values; unshifted draws would
    // yield almost none.
    EXPECT_GT(small, 100) << bits << ": magnitudes of every size";
  }
}

TEST(DifferentialValues, DoublesStayInTheRange) {
  Rng rng(11);
  const ValueRange wide{-1e30, 1e30, 1e-3, false, false};
  // Both bounds are positive, so this range takes the plain uniform path.
  const ValueRange narrow{0.5, 1, 0x1p-20, false, false};
  int below_one = 0;
  for (int i = 0; i < 2000; ++i) {
    const double w = random_double(rng, wide), n = random_double(rng, narrow);
    ASSERT_TRUE(std::fabs(w) >= 1e-3 && std::fabs(w) <= 1e30) << w;
    ASSERT_TRUE(n >= 0.5 && n <= 1) << n;
    below_one += std::fabs(w) < 1;
  }
  // The magnitudes span 33 decades, three of them below 1, so about 182 of 2000 are expected.
  EXPECT_GT(below_one, 100) << "a wide range spreads over magnitudes";
}

// Opposite zeros are 1 apart, yet add no step between the signs: -denormal to denormal is 2. NaNs
// match each other and are at the maximum distance from a number.
TEST(DifferentialCompare, UlpDistance) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    uint64_t want;
  } cases[] = {
      {1.0, 1.0, 0},
      {1.0, std::nextafter(1.0, 2.0), 1},
      {std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 2},
      {0.0, -0.0, 1},
      {-denormal, denormal, 2},
      {-1.0, 1.0, 2 * 0x3FF0000000000000ull},
      {nan, -nan, 0},
      {nan, 1.0, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ulp_distance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(ulp_distance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace vl::differential
