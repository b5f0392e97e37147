/*
 * Checks the JSON writer twice over: its output must equal the expected text exactly, and
 * nlohmann's parser must read the same content back from that text.
 */
#include "vl/tools/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using vl::tools::json_string;

TEST(JsonString, EscapesAsTheProbeWritesIt) {
  struct Case {
    std::string text;
    std::string json;
  };
  // In the NUL row the explicit length 13 keeps the text from ending at the NUL, and the literal
  // is split after \x07 because the "e" of "esc" would otherwise count as another hex digit.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb\tc", R"("a\nb\tc")"},
      {"cr\r", R"("cr\u000d")"},
      {std::string("nul\0bell\x07" "esc\x1f", 13), R"("nul\u0000bell\u0007esc\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.text), c.json);
    // A real JSON parser reads back the same text.
    EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text);
  }
}

TEST(JsonObject, JoinsMembersInOrderWithoutWhitespace) {
  EXPECT_EQ(vl::tools::JsonObject().build(), "{}");
  std::string text = vl::tools::JsonObject()
                         .raw("z", json_string("last letter"))
                         .raw("n", "42")
                         .raw("key \"q\"", "true")
                         .build();
  EXPECT_EQ(text, R"({"z":"last letter","n":42,"key \"q\"":true})");
  // ordered_json keeps the order of the text; the plain json type sorts its keys and would hide a
  // misplaced member.
  auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "n", "key \"q\""}));
}

}  // namespace
