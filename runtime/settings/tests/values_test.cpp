// The player's values against a schema: reading, setting, typed readers and writing back.
#include "vl/settings/values.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "vl/testkit/temp_dir.hpp"

namespace {

using namespace vl::settings;

// Parsed once, on the first call, and kept until the program ends. Each Values holds a pointer to
// it, so it must outlive them all and keep one address. The list of choices is quoted as a whole
// so that the "#" in "x #y" and "s # t" survives, and its escaped quotes become part of the items.
const Schema& schema() {
  static const Schema parsed = [] {
    auto result = parse_schema(R"(- key: fix.enabled
  type: bool
  default: false
  title: Enabled
- key: fix.limit
  type: int
  min: 0
  max: 240
  default: 60
  title: Limit
- key: hud.scale
  type: number
  min: 0.5
  max: 2
  default: 1
  title: Scale
- key: lights.mode
  type: choice
  choices: "[off, near, far, a=b, \"q\", x #y, \"s # t\"]"
  default: near
  title: Mode
)",
                               "settings.yaml");
    // ASSERT_TRUE returns without a value, which this lambda cannot do, so EXPECT_TRUE is used.
    EXPECT_TRUE(result) << result.diagnostics[0].text();
    return result.value;
  }();
  return parsed;
}

Parsed<Values> parse(std::string_view text) { return parse_values(text, "mods.conf", schema()); }

std::vector<std::string> problems(std::string_view text) {
  std::vector<std::string> out;
  for (const Diagnostic& d : parse(text).diagnostics) {
    EXPECT_EQ(d.file, "mods.conf");
    out.push_back(std::to_string(d.line) + ": " + d.message);
  }
  return out;
}

// values() holds only what was set, so it is empty here, while the typed readers fall back on the
// schema's defaults.
TEST(Values, AnEmptyFileLeavesEveryDefault) {
  for (std::string_view text : {"", "\n# nothing set\n\n"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed);
    const Values& v = parsed.value;
    EXPECT_TRUE(v.values().empty());
    EXPECT_FALSE(v.flag("fix.enabled"));
    EXPECT_EQ(v.integer("fix.limit"), 60);
    EXPECT_EQ(v.number("hud.scale"), 1.0);
    EXPECT_EQ(v.choice("lights.mode"), "near");
    for (const Spec& spec : schema().specs) EXPECT_TRUE(v.is_default(spec.key));
  }
}

TEST(Values, ReadsLines) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  };
  // In the third text, trimming drops the leading blanks and the carriage return, and a second
  // trim on each side of the "=" drops the tabs. Values keep their spelling: "5e-1" is not
  // rewritten as 0.5, and the quotes of "q" belong to the choice. For a repeated key the later
  // line replaces the earlier one, so each text leaves one entry.
  const Case cases[] = {
      {"fix.limit = 30", "fix.limit", "30"},
      {"fix.limit=30\n", "fix.limit", "30"},
      {"   fix.limit\t=\t30  \r\n", "fix.limit", "30"},
      {"lights.mode = a=b", "lights.mode", "a=b"},
      {"lights.mode = \"q\"", "lights.mode", "\"q\""},
      {"lights.mode = far # the far lights", "lights.mode", "far"},
      {"lights.mode = \"s # t\"", "lights.mode", "\"s # t\""},
      {"fix.limit = 1\nfix.limit = 2\n", "fix.limit", "2"},
      {"hud.scale = 5e-1", "hud.scale", "5e-1"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.diagnostics[0].text();
    EXPECT_EQ(parsed.value.raw(c.key), c.value) << c.text;
    EXPECT_EQ(parsed.value.values().size(), 1u);
  }
  // "-0" parses to 0 and so passes the minimum of 0.
  auto parsed = parse("hud.scale = 5e-1\nfix.enabled = true\nfix.limit = -0\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value.number("hud.scale"), 0.5);
  EXPECT_TRUE(parsed.value.flag("fix.enabled"));
  EXPECT_EQ(parsed.value.integer("fix.limit"), 0);
}

TEST(Values, ReportsEveryBadLine) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Quotes are part of a value, so "far" in quotes is not the choice far. Unquoted, "x #y" is cut
  // to "x" before the check. In the long line, "fix.limit " takes 10 of the 80 characters shown,
  // which leaves room for 70 of the 81 nines.
  const Case cases[] = {
      {"fix.limit 30", {"1: expected \"key = value\", got \"fix.limit 30\""}},
      {"= 30", {"1: unknown setting \"\""}},
      {"Fix.Limit = 30", {"1: unknown setting \"Fix.Limit\""}},
      {"fix.enabled = True", {"1: fix.enabled must be true or false, not \"True\""}},
      {"fix.limit = 241", {"1: fix.limit must be between 0 and 240, not 241"}},
      {"fix.limit = ", {"1: fix.limit must be an integer, not \"\""}},
      {"hud.scale = 2.5", {"1: hud.scale must be between 0.5 and 2, not 2.5"}},
      {"hud.scale = 1,5", {"1: hud.scale must be a number, not \"1,5\""}},
      {"lights.mode = \"far\"",
       {"1: lights.mode must be one of off, near, far, a=b, \"q\", x #y, \"s # t\", not \"\"far\"\""}},
      {"lights.mode = x #y", {"1: lights.mode must be one of off, near, far, a=b, \"q\", x #y, \"s # t\", not \"x\""}},
      // Long and control texts are quoted short and readable.
      {"fix.limit " + std::string(81, '9'),
       {"1: expected \"key = value\", got \"fix.limit " + std::string(70, '9') + "…\""}},
      {std::string(81, 'k') + " = 1", {"1: unknown setting \"" + std::string(80, 'k') + "…\""}},
      {"fix.enabled = \x1b]0;\x07", {"1: fix.enabled must be true or false, not \"\\x1b]0;\\x07\""}},
      // Both lines of a repeated key are checked.
      {"# header\n\nfix.limit = 999\nfix.limit = 1\nhud.scale = 0\n",
       {"3: fix.limit must be between 0 and 240, not 999", "5: hud.scale must be between 0.5 and 2, not 0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problems(c.text), c.expected) << c.text;
    EXPECT_TRUE(parse(c.text).value.values().empty()) << "no values beside diagnostics";
  }
}

TEST(Values, SetValidatesAndKeepsValuesOnError) {
  Values v(&schema());
  ASSERT_TRUE(v.set("fix.limit", "100"));
  vl::Status bad = v.set("fix.limit", "-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "fix.limit must be between 0 and 240, not -1");
  EXPECT_EQ(v.integer("fix.limit"), 100);
  bad = v.set("no.such", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown setting \"no.such\"");
  EXPECT_EQ(v.values().size(), 1u);

  // Setting a value equal to the default still stores an entry, so is_default() cannot tell
  // whether a key was set.
  ASSERT_TRUE(v.set("fix.enabled", "false"));
  EXPECT_TRUE(v.is_default("fix.enabled")) << "set to the default value";
  EXPECT_EQ(v.values().count("fix.enabled"), 1u);
  ASSERT_TRUE(v.set("hud.scale", "1.0"));
  EXPECT_FALSE(v.is_default("hud.scale")) << "the same number written differently";
  EXPECT_EQ(v.number("hud.scale"), 1.0);

  // Without a schema every key is unknown: set() returns an error where the readers would throw,
  // and serialize() has nothing to write.
  Values none;
  bad = none.set("fix.limit", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown setting \"fix.limit\"");
  EXPECT_EQ(none.serialize(), "");
}

TEST(Values, ReadersRefuseUnknownKeysAndWrongTypes) {
  Values v(&schema());
  // Catches only std::logic_error, so an exception of another kind would escape and fail the test.
  auto error_of = [](const std::function<void()>& read) -> std::string {
    try {
      read();
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "no error";
  };
  struct Case {
    std::function<void()> read;
    std::string error;
  };
  const std::string unknown = "setting \"no.such\" is not in the schema";
  // The key is looked up before its type is compared, so flag() on "no.such" reports the unknown
  // key, not a wrong type. The last case shows that a matching read throws nothing.
  const Case cases[] = {
      {[&] { v.flag("fix.limit"); }, "setting \"fix.limit\" is not a bool"},
      {[&] { v.integer("hud.scale"); }, "setting \"hud.scale\" is not an int"},
      {[&] { v.number("lights.mode"); }, "setting \"lights.mode\" is not a number"},
      {[&] { v.choice("fix.enabled"); }, "setting \"fix.enabled\" is not a choice"},
      {[&] { v.flag("no.such"); }, unknown},
      {[&] { v.integer("no.such"); }, unknown},
      {[&] { v.raw("no.such"); }, unknown},
      {[&] { v.spec("no.such"); }, unknown},
      {[&] { v.is_default("no.such"); }, unknown},
      {[&] { v.flag("Fix.Enabled"); }, "setting \"Fix.Enabled\" is not in the schema"},
      {[&] { Values().flag("fix.enabled"); }, "setting \"fix.enabled\" is not in the schema"},
      {[&] { v.flag("fix.enabled"); }, "no error"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.read), c.error);
}

TEST(Values, SerializeWritesEverySettingAndReadsBack) {
  auto parsed = parse("lights.mode = a=b\n  fix.limit=5   # comment\n");
  ASSERT_TRUE(parsed);
  std::string text = parsed.value.serialize();
  // The order is the schema's, not that of the text read. Unset settings are written with their
  // defaults, and the comment and odd spacing are gone.
  EXPECT_EQ(text, "fix.enabled = false\nfix.limit = 5\nhud.scale = 1\nlights.mode = a=b\n");

  auto again = parse(text);
  ASSERT_TRUE(again);
  for (const Spec& spec : schema().specs) EXPECT_EQ(again.value.raw(spec.key), parsed.value.raw(spec.key));
  EXPECT_EQ(again.value.serialize(), text);

  // Quotes are written as held and read back the same.
  Values quoted(&schema());
  // set() takes the text as it is, with no comment or blank removed. The quotes are therefore
  // stored and written out, and they shield the "#" when the line is read again.
  ASSERT_TRUE(quoted.set("lights.mode", "\"s # t\""));
  auto quoted_again = parse(quoted.serialize());
  ASSERT_TRUE(quoted_again);
  EXPECT_EQ(quoted_again.value.choice("lights.mode"), "\"s # t\"");

  // The one exception: a "#" after a blank outside quotes starts a comment when read back.
  Values hashed(&schema());
  ASSERT_TRUE(hashed.set("lights.mode", "x #y"));
  EXPECT_EQ(problems(hashed.serialize()),
            (std::vector<std::string>{
                "4: lights.mode must be one of off, near, far, a=b, \"q\", x #y, \"s # t\", not \"x\""}));
}

TEST(Values, LoadsFiles) {
  namespace fs = std::filesystem;
  const vl::testkit::TempDir dir;
  const fs::path file = dir / "mods.conf";
  std::ofstream(file) << "fix.limit = 7\n";
  auto loaded = load_values(file, schema());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.value.integer("fix.limit"), 7);
  // The result refers to the caller's schema itself, not to a copy.
  EXPECT_EQ(loaded.value.schema(), &schema());

  std::ofstream(file) << "\nfix.limit = seven\n";
  loaded = load_values(file, schema());
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  EXPECT_EQ(loaded.diagnostics[0].text(), "mods.conf:2: fix.limit must be an integer, not \"seven\"");

  fs::path missing = dir / "missing.conf";
  loaded = load_values(missing, schema());
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  EXPECT_EQ(loaded.diagnostics[0], (Diagnostic{missing.native(), 0, "cannot read " + missing.native()}));
}

}  // namespace
