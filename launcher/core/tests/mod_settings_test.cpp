/*
 * Checks, table by table, the path of a mod setting through text: ModSettingsSchema::parse turns a
 * schema into specs, accepts decides which texts a spec allows, and ModSettingValues reads
 * mods.conf lines against the specs and writes them out again. All of it happens on strings in
 * memory, without files. A value stays the text that was written, and a refused one never replaces
 * an earlier value or the default. Several tests share kSchema, so a change to it has to be
 * followed in each of their expectations.
 */
#include "vl/launcher/mod_settings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>

namespace vl::launcher {
namespace {

using Spec = ModSettingSpec;

// The range of an int setting whose min or max is absent or does not read.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Two entries the launcher drops, then one setting of every kind.
constexpr std::string_view kSchema = R"(# Mod settings
- key: a.untitled
  type: int
  default: 5
- key: a.float
  type: float
  default: 1
  title: Float
- key: n.big
  type: int
  default: 0
  title: Any integer
- key: n.count
  type: int
  min: 0
  max: 10
  default: 1
  title: Count
  notes: How many.
  replaces: old.count
- key: n.ratio
  type: number
  min: 0
  max: 1
  step: 0.05
  default: 0.25
  title: "Ratio \"r\""
- key: q.brackets
  type: choice
  choices: [low, medium, high]
  default: medium
  title: Quality
- key: q.gaps
  type: choice
  choices: low,,high
  default: low
  title: Gaps
- key: b.flag
  type: bool
  default: "true"
  title: Flag
- key: b.quoted
  type: bool
  default: "say \"hi\""
  title: Quoted
)";

// Seven of the nine entries survive, in the order of the text. a.untitled has no title, and float
// is not one of the known types. The replaces line of n.count leaves no trace in its spec, and the
// empty item in "low,,high" is not a choice.
TEST(ModSettingsSchema, ReadsEveryKindAndDropsIncompleteEntries) {
  const std::vector<Spec> expected = {
      {"n.big", Spec::Int{kInt64Min, kInt64Max}, "0", "Any integer", ""},
      {"n.count", Spec::Int{0, 10}, "1", "Count", "How many."},
      {"n.ratio", Spec::Number{0, 1, 0.05}, "0.25", "Ratio \"r\"", ""},
      {"q.brackets", Spec::Choice{{"low", "medium", "high"}}, "medium", "Quality", ""},
      {"q.gaps", Spec::Choice{{"low", "high"}}, "low", "Gaps", ""},
      {"b.flag", Spec::Bool{}, "true", "Flag", ""},
      {"b.quoted", Spec::Bool{}, "say \"hi\"", "Quoted", ""},  // defaults are not checked
  };
  EXPECT_EQ(ModSettingsSchema::parse(kSchema), expected);
}

TEST(ModSettingsSchema, LinesAndFields) {
  // Builds the expected bool spec. Its default title T is the one most of the texts below use, so
  // a case names a title only where that is what it tests.
  auto flag = [](std::string key, std::string defaultValue, std::string title = "T") {
    return Spec{std::move(key), Spec::Bool{}, std::move(defaultValue), std::move(title), ""};
  };
  struct Case {
    const char* what;
    std::string_view text;
    std::vector<Spec> specs;
  };
  // The line-break case mixes CR LF, CR, vertical tab, form feed and the UTF-8 forms of U+2028,
  // U+0085 and U+2029. Its literal is split after \x85 because the d of "default" is a hex digit
  // and would be read as part of the escape. In the quotes case a lone quote is no pair and stays.
  // Inside a removed pair, two backslashes and a quote come out as one backslash and a quote,
  // while a backslash before n is left alone.
  const Case cases[] = {
      {"empty text", "", {}},
      {"lines before the first entry form one",
       "key: top.level\ntype: bool\ndefault: true\ntitle: T\n- key: a.b\n  type: bool\n  default: false\n  title: T\n",
       {flag("top.level", "true"), flag("a.b", "false")}},
      {"indentation is not read",
       "- key: a.b\ntype: bool\n      default: true\n title: T", {flag("a.b", "true")}},
      {"every line break counts", "- key: a.b\r\n  type: bool\r  default: true\v  title: T\xE2\x80\xA8- key: c.d\f"
       "type: bool\xC2\x85" "default: false\xE2\x80\xA9title: U\r\n",
       {flag("a.b", "true"), flag("c.d", "false", "U")}},
      {"an indented dash starts no entry",
       "- key: a.b\n  type: bool\n  default: true\n  title: T\n  - key: c.d\n", {flag("a.b", "true")}},
      {"a repeated field replaces", "- key: a.b\n  type: bool\n  default: true\n  default: false\n  title: T\n",
       {flag("a.b", "false")}},
      {"comments, and a # inside a value",
       "# head\n- key: a.b\n   # indented comment\n  type: bool\n  default: true\n  title: Colour #1\n",
       {flag("a.b", "true", "Colour #1")}},
      {"lines without a colon are skipped", "- key: a.b\n  type: bool\n  oops\n  default: true\n  title: T\n",
       {flag("a.b", "true")}},
      {"quotes: only a pair around the whole value is removed",
       "- key: a.b\n  type: bool\n  default: \"\n  title: \"x\" y\n- key: c.d\n  type: bool\n  default: \"\"\n  title: "
       "\"a\\\\\"b\\n\"\n",
       {flag("a.b", "\"", "\"x\" y"), flag("c.d", "", "a\\\"b\\n")}},
      {"no default, unknown type: dropped",
       "- key: a.b\n  type: bool\n  title: T\n- key: c.d\n  type: string\n  default: x\n  title: T\n", {}},
      {"an empty title still counts", "- key: a.b\n  type: bool\n  default: true\n  title:\n", {flag("a.b", "true", "")}},
  };
  for (const Case& c : cases) EXPECT_EQ(ModSettingsSchema::parse(c.text), c.specs) << c.what;
}

TEST(ModSettingsSchema, BoundsThatDoNotReadKeepTheirDefaults) {
  struct Case {
    std::string_view fields;
    Spec::Kind kind;
  };
  // A bound that is malformed or out of range counts as absent, while the other bound still
  // applies: -9223372036854775809 is one below the smallest integer, so min falls back, yet max
  // still becomes 3. A leading plus is allowed here, as in +3 and +.5, although accepts refuses it
  // in a value. For choices, both layers of brackets go and the blanks around each item are
  // trimmed, but the blank inside "c d" stays.
  const Case cases[] = {
      {"type: int\n  min: low\n  max: 1.5", Spec::Int{kInt64Min, kInt64Max}},
      {"type: int\n  min: -9223372036854775809\n  max: +3", Spec::Int{kInt64Min, 3}},
      {"type: int\n  min: 2\n  max: 9223372036854775807", Spec::Int{2, kInt64Max}},
      {"type: number", Spec::Number{-1e300, 1e300, 1.0}},
      {"type: number\n  min: -0.5\n  max: 1e999\n  step: nan", Spec::Number{-0.5, 1e300, 1.0}},
      {"type: number\n  min: +.5\n  max: 2E1\n  step: 0x1", Spec::Number{0.5, 20, 1.0}},
      {"type: choice", Spec::Choice{{}}},
      {"type: choice\n  choices: [[ a ,b\t, c d ]] ", Spec::Choice{{"a", "b", "c d"}}},
  };
  for (const Case& c : cases) {
    // The same frame serves every type because the default x is never checked against the setting.
    // The first field follows the two blanks at the end of the literal, and later fields bring
    // their own indentation.
    const std::string text = "- key: a.b\n  default: x\n  title: T\n  " + std::string(c.fields) + "\n";
    const std::vector<Spec> specs = ModSettingsSchema::parse(text);
    // Asserted rather than expected, since the next line reads the first element.
    ASSERT_EQ(specs.size(), 1u) << c.fields;
    EXPECT_EQ(specs[0].kind, c.kind) << c.fields;
  }
}

TEST(ModSettingSpec, Accepts) {
  const Spec anyInt{"a.b", Spec::Int{}, "0", "T", ""};
  const Spec smallInt{"a.b", Spec::Int{-2, 10}, "0", "T", ""};
  const Spec unit{"a.b", Spec::Number{0, 1, 0.1}, "0", "T", ""};
  const Spec anyNumber{"a.b", Spec::Number{}, "0", "T", ""};
  const Spec quality{"a.b", Spec::Choice{{"low", "high", "very high", "+1 stop"}}, "low", "T", ""};
  const Spec flag{"a.b", Spec::Bool{}, "true", "T", ""};
  struct Case {
    // Only a reference, so the specs above are named objects that outlive the table.
    const Spec& spec;
    std::string_view value;
    bool accepted;
  };
  // An int is an optional minus and decimal digits, so 007 passes but a plus, a blank, a fraction
  // or hex does not. A number may also have an exponent or start with the point, as in 1e-1 and
  // .5, but must be finite and in range: 1e301 is too large even for the default bounds of 1e300
  // either way. Choices and bools are compared whole and with their case. "+1 stop" shows that the
  // ban on a leading plus belongs to the numeric kinds and not to all values.
  const Case cases[] = {
      {anyInt, "9223372036854775807", true},  {anyInt, "-9223372036854775808", true},
      {anyInt, "9223372036854775808", false}, {anyInt, "-9223372036854775809", false},
      {anyInt, "007", true},                  {anyInt, "+5", false},
      {anyInt, "", false},                    {anyInt, "-", false},
      {anyInt, " 5", false},                  {anyInt, "5 ", false},
      {anyInt, "5.0", false},                 {anyInt, "0x10", false},
      {anyInt, "\"4\"", false},               {smallInt, "-2", true},
      {smallInt, "10", true},                 {smallInt, "-3", false},
      {smallInt, "11", false},                {unit, "0.5", true},
      {unit, "1e-1", true},                   {unit, ".5", true},
      {unit, "0", true},                      {unit, "1", true},
      {unit, "-0", true},                     {unit, "1.0000001", false},
      {unit, "2", false},                     {unit, "nan", false},
      {unit, "inf", false},                   {unit, "+0.5", false},
      {unit, "0,5", false},                   {unit, "\"0.5\"", false},
      {unit, "", false},                      {anyNumber, "-1e300", true},
      {anyNumber, "1e301", false},            {anyNumber, "1e999", false},
      {anyNumber, "infinity", false},         {anyNumber, "0x1p3", false},
      {quality, "very high", true},           {quality, "High", false},
      {quality, "", false},                   {quality, "\"low\"", false},
      {quality, "+1 stop", true},             {flag, "+true", false},
      {flag, "true", true},                   {flag, "false", true},
      {flag, "True", false},                  {flag, "1", false},
      {flag, "\"true\"", false},              {flag, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.spec.accepts(c.value), c.accepted) << '"' << c.value << '"';
}

// What a mods.conf line leaves a setting of kSchema at, as serialize writes it: the
// line's value, the default, or no line at all.
TEST(ModSettingValues, EdgeCases) {
  // Taken from the same parse as in the schema test, so the cases about dropped entries and about
  // choices cover the schema reader and the value reader together.
  const std::vector<Spec> specs = ModSettingsSchema::parse(kSchema);
  struct Case {
    const char* what;
    std::string_view modsConf;
    std::string key;
    // Empty when the output must hold no line for the key at all, which differs from a line that
    // shows the default.
    std::optional<std::string> written;
  };
  // A refused value shows up as the default from kSchema: 0 for n.big, 1 for n.count, 0.25 for
  // n.ratio. When a setting is given twice, the last accepted line counts, so 4 then 7 gives 7,
  // but 4 then 11 stays at 4 because 11 is above the maximum of 10. Accepted text is not
  // normalised: 1e-1 is written back as 1e-1, not as 0.1.
  const Case cases[] = {
      {"entry without a title: dropped", "a.untitled = 5", "a.untitled", std::nullopt},
      {"entry of type float: dropped", "a.float = 1", "a.float", std::nullopt},
      {"[low, medium, high]: brackets are not part of a choice", "q.brackets = high", "q.brackets", "high"},
      {"[low, medium, high]: no choice \"[low\"", "q.brackets = [low", "q.brackets", "medium"},
      {"low,,high: high is one", "q.gaps = high", "q.gaps", "high"},
      {"low,,high: no empty choice", "q.gaps = ", "q.gaps", "low"},
      {"the largest 64-bit integer", "n.big = 9223372036854775807", "n.big", "9223372036854775807"},
      {"one more overflows", "n.big = 9223372036854775808", "n.big", "0"},
      {"the smallest 64-bit integer", "n.big = -9223372036854775808", "n.big", "-9223372036854775808"},
      {"a leading plus", "n.big = +5", "n.big", "0"},
      {"a number in range", "n.ratio = 0.5", "n.ratio", "0.5"},
      {"an exponent, kept as written", "n.ratio = 1e-1", "n.ratio", "1e-1"},
      {"nan", "n.ratio = nan", "n.ratio", "0.25"},
      {"inf", "n.ratio = inf", "n.ratio", "0.25"},
      {"above the maximum", "n.ratio = 2", "n.ratio", "0.25"},
      {"a # comment after a value", "n.count = 4 # four", "n.count", "4"},
      {"a # right after a value", "n.count = 4#four", "n.count", "4"},
      {"a line beginning with #", "# n.count = 4", "n.count", "1"},
      {"a quoted int", "n.count = \"4\"", "n.count", "1"},
      {"a quoted number", "n.ratio = \"0.5\"", "n.ratio", "0.25"},
      {"a quoted bool", "b.flag = \"false\"", "b.flag", "true"},
      {"a schema value in quotes with a backslash-quote pair", "", "b.quoted", "say \"hi\""},
      {"a key outside the schema", "x.other = 1", "x.other", std::nullopt},
      {"blanks around key and value", " \tn.count\t=\t 7 \t", "n.count", "7"},
      {"no spaces around =", "n.count=7", "n.count", "7"},
      {"a second = belongs to the value", "q.gaps = low=high", "q.gaps", "low"},
      {"a later line replaces", "n.count = 4\nn.count = 7", "n.count", "7"},
      {"a later refused line does not", "n.count = 4\r\nn.count = 11", "n.count", "4"},
      {"a line without =", "n.count 4", "n.count", "1"},
  };
  for (const Case& c : cases) {
    // The default is filled in only by serialize, so going through the text shows what a setting
    // ends up with, whether its line was read, refused or missing.
    const std::string text = ModSettingValues::parse(c.modsConf, specs).serialize(specs);
    std::optional<std::string> written;
    std::istringstream lines(text);
    // The prefix includes " = ", so one key cannot match another that merely begins with it. The
    // three characters added to the key's length skip that separator.
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(c.key + " = ")) written = line.substr(c.key.size() + 3);
    EXPECT_EQ(written, c.written) << c.what;
  }
}

TEST(ModSettingValues, SerializeWritesEverySettingInSchemaOrder) {
  const std::vector<Spec> specs = ModSettingsSchema::parse(kSchema);
  // The values hold only two settings of the schema and one from outside it. The output follows
  // the specs: the outside key is left out and the five settings without a value appear with their
  // defaults.
  const ModSettingValues values{{{"x.outside", "1"}, {"n.count", "7"}, {"b.flag", "false"}}};
  EXPECT_EQ(values.serialize(specs),
            "n.big = 0\n"
            "n.count = 7\n"
            "n.ratio = 0.25\n"
            "q.brackets = medium\n"
            "q.gaps = low\n"
            "b.flag = false\n"
            "b.quoted = say \"hi\"\n");
  // Without specs there is nothing to write, even though three values are held.
  EXPECT_EQ(values.serialize({}), "");
  // What serialize writes reads back as the same values.
  EXPECT_EQ(ModSettingValues::parse(values.serialize(specs), specs).serialize(specs), values.serialize(specs));
}

TEST(ModSettingSpec, FormatsNumbersForTheSettingsScreen) {
  struct Case {
    double value;
    std::string_view text;
  };
  // At most four decimals are kept and trailing zeros are dropped: 1.23456 rounds to 1.2346, and
  // 0.00001 rounds to 0.0000 and so reads 0. Large values are written out in full, without an
  // exponent.
  const Case cases[] = {
      {0.5, "0.5"}, {2, "2"},     {100, "100"},    {1.23456, "1.2346"}, {0.00001, "0"},
      {0, "0"},     {-1.5, "-1.5"}, {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Spec::format(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace vl::launcher
