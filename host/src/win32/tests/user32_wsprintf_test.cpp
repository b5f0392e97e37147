/*
 * Checks the formatter's expansion of format strings against literal expected results. A small
 * wrapper feeds it arguments from a vector and strings from a fixed map, so the table of cases
 * needs no guest memory. The last test leaves the string reader out and puts its text in the guest
 * heap instead. Digit conversion and the cap on huge fields have tests of their own.
 */
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/user32_wsprintf.hpp"

#include <map>
#include <vector>

namespace vl::host::win32 {
namespace {

// Strings stand at fake addresses 0x1000, 0x2000 ... for the reader.
const std::map<uint32_t, std::string> kStrings = {{0x1000, "abc"}, {0x2000, ""}};

std::string expand(std::string_view format, std::vector<uint32_t> args = {}) {
  // An index past the list yields 0xDEADBEEF, so a conversion that takes one argument too many
  // shows up in the output. As a string address it is not in the map, and at() throws.
  return format_wsprintf(
      format, [args](uint32_t i) { return i < args.size() ? args[i] : 0xDEADBEEF; },
      [](uint32_t address) { return kStrings.at(address); });
}

TEST(Wsprintf, ConversionsFlagsWidthAndPrecision) {
  struct Case {
    const char* format;
    std::vector<uint32_t> args;
    std::string expected;
  };
  // Each row pairs a format with its 32-bit argument slots. {"%s", {0}} also proves that null is
  // handled before the reader is called, since the map has no entry for 0. In {"%c", {0x141}} only
  // the low byte 0x41 counts, which gives "A".
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"%d", {0xFFFFFFFF}, "-1"},
      {"%i", {0x80000000}, "-2147483648"},
      {"%u", {0xFFFFFFFF}, "4294967295"},
      {"%x", {0xFFFFFFFF}, "ffffffff"},
      {"%X", {0xFFFFFFFF}, "FFFFFFFF"},
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%-05d|", {42}, "42   |"},  // "-" wins over "0"
      {"%05d", {uint32_t(-42)}, "-0042"},
      {"%.3d", {7}, "007"},
      {"%.3d", {uint32_t(-7)}, "-007"},
      {"%.3u %.2x", {5, 10}, "005 0a"},
      {"%3.5d", {1}, "00001"},  // precision never shortens, width pads
      {"%.1d", {12345}, "12345"},
      {"%#x", {255}, "0xff"},
      {"%#X", {0}, "0X0"},
      {"%#06x", {255}, "000xff"},  // the zeros go in front of the prefix
      {"%#8x|", {255}, "    0xff|"},
      {"%.2s", {0x1000}, "ab"},
      {"%s", {0}, "(null)"},
      {"%10s", {0x1000}, "       abc"},
      {"%-4s|", {0x1000}, "abc |"},
      {"%.s|", {0x1000}, "|"},  // a "." alone is precision 0
      {"[%s]", {0x2000}, "[]"},
      {"%ld %hd %lld %hhu", {uint32_t(-3), 4, 5, 6}, "-3 4 5 6"},
      {"%%", {}, "%"},
      {"%q%d", {5}, "%q5"},
      {"%-08.3S%d", {5}, "%S5"},  // unknown conversions drop their flags and take nothing
      {"%C%p%e%f", {}, "%C%p%e%f"},
      {"a%", {}, "a"},
      {"b%-0", {}, "b"},
      {"c%5.", {}, "c"},
      {"d%l", {}, "d"},
      {"%c", {0x141}, "A"},
      {"%c%d", {0, 9}, std::string("\0" "9", 2)},
      {"%d%s%u", {1, 0x1000, 2}, "1abc2"},
      {"%+d % d", {1, 2}, "%+d % d"},  // "+" and blank are not flags
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.format, c.args), c.expected) << c.format;
}

TEST(Wsprintf, HugeFieldsAreBounded) {
  EXPECT_EQ(expand("%4294967297d", {7}), std::string(65535, ' ') + "7");  // no wrap to 1
  // 99999999999 does not fit in 32 bits either; precision stops at the same 65536 as width.
  EXPECT_EQ(expand("%.99999999999u", {7}).size(), 65536u);
  EXPECT_EQ(expand("%65536d", {7}).size(), 65536u);
}

TEST(Wsprintf, DigitsInEveryBase) {
  EXPECT_EQ(digits(0, 10, false), "0");
  EXPECT_EQ(digits(0xABCDEF01, 16, false), "abcdef01");
  EXPECT_EQ(digits(0xABCDEF01, 16, true), "ABCDEF01");
  EXPECT_EQ(digits(5, 2, false), "101");
  EXPECT_EQ(digits(4294967295u, 10, false), "4294967295");
}

TEST(Wsprintf, ReadsGuestStringsWithoutAReader) {
  // The heap allocation below needs the guest space, so a failed reservation ends the test here.
  ASSERT_TRUE(reserve_guest_space());
  const uint32_t text = allocator().alloc(8);
  mem::write_cstr(text, "guest");
  // Every index gives the same address, as each format takes a single argument.
  const auto args = [text](uint32_t) { return text; };
  EXPECT_EQ(format_wsprintf("<%s>", args), "<guest>");
  EXPECT_EQ(format_wsprintf("<%.3s>", args), "<gue>");
  EXPECT_EQ(format_wsprintf("<%.9s>", args), "<guest>");
}

}  // namespace
}  // namespace vl::host::win32
