#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Trimmed, DropsTheCharactersOfItsSetAtBothEnds) {
  EXPECT_EQ(trimmed("vl-probe: no gta_sa.exe found in /g\n", kWhiteSpace), "vl-probe: no gta_sa.exe found in /g");
  EXPECT_EQ(trimmed(" \t\r\n two words \r\n", kWhiteSpace), "two words");
  EXPECT_EQ(trimmed("line one\nline two\n", kWhiteSpace), "line one\nline two");
  EXPECT_EQ(trimmed(" \n\t", kWhiteSpace), "");
  EXPECT_EQ(trimmed("", kWhiteSpace), "");
  // The settings files trim spaces and tabs only.
  EXPECT_EQ(trimmed(" \t5\r\t ", kSpacesAndTabs), "5\r");
  EXPECT_EQ(trimmed("[a, b]", "[] "), "a, b");
}

TEST(ForEachLine, EveryLineBreakIsOneBreak) {
  std::vector<std::string> lines;
  forEachLine("a\r\nb\rc\n\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\r\n",
              [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "", "d", "e", "f", "g", "h", "i", ""}));
}

TEST(WithControlsReplaced, EveryControlBecomesTheReplacementCharacter) {
  EXPECT_EQ(withControlsReplaced("v1\n\r\t\x1F\x7F\xC2\x85\xE2\x80\xA8\xE2\x80\xA9 \xC2\xA0é"),
            "v1\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD \xC2\xA0é");
}

}  // namespace
}  // namespace vl::launcher::detail
