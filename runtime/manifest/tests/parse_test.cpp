/*
 * Exercises the manifest parser on short texts, with exact message strings for the failures and
 * field values for the successes. Most inputs are built from a dash line with the addr, the shared
 * lines from base() and the fields under test. Failing inputs go through parse() and texts(), good
 * ones through entries(), which expects no diagnostics. The line number in a message matters as
 * much as its wording: line problems name their own line, entry problems the line of the dash.
 */
#include "vl/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vl::manifest::Entry;
using vl::manifest::Kind;
using vl::manifest::Loaded;
using vl::manifest::Source;

// Flattens the diagnostics to "file:line: message", so that one comparison covers place, wording,
// number and order.
std::vector<std::string> texts(const Loaded& loaded) {
  std::vector<std::string> out;
  for (const auto& d : loaded.diagnostics) out.push_back(d.text());
  return out;
}

// The fixed file name is why the expected messages begin with "m.yaml:".
Loaded parse(const std::string& text) { return vl::manifest::parse(text, "m.yaml"); }

// Parses and expects success; returns the entries.
std::vector<Entry> entries(const std::string& text) {
  // A failure is recorded here but does not stop the test, so callers check the size before they
  // index the result.
  Loaded loaded = parse(text);
  EXPECT_TRUE(loaded.ok()) << text << "\n" << testing::PrintToString(texts(loaded));
  return loaded.manifest.entries;
}

// The four fields every entry needs, for a kind, as indented lines.
std::string base(const std::string& kind) {
  return "  kind: " + kind + "\n  source: stablepatch\n  group: g\n";
}

// The expected list is complete and in order, so an extra message fails a case just as a missing
// one does.
struct DiagnosticCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

// Each case breaks one rule or shows how two problems combine. Field problems are reported
// together, as in "everything missing", but they keep the rules of the kind from running. A line
// problem does not: in "line then entry level" the duplicate kind is refused, the entry stays a
// nop, and the missing len is then reported as well.
TEST(ManifestParse, ReportsEveryDiagnosticText) {
  const std::string ok = "- addr: 0x401000\n" + base("byte_patch") + "  bytes: 90\n";
  // Some expectations need a trace. "0x" is too short for the hexadecimal branch and fails as a
  // decimal number. "+0x10" is 16, one past the highest offset, and ends the list, so the "zz"
  // after it goes unreported. The operand_slot limit itself is already refused, so two of the
  // three addresses give a message. A byte-order mark stands before the dash, so no entry opens
  // and all five lines are reported.
  const std::vector<DiagnosticCase> cases = {
      // line level
      {"indented dash", ok + "  - addr: 1\n", {"m.yaml:6: entries must start at column 1 with \"- \""}},
      {"field before any entry", "addr: 1\n", {"m.yaml:1: expected a list entry starting with \"- \""}},
      {"dash glued to key, first", "-addr: 1\n", {"m.yaml:1: expected a list entry starting with \"- \""}},
      {"dash glued to key, later", ok + "-addr: 1\n", {"m.yaml:6: entry fields must be indented"}},
      {"field at column 1", ok + "notes: x\n", {"m.yaml:6: entry fields must be indented"}},
      {"no colon", ok + "  just words\n", {"m.yaml:6: expected \"key: value\", got \"just words\""}},
      {"unknown key", ok + "  Addr: 1\n", {"m.yaml:6: unknown key \"Addr\""}},
      {"unknown key with open quote", ok + "  colour: 'red\n", {"m.yaml:6: unknown key \"colour\""}},
      {"unterminated quote", ok + "  notes: 'abc\n", {"m.yaml:6: unterminated quote in \"notes\""}},
      {"lone quote", ok + "  notes: \"\n", {"m.yaml:6: unterminated quote in \"notes\""}},
      {"mismatched quotes", ok + "  notes: 'abc\"\n", {"m.yaml:6: unterminated quote in \"notes\""}},
      {"duplicate key", ok + "  kind: nop\n", {"m.yaml:6: duplicate key \"kind\""}},
      // entry fields
      {"no addr", "-\n" + base("byte_patch") + "  bytes: 90\n", {"m.yaml:1: entry has no addr"}},
      {"empty addr", "- addr:\n" + base("byte_patch") + "  bytes: 90\n", {"m.yaml:1: entry has no addr"}},
      {"addr 0x alone", "- addr: 0x\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"0x\" is not a 32-bit address"}},
      {"addr 2^32", "- addr: 4294967296\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"4294967296\" is not a 32-bit address"}},
      {"addr hex too wide", "- addr: 0x100000000\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"0x100000000\" is not a 32-bit address"}},
      {"addr signed", "- addr: -1\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"-1\" is not a 32-bit address"}},
      {"addr empty item first only", "- addr: 1,,x\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"\" is not a 32-bit address"}},
      {"addr comma first", "- addr: ,1\n" + base("byte_patch") + "  bytes: 90\n",
       {"m.yaml:1: addr \"\" is not a 32-bit address"}},
      {"no kind", "- addr: 1\n  source: native\n  group: g\n", {"m.yaml:1: entry has no kind"}},
      {"unknown kind", "- addr: 1\n" + base("Nop") + "  len: 1\n", {"m.yaml:1: unknown kind \"Nop\""}},
      {"no source", "- addr: 1\n  kind: nop\n  group: g\n  len: 1\n", {"m.yaml:1: entry has no source"}},
      {"unknown source", "- addr: 1\n  kind: nop\n  source: mods\n  group: g\n  len: 1\n",
       {"m.yaml:1: unknown source \"mods\""}},
      {"no group", "- addr: 1\n  kind: nop\n  source: native\n  len: 1\n", {"m.yaml:1: entry has no group"}},
      {"empty group", "- addr: 1\n  kind: nop\n  source: native\n  group: ''\n  len: 1\n",
       {"m.yaml:1: entry has no group"}},
      {"odd bytes", "- addr: 1\n" + base("byte_patch") + "  bytes: 90 90 9\n",
       {"m.yaml:1: bytes \"90 90 9\" is not an even-length hex string"}},
      {"0x bytes", "- addr: 1\n" + base("byte_patch") + "  bytes: 0x90\n",
       {"m.yaml:1: bytes \"0x90\" is not an even-length hex string"}},
      {"empty bytes", "- addr: 1\n" + base("byte_patch") + "  bytes:\n",
       {"m.yaml:1: bytes \"\" is not an even-length hex string"}},
      {"len 0", "- addr: 1\n" + base("nop") + "  len: 0\n", {"m.yaml:1: len \"0\" is not a positive length"}},
      {"len 65537", "- addr: 1\n" + base("nop") + "  len: 65537\n",
       {"m.yaml:1: len \"65537\" is not a positive length"}},
      {"tso yes", "- addr: 1\n" + base("nop") + "  len: 1\n  tso: yes\n",
       {"m.yaml:1: tso \"yes\" is not true or false"}},
      {"tso True", "- addr: 1\n" + base("nop") + "  len: 1\n  tso: True\n",
       {"m.yaml:1: tso \"True\" is not true or false"}},
      {"resume +0", "- addr: 1\n" + base("mid_hook") + "  target: h\n  resume: +0\n",
       {"m.yaml:1: resume \"+0\" is not a 32-bit address or an offset +1 to +15"}},
      {"resume +16", "- addr: 1\n" + base("mid_hook") + "  target: h\n  resume: +16\n",
       {"m.yaml:1: resume \"+16\" is not a 32-bit address or an offset +1 to +15"}},
      {"resume +0x10 after good", "- addr: 1\n" + base("mid_hook") + "  target: h\n  resume: +1, +0x10, zz\n",
       {"m.yaml:1: resume \"+0x10\" is not a 32-bit address or an offset +1 to +15"}},
      // two field problems: both reported, the kind's rules skipped
      {"no group and bad len", "- addr: 1\n  kind: byte_patch\n  source: native\n  len: 0\n",
       {"m.yaml:1: entry has no group", "m.yaml:1: len \"0\" is not a positive length"}},
      {"everything missing", "-\n",
       {"m.yaml:1: entry has no addr", "m.yaml:1: entry has no kind", "m.yaml:1: entry has no source",
        "m.yaml:1: entry has no group"}},
      // entry structure
      {"resume on a nop", "- addr: 1\n" + base("nop") + "  len: 1\n  resume: +1\n",
       {"m.yaml:1: nop takes no resume addresses"}},
      {"several addresses and resume", "- addr: 0x100, 0x200\n" + base("mid_hook") + "  target: h\n  resume: 0x300\n",
       {"m.yaml:1: an entry with several addresses takes no resume addresses"}},
      {"several addresses and site", "- addr: 1, 2\n" + base("nop") + "  len: 1\n  site: here\n",
       {"m.yaml:1: an entry with several addresses takes no site"}},
      {"byte_patch without bytes", "- addr: 1\n" + base("byte_patch"), {"m.yaml:1: byte_patch needs bytes"}},
      {"data_poke len mismatch", "- addr: 1\n" + base("data_poke") + "  bytes: 0102\n  len: 3\n",
       {"m.yaml:1: len 3 does not match 2 bytes"}},
      {"byte_patch with target", "- addr: 1\n" + base("byte_patch") + "  bytes: 01\n  target: t\n",
       {"m.yaml:1: byte_patch takes no target"}},
      {"nop without len", "- addr: 1\n" + base("nop"), {"m.yaml:1: nop needs len"}},
      {"nop with bytes", "- addr: 1\n" + base("nop") + "  len: 1\n  bytes: 90\n", {"m.yaml:1: nop takes only len"}},
      {"call_redirect without target", "- addr: 1\n" + base("call_redirect"),
       {"m.yaml:1: call_redirect needs a target symbol"}},
      {"func_replace with bytes", "- addr: 1\n" + base("func_replace") + "  target: f\n  bytes: 90\n",
       {"m.yaml:1: func_replace takes no bytes"}},
      {"call_redirect len 7", "- addr: 1\n" + base("call_redirect") + "  target: f\n  len: 7\n",
       {"m.yaml:1: call_redirect len must be 5 (call rel32) or 6 (call [mem])"}},
      {"data_slot without target", "- addr: 1\n" + base("data_slot"), {"m.yaml:1: data_slot needs a target slot"}},
      {"operand_slot with len", "- addr: 1\n" + base("operand_slot") + "  target: s\n  len: 6\n",
       {"m.yaml:1: operand_slot takes no bytes or len"}},
      {"operand_slot too high", "- addr: 0x1000000, 0x2000000, 0x3000000\n" + base("operand_slot") + "  target: s\n",
       {"m.yaml:1: operand_slot 0x02000000 is above 0x02000000",
        "m.yaml:1: operand_slot 0x03000000 is above 0x02000000"}},
      {"imm_redirect without target", "- addr: 1\n" + base("imm_redirect"),
       {"m.yaml:1: imm_redirect needs a target symbol"}},
      {"vtable_redirect with bytes", "- addr: 1\n" + base("vtable_redirect") + "  target: f\n  bytes: 00\n",
       {"m.yaml:1: vtable_redirect takes no bytes or len"}},
      {"marker with len", "- addr: 1\n" + base("marker") + "  tso: true\n  len: 1\n",
       {"m.yaml:1: marker takes no bytes, target or len"}},
      {"marker without tso", "- addr: 1\n" + base("marker"), {"m.yaml:1: marker needs tso: true"}},
      {"marker with tso false", "- addr: 1\n" + base("marker") + "  tso: false\n",
       {"m.yaml:1: marker needs tso: true"}},
      // line-level problems come before the entry's own, which sit at its "- " line
      {"line then entry level", "- addr: 1\n" + base("nop") + "  kind: marker\n",
       {"m.yaml:5: duplicate key \"kind\"", "m.yaml:1: nop needs len"}},
      {"byte-order mark", "\xEF\xBB\xBF- addr: 1\n" + base("nop") + "  len: 1\n",
       {"m.yaml:1: expected a list entry starting with \"- \"", "m.yaml:2: expected a list entry starting with \"- \"",
        "m.yaml:3: expected a list entry starting with \"- \"", "m.yaml:4: expected a list entry starting with \"- \"",
        "m.yaml:5: expected a list entry starting with \"- \""}},
  };
  for (const auto& c : cases) {
    Loaded loaded = parse(c.text);
    EXPECT_EQ(texts(loaded), c.expected) << c.name;
    // Holds also where a good entry stands before the bad line: one diagnostic drops the entries
    // already read.
    EXPECT_TRUE(loaded.manifest.entries.empty()) << c.name;
  }
}

// An empty manifest is valid, not an error.
TEST(ManifestParse, EmptyFilesHaveNoEntries) {
  // The last text has nothing but blanks and CRLF line ends, and the comment text has no final
  // newline.
  for (const char* text : {"", "[]\n", "# only a comment\n\n   \n# another", "---\n[]\n", "\r\n\t\r\n"}) {
    Loaded loaded = parse(text);
    EXPECT_TRUE(loaded.ok()) << text;
    EXPECT_TRUE(loaded.manifest.entries.empty()) << text;
  }
}

// One entry with every key but bytes, which a mid_hook does not take. It mixes quoted and plain
// values, a comment after a value and a CRLF line end.
TEST(ManifestParse, ReadsEveryField) {
  auto e = entries(
      "# fixes\n"
      "---\n"
      "- addr: 0x0040A1B2\n"
      "  kind: mid_hook\n"
      "  source: widescreen\n"
      "  group: \"hud scale\"\n"
      "  target: vl_hud_hook\n"
      "  len: 6\n"
      "  tso: true\n"
      "  setting: widescreen.hud\n"
      "  resume: 0x0040A1C0, +7\n"
      "  site: 'CHud::Draw # inner'\n"
      "  notes: a#b  # trailing comment\r\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].addr, 0x40A1B2u);
  EXPECT_EQ(e[0].kind, Kind::mid_hook);
  EXPECT_EQ(e[0].source, Source::widescreen);
  EXPECT_EQ(e[0].group, "hud scale");
  EXPECT_EQ(e[0].target, "vl_hud_hook");
  EXPECT_EQ(e[0].len, 6u);
  EXPECT_TRUE(e[0].tso);
  EXPECT_EQ(e[0].setting, "widescreen.hud");
  // The absolute address comes first, then the offset added to the addr: 0x40A1B2 + 7 = 0x40A1B9.
  EXPECT_EQ(e[0].resume, (std::vector<uint32_t>{0x40A1C0, 0x40A1B9}));
  // The colons stay because only the first one in the line splits, and the hash stays because it
  // is inside quotes.
  EXPECT_EQ(e[0].site, "CHud::Draw # inner");
  // The first hash follows a letter and is kept; the second follows a blank and cuts the rest, the
  // '\r' included.
  EXPECT_EQ(e[0].notes, "a#b");
  EXPECT_EQ(e[0].file, "m.yaml");
  // The comment and the "---" above the entry count as lines.
  EXPECT_EQ(e[0].line, 3);
  // The given len is used instead of the default 5 for a mid_hook.
  EXPECT_EQ(e[0].span(), 6u);
  EXPECT_TRUE(e[0].lift_time());
}

TEST(ManifestParse, EntryStartsAndComments) {
  // A lone dash, then fields; the hash after a blank cuts, inside quotes or a word it stays.
  auto e = entries("-\n  addr: 1\n" + base("nop") + "  len: 1\n  notes: keep # drop\n" +
                   "- addr: 2 # comment\n" + base("nop") + "  len: 1\n  notes: 'keep # this'\n" +
                   "- addr: 3\n" + base("nop") + "  len: 1\n  notes: \"x\"y\"\n");
  ASSERT_EQ(e.size(), 3u);
  // The entry belongs to the line of its lone dash, not to that of its first field.
  EXPECT_EQ(e[0].line, 1);
  EXPECT_EQ(e[0].notes, "keep");
  EXPECT_EQ(e[1].addr, 2u);
  EXPECT_EQ(e[1].notes, "keep # this");
  EXPECT_EQ(e[2].notes, "x\"y");  // quotes are taken literally, no escapes
}

// Quotes are removed only if the value starts with one. This value ends with a quote but begins
// with a letter, so it stays whole.
TEST(ManifestParse, ValuesTakenLiterallyWithoutLeadingQuote) {
  auto e = entries("- addr: 1\n" + base("nop") + "  len: 1\n  notes: it's \"fine\"\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].notes, "it's \"fine\"");
}

// Both prefixes, "0x" and "0X", mean hexadecimal, and "010" is decimal 10, not octal 8. The
// highest 32-bit value is accepted in both notations. The last case has more than eight digits,
// which is fine because the value is limited, not the length of the text.
TEST(ManifestParse, NumbersAndLengths) {
  struct Case {
    const char* addr;
    uint32_t value;
  };
  for (const Case& c : {Case{"0X1F", 31}, Case{"010", 10}, Case{"0xffffffff", 0xFFFFFFFF}, Case{"4294967295", 0xFFFFFFFF},
                        Case{"0x00000000000401000", 0x401000}}) {
    // func_replace needs only a target besides the base fields, so nothing but the addr varies
    // here.
    auto e = entries(std::string("- addr: ") + c.addr + "\n" + base("func_replace") + "  target: f\n");
    ASSERT_EQ(e.size(), 1u) << c.addr;
    EXPECT_EQ(e[0].addr, c.value) << c.addr;
  }
  // The largest len allowed, written in hexadecimal: 0x10000 is 65536.
  auto e = entries("- addr: 1\n" + base("nop") + "  len: 0x10000\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].len, 65536u);
}

// A blank may even split a byte, so "9 0" is the single byte 0x90. Tabs and mixed case work too.
// The len of 4 in the second entry must equal the four bytes or the entry would be refused.
TEST(ManifestParse, BytesIgnoreBlanks) {
  auto e = entries("- addr: 1\n" + base("byte_patch") + "  bytes: 9 0\n- addr: 8\n" + base("data_poke") +
                   "  bytes: \"dEaD\tbE eF\"\n  len: 4\n");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].bytes, (std::vector<uint8_t>{0x90}));
  EXPECT_EQ(e[1].bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(e[1].span(), 4u);
}

// The comma at the end of the first line carries the list on to the next, which has no key of its
// own. The three addresses become three entries that share the len and the line of the one dash.
TEST(ManifestParse, AddressListsExpandAndContinue) {
  auto e = entries("- addr: 0x10, 0x20,\n    0x30\n" + base("nop") + "  len: 2\n");
  ASSERT_EQ(e.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(e[i].addr, 0x10u * (i + 1));
    EXPECT_EQ(e[i].line, 1);
    EXPECT_EQ(e[i].len, 2u);
  }
}

// The comma after 1 makes the next line part of addr, whose value becomes "1, kind: nop". The kind
// line from base() is then the first one seen, so no duplicate is reported, only the bad address.
TEST(ManifestParse, ContinuationSwallowsFieldLines) {
  Loaded loaded = parse("- addr: 1,\n  kind: nop\n" + base("nop") + "  len: 1\n");
  EXPECT_EQ(texts(loaded), (std::vector<std::string>{"m.yaml:1: addr \"kind: nop\" is not a 32-bit address"}));
}

// Offsets are added to the addr of each entry, while absolute addresses are kept as written and
// come first.
TEST(ManifestParse, ResumeOffsets) {
  auto one = entries("- addr: 0x100\n" + base("mid_hook") + "  target: h\n  resume: 0x200, +5\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].resume, (std::vector<uint32_t>{0x200, 0x105}));

  // Several addresses may have offsets: +5 and +0xf give 0x105 and 0x10F for the first, 0x305 and
  // 0x30F for the second.
  auto two = entries("- addr: 0x100, 0x300\n" + base("mid_hook") + "  target: h\n  resume: +5, +0xf\n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].resume, (std::vector<uint32_t>{0x105, 0x10F}));
  EXPECT_EQ(two[1].resume, (std::vector<uint32_t>{0x305, 0x30F}));

  // The sum wraps at 32 bits without a diagnostic: 0xFFFFFFFE + 3 leaves 1.
  auto wrap = entries("- addr: 0xFFFFFFFE\n" + base("mid_hook") + "  target: h\n  resume: +3\n");
  ASSERT_EQ(wrap.size(), 1u);
  EXPECT_EQ(wrap[0].resume, (std::vector<uint32_t>{1}));
}

// The two tables below follow the order of the entries in this text, so a new entry needs a value
// in both at the same place.
TEST(ManifestParse, SpansAndLiftTime) {
  auto e = entries("- addr: 1\n" + base("call_redirect") + "  target: f\n" +  // no len: 5 bytes
                   "- addr: 0x10\n" + base("call_redirect") + "  target: f\n  len: 6\n" +
                   "- addr: 0x20\n" + base("marker") + "  tso: true\n" +
                   "- addr: 0x30\n" + base("func_replace") + "  target: f\n" +
                   "- addr: 0x40\n" + base("operand_slot") + "  target: s\n" +
                   "- addr: 0x50\n" + base("imm_redirect") + "  target: f\n" +
                   "- addr: 0x60\n" + base("mid_hook") + "  target: h\n" +
                   "- addr: 0x70\n" + base("data_slot") + "  target: s\n");
  ASSERT_EQ(e.size(), 8u);
  // The first two are both call_redirect: 5 is the default and 6 comes from len. The marker covers
  // nothing, and the func_replace counts its first byte only.
  const uint32_t spans[] = {5, 6, 0, 1, 6, 4, 5, 4};
  const bool lift[] = {true, true, false, false, true, true, true, false};
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].span(), spans[i]) << i;
    EXPECT_EQ(e[i].lift_time(), lift[i]) << i;
  }
  Entry odd;
  // A value that is no Kind passes all the cases of the switch in span() and gets 1; in
  // lift_time() it takes the default.
  odd.kind = static_cast<Kind>(42);
  EXPECT_EQ(odd.span(), 1u);
  EXPECT_FALSE(odd.lift_time());
}

// The indented dash opens no new entry and its "addr: 2" is dropped with the line. The first entry
// is still open, so the next line is a second kind for it.
TEST(ManifestParse, IndentedDashStaysInEntryBefore) {
  Loaded loaded = parse("- addr: 1\n" + base("nop") + "  len: 1\n  - addr: 2\n  kind: nop\n");
  EXPECT_EQ(texts(loaded), (std::vector<std::string>{"m.yaml:6: entries must start at column 1 with \"- \"",
                                                     "m.yaml:7: duplicate key \"kind\""}));
}

// Values missing from the tables give "?" and do not fail.
TEST(ManifestParse, NamesOfKindsAndSources) {
  using vl::manifest::to_string;
  EXPECT_EQ(to_string(Kind::marker), "marker");
  EXPECT_EQ(to_string(Kind::imm_redirect), "imm_redirect");
  EXPECT_EQ(to_string(static_cast<Kind>(11)), "?");
  EXPECT_EQ(to_string(Source::native), "native");
  EXPECT_EQ(to_string(static_cast<Source>(4)), "?");
  // Position 8 in the table holds the value 10, so a kind's number is not its index. A lookup has
  // to compare the kind field, as to_string() does.
  EXPECT_EQ(static_cast<int>(vl::manifest::kKinds[8].kind), 10);
}

}  // namespace
