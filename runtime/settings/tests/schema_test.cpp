// The mod-settings schema reader and the value check.
#include "vl/settings/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

using namespace vl::settings;

// The name given here is what the tests expect in Spec::file and in each diagnostic's file.
Parsed<Schema> parse(std::string_view text) { return parse_schema(text, "settings.yaml"); }

// The diagnostics as "line: message", for compact comparisons.
std::vector<std::string> problems(std::string_view text) {
  std::vector<std::string> out;
  for (const Diagnostic& d : parse(text).diagnostics) {
    EXPECT_EQ(d.file, "settings.yaml");
    out.push_back(std::to_string(d.line) + ": " + d.message);
  }
  return out;
}

using Problems = std::vector<std::string>;

// A whole setting of one type, with extra field lines (each already indented).
std::string setting(std::string_view key, std::string_view type, std::string_view default_value,
                    std::string_view extra = "") {
  return fmt::format("- key: {}\n  type: {}\n  default: {}\n  title: T\n{}", key, type, default_value, extra);
}

// One setting of each type, with the fields in differing orders. The text also mixes in a leading
// comment, a blank line between settings, tab indentation and a last line without a line feed,
// none of which may disturb the fields read.
TEST(Schema, ReadsSettingsWithEveryField) {
  auto parsed = parse(R"(# Mod settings
- key: stablepatch.frame_limit
  type: int
  min: 0
  max: 240
  default: 60
  title: "Frame limit"   # shown in the editor
  notes: 0 turns it off
  replaces: old.frame_limit

- key: widescreen.hud_scale
	type: number
	min: -0.5
	max: 1e-3
	step: 0.25
	default: 0
	title: HUD scale
- key: panorama.lights
  type: choice
  choices: [low, medium, high]
  default: medium
  title: Lights
- key: a.b
  type: bool
  default: false
  title: A)");
  // The streamed message is evaluated only when the assertion fails, so diagnostics[0] is not
  // touched on an empty list.
  ASSERT_TRUE(parsed) << parsed.diagnostics[0].text();
  const auto& specs = parsed.value.specs;
  ASSERT_EQ(specs.size(), 4u);

  const Spec& frame = specs[0];
  EXPECT_EQ(frame.key, "stablepatch.frame_limit");
  EXPECT_EQ(frame.type, Type::integer);
  EXPECT_EQ(frame.int_min, 0);
  EXPECT_EQ(frame.int_max, 240);
  EXPECT_EQ(frame.default_value, "60");
  EXPECT_EQ(frame.title, "Frame limit");
  EXPECT_EQ(frame.notes, "0 turns it off");
  EXPECT_EQ(frame.replaces, "old.frame_limit");
  EXPECT_EQ(frame.file, "settings.yaml");
  EXPECT_EQ(frame.line, 2u);
  // Bounds of the other kind keep their initial values: an int setting still has the number range
  // of -1e300 to 1e300. That range also applies to a number without min and max, which is why
  // SettingRules expects a default of 1e301 to be refused.
  EXPECT_EQ(frame.number_min, -1e300);
  EXPECT_EQ(frame.number_max, 1e300);

  const Spec& hud = specs[1];
  EXPECT_EQ(hud.type, Type::number);
  EXPECT_EQ(hud.number_min, -0.5);
  EXPECT_EQ(hud.number_max, 1e-3);
  EXPECT_EQ(hud.step, 0.25);
  EXPECT_EQ(hud.int_min, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hud.int_max, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(hud.line, 11u);

  EXPECT_EQ(specs[2].choices, (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_EQ(specs[3].key, "a.b");
  EXPECT_EQ(specs[3].type, Type::boolean);
  EXPECT_EQ(specs[3].title, "A");

  // The lookup returns a pointer into the specs vector itself, not a copy, so addresses can be
  // compared. It matches the whole key and its case: neither "A.B" nor the prefix "a" finds "a.b".
  EXPECT_EQ(parsed.value.find("a.b"), &specs[3]);
  EXPECT_EQ(parsed.value.find("A.B"), nullptr);
  EXPECT_EQ(parsed.value.find("a"), nullptr);
}

// A schema without settings is valid, not a fault. The indented comment and the line holding only
// a tab matter because indentation otherwise marks a field, which would be refused before the
// first "- ". The last text checks that a carriage return after the "#" goes with the comment.
TEST(Schema, EmptyAndCommentOnlyTextsGiveAnEmptySchema) {
  for (std::string_view text : {"", "\n\n", "# only a comment\n   # another\n\t\n", "#\r\n"}) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value.specs.empty());
  }
}

// Faults in the form of a line, each reported with that line's own number. Reading goes on after a
// fault, so one text can give several.
TEST(Schema, LineRules) {
  struct Case {
    std::string text;
    Problems expected;
  };
  const Case cases[] = {
      {"- key: a.b\ntype: bool\n  default: false\n  title: A\n",
       {"2: setting fields must be indented", "1: setting has no type"}},
      {"  type: bool\n\ttitle: A\n",
       {"1: expected a list entry starting with \"- \"", "2: expected a list entry starting with \"- \""}},
      // An indented setting start is skipped: its fields belong to the setting before it.
      {setting("a.b", "bool", "false") + "  - key: c.d\n  notes: n\n",
       {"5: settings must start at column 1 with \"- \""}},
      {"  - key: c.d\n  type: bool\n",
       {"1: settings must start at column 1 with \"- \"", "2: expected a list entry starting with \"- \""}},
      {setting("a.b", "bool", "false") + "-\n", {"5: setting fields must be indented"}},
      {setting("a.b", "bool", "false") + "  no colon here\n", {"5: expected \"key: value\", got \"no colon here\""}},
      {"- just text\n", {"1: expected \"key: value\", got \"just text\"", "1: setting has no key",
                         "1: setting has no type", "1: setting has no title", "1: setting has no default"}},
      {setting("a.b", "bool", "false") + "  colour: red\n  Title: x\n",
       {"5: unknown field \"colour\"", "6: unknown field \"Title\""}},
      {setting("a.b", "bool", "false") + "  notes: \"open\n  replaces: \"\n",
       {"5: unterminated quote in \"notes\"", "6: unterminated quote in \"replaces\""}},
      {setting("a.b", "bool", "false") + "  title: Second\n", {"5: duplicate field \"title\""}},
      {setting("a.b", "bool", "false") + "  : empty name\n", {"5: unknown field \"\""}},
  };
  // The whole lists are compared, so a missing, extra or reordered diagnostic fails the case.
  // EXPECT rather than ASSERT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(problems(c.text), c.expected) << c.text;
}

TEST(Schema, SettingRules) {
  struct Case {
    std::string text;
    Problems expected;
  };
  // An empty list means the text must be accepted. Keys need a dot with text on both sides, so
  // "volume", ".a" and "a." fail, while a leading digit and underscores pass. One field can give
  // two faults: "min: x" on a bool is refused as an integer and again because a bool takes no
  // bounds. The max of 9223372036854775808 is one above the signed 64-bit range, so it counts as
  // no integer at all.
  const Case cases[] = {
      {"- type: bool\n  default: false\n  title: A\n", {"1: setting has no key"}},
      {setting("Audio.Volume", "bool", "false"), {"1: key \"Audio.Volume\" must be lowercase words joined by dots"}},
      {setting("volume", "bool", "false"), {"1: key \"volume\" must be lowercase words joined by dots"}},
      {setting(".a", "bool", "false"), {"1: key \".a\" must be lowercase words joined by dots"}},
      {setting("a.", "bool", "false"), {"1: key \"a.\" must be lowercase words joined by dots"}},
      {setting("a-b.c", "bool", "false"), {"1: key \"a-b.c\" must be lowercase words joined by dots"}},
      {setting("a..b", "bool", "false"), {}},
      {setting("2d.lights", "bool", "false"), {}},
      {setting("snake_case.key_2", "bool", "false"), {}},
      {"- key: a.b\n  default: false\n  title: A\n", {"1: setting has no type"}},
      {setting("a.b", "Bool", "false"), {"1: unknown type \"Bool\""}},
      {setting("a.b", "float", "1"), {"1: unknown type \"float\""}},
      {"- key: a.b\n  type: bool\n  default: false\n", {"1: setting has no title"}},
      {"- key: a.b\n  type: bool\n  default: false\n  title:\n", {"1: setting has no title"}},
      {"- key: a.b\n  type: bool\n  default: false\n  title: \"\"\n", {"1: setting has no title"}},
      {"- key: a.b\n  type: bool\n  title: A\n", {"1: setting has no default"}},
      // Bounds of a number.
      {setting("a.b", "number", "1", "  min: 1e400\n"), {"1: min \"1e400\" is not a number"}},
      {setting("a.b", "number", "1", "  min: +1\n"), {"1: min \"+1\" is not a number"}},
      {setting("a.b", "number", "1", "  max: inf\n  step: nan\n"),
       {"1: max \"inf\" is not a number", "1: step \"nan\" is not a number"}},
      {setting("a.b", "number", "1", "  min: 0x10\n  max: 1,5\n"),
       {"1: min \"0x10\" is not a number", "1: max \"1,5\" is not a number"}},
      {setting("a.b", "number", "0.001", "  min: -0.5\n  max: 1e-3\n"), {}},
      // Bounds of an int, and of types without bounds.
      {setting("a.b", "int", "1", "  min: 1.0\n  max: 9223372036854775808\n"),
       {"1: min \"1.0\" is not an integer", "1: max \"9223372036854775808\" is not an integer"}},
      {setting("a.b", "int", "1", "  min: +1\n  max: 0x10\n"),
       {"1: min \"+1\" is not an integer", "1: max \"0x10\" is not an integer"}},
      {setting("a.b", "int", "1", "  step: 1\n"), {"1: only a number takes a step"}},
      {setting("a.b", "bool", "false", "  min: 0\n"), {"1: only an int or a number takes min and max"}},
      {setting("a.b", "bool", "false", "  min: x\n"),
       {"1: min \"x\" is not an integer", "1: only an int or a number takes min and max"}},
      {setting("a.b", "choice", "x", "  choices: [x, y]\n  max: 3\n  step: 1\n"),
       {"1: only an int or a number takes min and max", "1: only a number takes a step"}},
      // Choices.
      {setting("a.b", "choice", "low", "  choices: [low]\n"), {"1: choice needs at least two choices"}},
      {setting("a.b", "choice", "low"), {"1: choice needs at least two choices"}},
      {setting("a.b", "choice", "low", "  choices: [ , ]\n"), {"1: choice needs at least two choices"}},
      // A bool with choices: the default is not checked once the setting has a problem.
      {setting("a.b", "bool", "maybe", "  choices: [x, y]\n"), {"1: only a choice takes choices"}},
      // Defaults.
      {setting("a.b", "int", "11", "  min: 0\n  max: 10\n"), {"1: default: a.b must be between 0 and 10, not 11"}},
      {setting("a.b", "int", "1.5", "  min: 0\n  max: 10\n"), {"1: default: a.b must be an integer, not \"1.5\""}},
      {setting("a.b", "number", "61", "  min: 0.5\n  max: 60\n"),
       {"1: default: a.b must be between 0.5 and 60, not 61"}},
      {setting("a.b", "number", "1e301"), {"1: default: a.b must be between -1e+300 and 1e+300, not 1e+301"}},
      {setting("a.b", "bool", "True"), {"1: default: a.b must be true or false, not \"True\""}},
      {setting("a.b", "choice", "Low", "  choices: [low, high]\n"),
       {"1: default: a.b must be one of low, high, not \"Low\""}},
      // Line-level problems do not stop the default check.
      {setting("a.b", "bool", "yes", "  colour: red\n"),
       {"5: unknown field \"colour\"", "1: default: a.b must be true or false, not \"yes\""}},
      // Duplicates.
      {setting("a.b", "bool", "false") + setting("a.c", "bool", "true") + setting("a.b", "int", "1"),
       {"9: duplicate setting \"a.b\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(problems(c.text), c.expected) << c.text;
}

// A quoted text longer than 80 characters is cut to 80 and "…"; control bytes are
// written as \xNN; a text of 80 printable characters comes out as it is.
TEST(Schema, LongAndControlTextsAreQuotedShort) {
  const std::string eighty(80, 'x');
  // Each "é" is two bytes in UTF-8, so this text has 162 bytes but 81 characters. It tells a limit
  // counted in characters from one counted in bytes, which would cut after 40 of them.
  const std::string eighty_one_accents = [] {
    std::string text;
    for (int i = 0; i < 81; ++i) text += "é";
    return text;
  }();
  // 160 bytes are exactly 80 whole characters, the part the message must keep.
  const std::string eighty_accents = eighty_one_accents.substr(0, 160);
  struct Case {
    std::string text;
    Problems expected;
  };
  // The first two cases sit on either side of the limit: 80 characters come out unchanged, and the
  // 81st is replaced by "…". The third is a line of 10,485,760 bytes whose message must stay as
  // short as the others. In the last two, control bytes sit in a field name and in a value, since
  // both are quoted in messages.
  const Case cases[] = {
      {setting("a.b", "bool", "false") + "  " + eighty + "\n",
       {"5: expected \"key: value\", got \"" + eighty + "\""}},
      {setting("a.b", "bool", "false") + "  " + eighty + "y\n",
       {"5: expected \"key: value\", got \"" + eighty + "…\""}},
      {setting("a.b", "bool", "false") + "  " + std::string(10 << 20, 'z') + "\n",
       {"5: expected \"key: value\", got \"" + std::string(80, 'z') + "…\""}},
      {setting("a.b", "bool", "false") + "  " + eighty_one_accents + ": 1\n",
       {"5: unknown field \"" + eighty_accents + "…\""}},
      {setting("a.b", "bool", "false") + "  \x1b[2J\x07\x7f: 1\n", {"5: unknown field \"\\x1b[2J\\x07\\x7f\""}},
      {setting("a.b", "int", "1", "  min: \x01\n"), {"1: min \"\\x01\" is not an integer"}},
  };
  // Only the first 200 bytes are printed on failure, because one of the texts is over ten million
  // bytes long.
  for (const Case& c : cases) EXPECT_EQ(problems(c.text), c.expected) << c.text.substr(0, 200);
}

// Settings a schema holds by the hundred thousand load, and a duplicate key among them
// is still found.
TEST(Schema, ALargeSchemaLoads) {
  // Comparing every pair of 200,000 keys would take about 20 billion comparisons, so a duplicate
  // check that slow would show as a test that hardly finishes. No time limit is asserted here.
  std::string text;
  constexpr int kSettings = 200'000;
  for (int i = 0; i < kSettings; ++i) text += setting(fmt::format("mod.setting_{}", i), "bool", "false");
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.specs.size(), size_t(kSettings));
  text += setting("mod.setting_0", "bool", "true");
  EXPECT_EQ(problems(text), Problems{fmt::format("{}: duplicate setting \"mod.setting_0\"", 4 * kSettings + 1)});
}

TEST(Schema, OnlyAFaultlessTextGivesSettings) {
  auto parsed = parse(setting("a.b", "bool", "false") + setting("a.c", "bool", "maybe"));
  EXPECT_FALSE(parsed);
  EXPECT_TRUE(parsed.value.specs.empty());
  ASSERT_EQ(parsed.diagnostics.size(), 1u);
  // Diagnostic::text() joins the file, line and message with colons, so this also fixes the form a
  // user reads.
  EXPECT_EQ(parsed.diagnostics[0].text(), "settings.yaml:5: default: a.c must be true or false, not \"maybe\"");
}

TEST(Schema, QuotesCommentsAndChoices) {
  struct Case {
    std::string field;  // one indented field line of a valid string setting
    std::string notes;  // the "notes" text it gives
  };
  // A "#" starts a comment only after a blank and outside quotes, so "a # b" is cut to "a" while
  // "a#b" stays whole. Quotes are taken off only when they enclose the value, as the text with
  // "quoted" in the middle shows. Inside them a backslash gives the next character, so "\q"
  // becomes "q". The last character still closes the quote when a backslash precedes it, and that
  // backslash is kept as text.
  const Case cases[] = {
      {"notes: \"a # b\"", "a # b"},
      {"notes: a # b", "a"},
      {"notes: a#b", "a#b"},
      {"notes: #all comment", ""},
      {"notes: \"say \\\"hi\\\"\"", "say \"hi\""},
      {"notes: \"back\\\\slash\"", "back\\slash"},
      {"notes: \"ends in \\\"", "ends in \\"},
      {"notes: \"\\q\"", "q"},
      {"notes: it's \"quoted\" inside", "it's \"quoted\" inside"},
      {"notes:   spaced out  \t", "spaced out"},
      {"notes: x\r", "x"},
      {"notes: a: b", "a: b"},
      {"notes: \"#\" # after", "#"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(setting("a.b", "bool", "false", "  " + c.field + "\n"));
    ASSERT_TRUE(parsed) << c.field << ": " << parsed.diagnostics[0].text();
    EXPECT_EQ(parsed.value.specs[0].notes, c.notes) << c.field;
  }

  struct ChoiceCase {
    std::string choices;
    std::vector<std::string> items;
  };
  // The brackets are optional and come off only as a pair, so "[a, b" keeps its "[" in the first
  // item. Blank items are dropped. Quotes around a single item stay part of it, while quotes
  // around the whole list are removed and protect a "#" inside it from being read as a comment.
  const ChoiceCase choice_cases[] = {
      {"[low, medium, high]", {"low", "medium", "high"}},
      {"low, , high", {"low", "high"}},
      {"[ a ,b,  c  ]", {"a", "b", "c"}},
      {"[\"x\", y]", {"\"x\"", "y"}},
      {"\"[a, a#b, a # b]\"", {"a", "a#b", "a # b"}},
      {"[a, b", {"[a", "b"}},
  };
  for (const ChoiceCase& c : choice_cases) {
    // The last item serves as the default so that the default check passes. For the list ending in
    // "a # b" the unquoted default is cut to "a", which is also one of its items.
    auto parsed = parse(setting("a.b", "choice", c.items.back(), "  choices: " + c.choices + "\n"));
    ASSERT_TRUE(parsed) << c.choices << ": " << parsed.diagnostics[0].text();
    EXPECT_EQ(parsed.value.specs[0].choices, c.items) << c.choices;
  }

  // Defaults the comment rule shapes, checked against the choices.
  for (auto [written, value] : {std::pair{"\"a # b\"", "a # b"}, {"a # b", "a"}, {"a#b", "a#b"}}) {
    // All three possible readings are among the choices, so a wrong one would still load. Only the
    // comparison of default_value tells them apart.
    auto parsed = parse(setting("a.b", "choice", written, "  choices: \"[a, a#b, a # b]\"\n"));
    ASSERT_TRUE(parsed) << written;
    EXPECT_EQ(parsed.value.specs[0].default_value, value);
  }
}

// Calls validate() on specs built by hand, without the schema reader. An empty result means the
// value is accepted. The messages lack the "default: " that SettingRules expects in front, as that
// belongs to the reader.
TEST(Validate, ChecksTypesBoundsAndChoices) {
  auto spec = [](std::string key, Type type) {
    Spec s;
    s.key = std::move(key);
    s.type = type;
    return s;
  };
  Spec flag = spec("x.flag", Type::boolean);
  Spec count = spec("x.count", Type::integer);
  count.int_min = -3;
  count.int_max = 7;
  // Its bounds are left as they start, so the whole signed 64-bit range is allowed. One above the
  // maximum is then refused as not an integer rather than as out of range.
  Spec wide = spec("x.wide", Type::integer);
  Spec scale = spec("x.scale", Type::number);
  scale.number_min = 0.5;
  scale.number_max = 60;
  Spec mode = spec("x.mode", Type::choice);
  mode.choices = {"low", "medium", "high"};
  // The value 9 matches none of the four types used above. Such a spec must be reported, not
  // accept whatever it is given.
  Spec broken = spec("x.broken", static_cast<Type>(9));
  struct Case {
    // A reference to one of the specs above, which must therefore outlive the table.
    const Spec& spec;
    std::string value;
    std::string problem;
  };
  // Bounds are inclusive: -3, 7, 0.5 and 60 pass. A number out of range is shown as parsed, so
  // "1e3" appears as 1000, while text that is no number is quoted as written. Blanks and a leading
  // "+" are refused because validate() does no trimming of its own.
  const Case cases[] = {
      {flag, "true", ""},
      {flag, "false", ""},
      {flag, "True", "x.flag must be true or false, not \"True\""},
      {flag, "1", "x.flag must be true or false, not \"1\""},
      {flag, "", "x.flag must be true or false, not \"\""},
      {count, "-3", ""},
      {count, "7", ""},
      {count, "8", "x.count must be between -3 and 7, not 8"},
      {count, "-4", "x.count must be between -3 and 7, not -4"},
      {count, "+1", "x.count must be an integer, not \"+1\""},
      {count, " 1", "x.count must be an integer, not \" 1\""},
      {count, "1 ", "x.count must be an integer, not \"1 \""},
      {count, "-", "x.count must be an integer, not \"-\""},
      {count, "", "x.count must be an integer, not \"\""},
      {count, "0x1", "x.count must be an integer, not \"0x1\""},
      {wide, "-9223372036854775808", ""},
      {wide, "9223372036854775807", ""},
      {wide, "9223372036854775808", "x.wide must be an integer, not \"9223372036854775808\""},
      {scale, "0.5", ""},
      {scale, "60", ""},
      {scale, "6e1", ""},
      {scale, "1.5E+1", ""},
      {scale, "0.49", "x.scale must be between 0.5 and 60, not 0.49"},
      {scale, "60.000001", "x.scale must be between 0.5 and 60, not 60.000001"},
      {scale, "1e3", "x.scale must be between 0.5 and 60, not 1000"},
      {scale, "+1", "x.scale must be a number, not \"+1\""},
      {scale, " 1", "x.scale must be a number, not \" 1\""},
      {scale, "1,5", "x.scale must be a number, not \"1,5\""},
      {scale, "inf", "x.scale must be a number, not \"inf\""},
      {scale, "-infinity", "x.scale must be a number, not \"-infinity\""},
      {scale, "nan", "x.scale must be a number, not \"nan\""},
      {scale, "1e400", "x.scale must be a number, not \"1e400\""},
      {scale, "0x1p3", "x.scale must be a number, not \"0x1p3\""},
      {scale, "1e", "x.scale must be a number, not \"1e\""},
      {mode, "medium", ""},
      {mode, "Medium", "x.mode must be one of low, medium, high, not \"Medium\""},
      {mode, "\"low\"", "x.mode must be one of low, medium, high, not \"\"low\"\""},
      {broken, "anything", "unknown type"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate(c.spec, c.value), c.problem) << c.spec.key << " " << c.value;
}

TEST(Schema, LoadsFiles) {
  namespace fs = std::filesystem;
  const vl::testkit::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path file = dir / "settings.yaml";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load_schema opens it.
  std::ofstream(file) << setting("a.b", "bool", "false") << "  colour: red\n";

  auto loaded = load_schema(file);
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  // Faults inside a file name it without its directory, so the temporary path does not appear.
  EXPECT_EQ(loaded.diagnostics[0].text(), "settings.yaml:5: unknown field \"colour\"");

  // Opening the file again truncates it, so the "colour" line is gone and the same path now loads.
  std::ofstream(file) << setting("a.b", "bool", "false");
  loaded = load_schema(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.value.specs[0].file, "settings.yaml");

  // A directory must fail like a missing file, although some platforms let a stream open one. As
  // no line was read, the line is 0, and the path is given in full.
  for (const fs::path& bad : {dir / "missing.yaml", dir}) {
    loaded = load_schema(bad);
    ASSERT_EQ(loaded.diagnostics.size(), 1u);
    EXPECT_EQ(loaded.diagnostics[0], (Diagnostic{bad.native(), 0, "cannot read " + bad.native()}));
  }
}

}  // namespace
