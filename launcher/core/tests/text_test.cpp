#include "text.hpp"

#include <gtest/gtest.h>

namespace vl::launcher::detail {
namespace {

// The replacement character, as UTF-8.
#define R "\xEF\xBF\xBD"

TEST(DecodeUtf8, ReplacesEachIllFormedPartOnce) {
  // Expected texts as Python's bytes.decode("utf-8", "replace") gives them.
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80"},  // é→😀 stays
      {"\xFF", R},
      {"a\x80" "b", "a" R "b"},                    // a lone continuation byte
      {"\xC3", R},                                 // cut off at the end
      {"\xC3(", R "("},                            // cut off before another character
      {"\xE2\x82", R},                             // one replacement for the whole cut-off part
      {"\xE2\x82(", R "("},
      {"\xE0\x80\x80", R R R},                     // overlong
      {"\xC0\xAF", R R},                           // overlong two-byte form
      {"\xED\xA0\x80", R R R},                     // a surrogate
      {"\xF4\x90\x80\x80", R R R R},               // beyond U+10FFFF
      {"\xF5\x80", R R},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" R},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Trimmed, DropsSpacesAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimmed("vl-probe: no gta_sa.exe found in /g\n"), "vl-probe: no gta_sa.exe found in /g");
  EXPECT_EQ(trimmed(" \t\r\n two words \r\n"), "two words");
  EXPECT_EQ(trimmed("line one\nline two\n"), "line one\nline two");
  EXPECT_EQ(trimmed(" \n\t"), "");
  EXPECT_EQ(trimmed(""), "");
}

}  // namespace
}  // namespace vl::launcher::detail
