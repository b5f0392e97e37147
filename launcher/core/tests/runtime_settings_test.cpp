// What the launcher writes to mods.conf must read in the runtime's own reader of the
// schema and values without a message.
#include "vl/launcher/mod_settings.hpp"
#include "vl/settings/schema.hpp"
#include "vl/settings/values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <variant>

namespace vl::launcher {
namespace {

// Has a setting for each kind that expect_same_settings tells apart. test.big leaves out min and
// max so that the ends of the 64-bit range can be tried, while test.count and test.ratio have
// bounds to step over. The tests below name these keys and rely on their ranges, so a change here
// must be carried into their tables.
constexpr std::string_view kSchema = R"(# Settings both readers take.
- key: test.flag
  type: bool
  default: true
  title: A flag
- key: test.big
  type: int
  default: 0
  title: Any integer
- key: test.count
  type: int
  min: 0
  max: 10
  default: 4
  title: Count
- key: test.ratio
  type: number
  min: 0
  max: 1
  step: 0.05
  default: 0.5
  title: "Ratio \"r\""
  notes: Between 0 and 1.
- key: test.quality
  type: choice
  choices: [low, medium, high]
  default: medium
  title: Quality
  replaces: old.quality
)";

// Parses kSchema once with each reader, so a test can write with the launcher's specs and read
// with the runtime's schema.
class RuntimeSettings : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use both parsed schemas
  // without checking them again. The streamed text is evaluated only on failure, so front() is not
  // called after a successful parse.
  void SetUp() override {
    ASSERT_TRUE(runtime_.ok()) << runtime_.diagnostics.front().text();
    ASSERT_EQ(specs_.size(), runtime_.value.specs.size());
  }

  // The key must be one of kSchema's, because the search result is dereferenced as it is.
  const ModSettingSpec& spec(std::string_view key) const {
    return *std::find_if(specs_.begin(), specs_.end(), [&](const ModSettingSpec& s) { return s.key == key; });
  }

  // The runtime's reading of what the launcher writes; fails the test on any message.
  settings::Values runtimeReading(const ModSettingValues& values) const {
    // Kept in a variable so that each message can be shown next to the text that caused it.
    const std::string text = values.serialize(specs_);
    settings::Parsed<settings::Values> parsed = settings::parse_values(text, "mods.conf", runtime_.value);
    for (const settings::Diagnostic& d : parsed.diagnostics) ADD_FAILURE() << d.text() << "\n" << text;
    return std::move(parsed.value);
  }

  const settings::Parsed<settings::Schema> runtime_ = settings::parse_schema(kSchema, "settings.yaml");
  const std::vector<ModSettingSpec> specs_ = ModSettingsSchema::parse(kSchema);
};

// Both readers see the same settings, in the same order, with the same fields.
void expect_same_settings(const std::vector<ModSettingSpec>& specs, const settings::Schema& schema) {
  // Ends this helper before the loop, which indexes both lists with the same i. It does not end
  // the calling test.
  ASSERT_EQ(specs.size(), schema.specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const ModSettingSpec& mine = specs[i];
    const settings::Spec& theirs = schema.specs[i];
    SCOPED_TRACE(mine.key);
    EXPECT_EQ(mine.key, theirs.key);
    EXPECT_EQ(mine.defaultValue, theirs.default_value);
    EXPECT_EQ(mine.title, theirs.title);
    EXPECT_EQ(mine.notes, theirs.notes);
    // For an integer without bounds, such as test.big, both readers must still fill in the same
    // limits.
    if (const auto* range = std::get_if<ModSettingSpec::Int>(&mine.kind)) {
      EXPECT_EQ(theirs.type, settings::Type::integer);
      EXPECT_EQ(range->min, theirs.int_min);
      EXPECT_EQ(range->max, theirs.int_max);
    } else if (const auto* number = std::get_if<ModSettingSpec::Number>(&mine.kind)) {
      EXPECT_EQ(theirs.type, settings::Type::number);
      EXPECT_EQ(number->min, theirs.number_min);
      EXPECT_EQ(number->max, theirs.number_max);
      EXPECT_EQ(number->step, theirs.step != 0 ? theirs.step : 1.0);  // without a step the editor steps by 1
    } else if (const auto* choice = std::get_if<ModSettingSpec::Choice>(&mine.kind)) {
      EXPECT_EQ(theirs.type, settings::Type::choice);
      EXPECT_EQ(choice->choices, theirs.choices);
    } else {
      // Whatever is none of the three kinds above is taken for a switch, so a kind added to the
      // variant needs its own branch here.
      EXPECT_EQ(theirs.type, settings::Type::boolean);
    }
  }
}

TEST_F(RuntimeSettings, BothReadTheSameSettings) { expect_same_settings(specs_, runtime_.value); }

// The schema the bundle carries: the launcher leaves none of its settings out, and its
// defaults, written back as mods.conf, read in the runtime without a message.
TEST(BundleSchema, BothReadItWhole) {
  std::ifstream file(VL_BUNDLE_SCHEMA, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const settings::Parsed<settings::Schema> runtime = settings::parse_schema(text, "settings.yaml");
  ASSERT_TRUE(runtime.ok()) << runtime.diagnostics.front().text();
  const std::vector<ModSettingSpec> specs = ModSettingsSchema::parse(text);
  expect_same_settings(specs, runtime.value);
  const settings::Parsed<settings::Values> values =
      settings::parse_values(ModSettingValues{}.serialize(specs), "mods.conf", runtime.value);
  for (const settings::Diagnostic& d : values.diagnostics) ADD_FAILURE() << d.text();
}

TEST_F(RuntimeSettings, DefaultsAsWrittenReadWithoutMessages) {
  const settings::Values read = runtimeReading(ModSettingValues{});
  for (const ModSettingSpec& spec : specs_) EXPECT_EQ(read.raw(spec.key), spec.defaultValue);
}

TEST_F(RuntimeSettings, EveryAcceptedValueReadsWithoutMessages) {
  const std::pair<std::string, std::string> accepted[] = {
      {"test.flag", "false"},
      {"test.flag", "true"},
      {"test.big", "9223372036854775807"},
      {"test.big", "-9223372036854775808"},
      {"test.big", "007"},
      {"test.count", "0"},
      {"test.count", "10"},
      {"test.ratio", "0.5"},
      {"test.ratio", "1e-1"},
      {"test.ratio", ".25"},
      {"test.ratio", "-0"},
      {"test.quality", "low"},
      {"test.quality", "high"},
  };
  for (const auto& [key, value] : accepted) {
    SCOPED_TRACE(key + " = " + value);
    // Ends the whole test at the first refused value, not just this round of the loop.
    ASSERT_TRUE(spec(key).accepts(value));
    // As a player's choice read back from mods.conf, then written again.
    const ModSettingValues values = ModSettingValues::parse(key + " = " + value + "\n", specs_);
    // Compared as text, so the value must survive as it was typed: "007" may not come back as "7",
    // nor "1e-1" as "0.1".
    EXPECT_EQ(runtimeReading(values).raw(key), value);
  }
}

TEST_F(RuntimeSettings, BothRefuseTheSameValues) {
  // Several values are refused for their notation and not their size: 0x1p-1 equals 0.5 and +5
  // lies within 0 to 10. Others are just out of range: 9223372036854775808 is one past the largest
  // 64-bit integer, and 11 is one past the maximum of test.count.
  const std::pair<std::string, std::string> values[] = {
      {"test.big", "+5"},         {"test.count", "+5"},
      {"test.ratio", "+0.5"},     {"test.big", "9223372036854775808"},
      {"test.count", "11"},       {"test.count", "\"4\""},
      {"test.count", "4.0"},      {"test.ratio", "nan"},
      {"test.ratio", "inf"},      {"test.ratio", "1e999"},
      {"test.ratio", "2"},        {"test.ratio", "0x1p-1"},
      {"test.ratio", "\"0.5\""},  {"test.flag", "\"true\""},
      {"test.flag", "True"},      {"test.quality", "Low"},
      {"test.quality", "[low"},   {"test.quality", ""},
  };
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key + " = " + value);
    EXPECT_FALSE(spec(key).accepts(value));
    // validate answers with a message, and an empty one means the value is accepted.
    EXPECT_NE(settings::validate(*runtime_.value.find(key), value), "");
  }
  // The runtime stops at a "+5" in the file, so the launcher never keeps one.
  EXPECT_FALSE(settings::parse_values("test.count = +5\n", "mods.conf", runtime_.value).ok());
  // The launcher drops the line it cannot accept and carries on, where the runtime reports it.
  EXPECT_TRUE(ModSettingValues::parse("test.count = +5\n", specs_).values.empty());
}

}  // namespace
}  // namespace vl::launcher
