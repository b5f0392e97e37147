/*
 * Pins the exact text that formatByteCount gives in its file and memory styles, using a table of
 * byte counts around the changes of unit, the rounding steps and the limits of int64_t.
 */
#include "vl/launcher/byte_count.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vl::launcher {
namespace {

TEST(ByteCount, UnitsDecimalsAndRounding) {
  constexpr ByteCountStyle file = ByteCountStyle::file;
  constexpr ByteCountStyle memory = ByteCountStyle::memory;
  struct Case {
    int64_t bytes;
    ByteCountStyle style;
    const char* text;
  };
  // File style divides by powers of 1000 and memory style by powers of 1024, yet both leave plain
  // bytes at 1000. KB has no decimals, MB up to one, GB and TB up to two, and closing zeros are
  // dropped: 1,500,000,000 is `1.5 GB` as a file, but about 1.397 and so `1.4 GB` as memory.
  const Case cases[] = {
      {0, file, "0 bytes"},
      {1, file, "1 bytes"},
      {999, file, "999 bytes"},
      {1000, file, "1 KB"},
      {1499, file, "1 KB"},
      {1500, file, "2 KB"},  // half up
      {999'499, file, "999 KB"},
      {999'500, file, "1 MB"},  // 1,000 KB once rounded is the next unit
      {1'234'567, file, "1.2 MB"},
      {1'250'000, file, "1.3 MB"},
      {999'949'999, file, "999.9 MB"},
      {999'950'000, file, "1 GB"},
      {1'000'000'000, file, "1 GB"},
      {1'500'000'000, file, "1.5 GB"},
      {1'499'999'999, file, "1.5 GB"},
      {1'005'000'000, file, "1.01 GB"},
      {1'234'567'890, file, "1.23 GB"},
      {2'000'000'000'000, file, "2 TB"},
      {std::numeric_limits<int64_t>::max(), file, "9223372.04 TB"},  // TB takes any larger count
      {-1500, file, "-2 KB"},
      {std::numeric_limits<int64_t>::min(), file, "-9223372.04 TB"},
      {999, memory, "999 bytes"},
      {1000, memory, "1 KB"},
      {1024, memory, "1 KB"},
      {1'572'864, memory, "1.5 MB"},
      {1'610'612'736, memory, "1.5 GB"},
      {17'179'869'184, memory, "16 GB"},
      {1'500'000'000, memory, "1.4 GB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatByteCount(c.bytes, c.style), c.text) << c.bytes << (c.style == file ? " file" : " memory");
  EXPECT_EQ(formatByteCount(1'500'000'000), "1.5 GB") << "file style is the default";
}

}  // namespace
}  // namespace vl::launcher
