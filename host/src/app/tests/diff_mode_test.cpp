// The difference test on the diagnostics fixture, whose game library has deliberately
// wrong stand-ins: it must find exactly those.
#include "diag_driver.hpp"
#include "vl/host/diff_mode.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

namespace vl::host {
namespace {

using namespace testing;

// Sets every exponent bit and the quiet bit before adding the payload, so any small payload yields
// a quiet NaN: payload 1 gives 0x7FF8000000000001. The memcpy moves the bits as they are, with no
// numeric conversion in between.
double nan_with_payload(uint64_t payload) {
  uint64_t bits = 0x7FF8000000000000ull | payload;
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// The common starting point for both sides of a comparison. The expected texts below quote its
// values, such as "interp=7" for top and "4 bytes from 0x00500000" for memory, so changing a
// number here means changing those texts too.
diff::Report ok_report() {
  diff::Report r;
  r.regs[4] = 0x1000;
  r.top = 7;
  r.st[0] = 1.5;
  r.hash = 42;
  r.changed = 4;
  r.first_changed = 0x500000;
  return r;
}

// Each case starts from two identical reports and edits one or both, so the text names only what
// the edit caused. Where an edit touches two fields, the expected text shows which one compare
// puts first: esi wins over top, and top wins over st0.
TEST(DiffTest, CompareReports) {
  struct Case {
    const char* what;
    void (*change)(diff::Report& lifted, diff::Report& interp);
    // The exact message expected from compare, or nullopt when the two reports must count as
    // equal.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"equal", [](diff::Report&, diff::Report&) {}, std::nullopt},
      {"NaNs with different payloads agree",
       [](diff::Report& l, diff::Report& i) { l.st[0] = nan_with_payload(1), i.st[0] = nan_with_payload(2); },
       std::nullopt},
      {"0 and -0 differ", [](diff::Report& l, diff::Report& i) { l.st[1] = 0.0, i.st[1] = -0.0; },
       "st1 lifted=0 interp=-0"},
      {"a register, in report order",
       [](diff::Report& l, diff::Report& i) { l.regs[6] = 1, i.regs[6] = 2, l.top = 6; },
       "esi lifted=0x00000001 interp=0x00000002"},
      {"eip is not compared", [](diff::Report& l, diff::Report&) { l.eip = 5; }, std::nullopt},
      {"top before the stack", [](diff::Report& l, diff::Report& i) { l.top = 6, i.st[0] = 2; },
       "x87 top lifted=6 interp=7"},
      {"one extra byte",
       [](diff::Report& l, diff::Report&) { l.changed = 5, l.hash = 43; },
       "memory lifted=5 bytes from 0x00500000 interp=4 bytes from 0x00500000"},
      {"same count, other bytes", [](diff::Report& l, diff::Report&) { l.hash = 7; },
       "memory lifted=4 bytes from 0x00500000 interp=4 bytes from 0x00500000"},
  };
  for (const Case& c : cases) {
    diff::Report l = ok_report(), i = ok_report();
    c.change(l, i);
    EXPECT_EQ(diff::compare(l, i), c.text) << c.what;
  }
}

// The same detail value is used for each status, which shows how its meaning depends on the
// status: an address in hexadecimal for 1 to 3, a decimal signal number for 100 (0x401234 is
// 4198964), and no part of the text for 0, 4 and 5.
TEST(DiffTest, StatusTexts) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "ok"},
      {1, "returned to 0x00401234"},
      {2, "unsupported at 0x00401234"},
      {3, "handed off at 0x00401234"},
      {4, "no report"},
      {100, "signal 4198964"},
      {5, "?"},
  };
  for (const auto& [status, text] : cases) {
    diff::Report r;
    r.status = status;
    r.detail = 0x401234;
    EXPECT_EQ(diff::status_text(r), text);
  }
}

// Runs the test in a fresh process on the fixture with a list of addresses.
ChildRun diff_run(const std::vector<uint32_t>& list, DiffTestOptions options = {}) {
  // The folder must live until the child has ended, because the child reads the list from it. It
  // is removed when this function returns.
  TempDir dir;
  // The comment line and the blank line are there on purpose: the list reader has to skip both,
  // and an empty list still produces a file with these two lines.
  std::string text = "# functions under test\n\n";
  for (uint32_t address : list) text += fmt::format("0x{:x}\n", address);
  // Replaces any list path the caller has set, so callers choose only the other options.
  options.list = dir.write("list.txt", text).string();
  return run_in_child([&] { return run_diff_tests(load_diag_game(), options); });
}

// Counts occurrences, not lines. The result equals a number of lines only when the text can appear
// at most once in each, as the "[DIFF] " prefix does. The search resumes one character after each
// match.
size_t lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The ten addresses split into five that differ, one that is not lifted and four that must agree:
// kAddRight, kStoreRight, kFloatAdd and kLocalBelow. Adding a function to the list changes the
// counts in the summary, and a wrong one also needs its own line in the expected texts.
TEST(DiffTest, FindsExactlyTheWrongFunctions) {
  const ChildRun r = diff_run({kAddRight, kAddWrong, kStoreRight, kStoreWrong, kFloatAdd, kRetElsewhere, kUnsupported,
                               kNotLifted, kArgAbove, kLocalBelow});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains_text(r.err, "diff-test: 10 functions, 12 iterations each: 4 agree, 5 differ, 0 inconclusive, "
                                   "1 not lifted\n"))
      << r.err;
  // Together with the five patterns below this proves "exactly": each expected line is present,
  // and there is no room for a sixth.
  EXPECT_EQ(lines_with(r.err, "[DIFF] "), 5u) << r.err;
  // Every difference shows at the first iteration (control word 0x027f, pointer arguments).
  const std::vector<std::string> expected = {
      fmt::format("\\[DIFF\\] 0x{:08x} iteration 0 cw=027f: eax lifted=0x([0-9a-f]{{8}}) interp=0x[0-9a-f]{{8}}\n",
                  kAddWrong),
      fmt::format("\\[DIFF\\] 0x{:08x} iteration 0 cw=027f: memory lifted=(\\d+) bytes from 0x([0-9a-f]{{8}}) "
                  "interp=(\\d+) bytes from 0x\\2\n",
                  kStoreWrong),
      fmt::format("\\[DIFF\\] 0x{:08x} iteration 0 cw=027f: status lifted=returned to 0xfffffff1 interp=ok\n",
                  kRetElsewhere),
      fmt::format("\\[DIFF\\] 0x{:08x} iteration 0 cw=027f: status lifted=ok interp=unsupported at 0x{:08x}\n",
                  kUnsupported, kUnsupported),
      fmt::format("\\[DIFF\\] 0x{:08x} iteration 0 cw=027f: memory lifted=\\d+ bytes from 0x[0-9a-f]{{8}} interp=\\d+ "
                  "bytes from 0x[0-9a-f]{{8}}\n",
                  kArgAbove),
  };
  // The patterns are searched anywhere in the output, so this loop does not check the order of the
  // lines.
  for (const std::string& line : expected) EXPECT_TRUE(std::regex_search(r.err, std::regex(line))) << line << "\n" << r.err;
  // The extra byte: one more changed byte on the lifted side, from the same address.
  std::smatch m;
  // Entry 1 is the kStoreWrong pattern, so the order of the vector matters here. Its groups are
  // the lifted byte count, the start address and the interpreter's byte count, and the back
  // reference \2 demands the same address on both sides. The assertion stops the test before
  // unfilled groups are read.
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(expected[1])));
  EXPECT_EQ(std::stoi(m[1].str()), std::stoi(m[3].str()) + 1) << m[0];
}

TEST(DiffTest, ControlWordChangesEveryThreeIterations) {
  // Iterations 0-2 run under 0x027f, 3-5 under 0x007f, where the stand-in goes wrong.
  const ChildRun r = diff_run({kControlWord});
  // Comparing the whole output also shows that a function is reported once, at its first
  // difference: iterations 4 and 5 run under the same control word but add no lines.
  EXPECT_EQ(r.err, "[DIFF] 0x00401f00 iteration 3 cw=007f: eax lifted=0x0000007e interp=0x0000007f\n"
                   "diff-test: 1 functions, 12 iterations each: 0 agree, 1 differ, 0 inconclusive, 0 not lifted\n");
}

// Runs the same two callers with and without deep. The caller itself agrees in both modes, so a
// difference can only come from the callee, which the interpreter side executes itself when deep
// is set.
TEST(DiffTest, DeepRunsInterpretTheCallees) {
  DiffTestOptions shallow, deep;
  deep.deep = true;
  const std::string agrees = "diff-test: 1 functions, 12 iterations each: 1 agree, 0 differ, 0 inconclusive, 0 not lifted\n";
  const std::string differs = "diff-test: 1 functions, 12 iterations each: 0 agree, 1 differ, 0 inconclusive, 0 not lifted\n";
  struct Case {
    uint32_t address;
    DiffTestOptions options;
    // Texts that must each appear somewhere in the output. They need not be all of it.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Shallow: the callee runs lifted on both sides.
      {kCallWrong, shallow, {agrees}},
      {kCallWrong, deep, {"[DIFF] 0x00401f80 iteration 0 cw=027f: eax lifted=0x00000006 interp=0x00000005\n", differs}},
      {kCallUnsupported, shallow, {agrees}},
      // A nested interpreter failure ends the child without a report.
      {kCallUnsupported, deep,
       {"[DIFF] interpreter: unsupported instruction at 0x00401700",
        "[DIFF] 0x00401fa0 iteration 0 cw=027f: status lifted=ok interp=no report\n", differs}},
  };
  for (const Case& c : cases) {
    const ChildRun r = diff_run({c.address}, c.options);
    for (const std::string& line : c.lines) EXPECT_TRUE(contains_text(r.err, line)) << line << "\n" << r.err;
    // Derives the expected number of differences from the case itself. The prefix includes "0x",
    // so the "[DIFF] interpreter:" line is left out: the last case lists two "[DIFF]" texts but
    // counts as one difference.
    const size_t differences = size_t(std::count_if(c.lines.begin(), c.lines.end(),
                                                    [](const std::string& l) { return l.starts_with("[DIFF] 0x"); }));
    // Catches differences that the case does not list. For the shallow cases the expected number
    // is 0.
    EXPECT_EQ(lines_with(r.err, "[DIFF] 0x"), differences) << r.err;
  }
}

// The inputs of a call must not depend on what ran before it, so that a difference found in a long
// list can be repeated with that one address.
TEST(DiffTest, CallsDependOnlyOnSeedAndAddress) {
  DiffTestOptions options;
  options.verbose = true;
  options.x87_args = 2;
  options.iterations = 6;
  const ChildRun alone = diff_run({kAddWrong}, options);
  const ChildRun after_others = diff_run({kNotLifted, kAddRight, kAddWrong}, options);
  // Cuts the output at the summary, whose counts differ between a list of one function and a list
  // of three. The two functions listed first must print nothing before it.
  const auto diff_lines = [](const std::string& err) { return err.substr(0, err.find("diff-test: ")); };
  EXPECT_EQ(diff_lines(alone.err), diff_lines(after_others.err));
  // The verbose details: the arguments with the two x87 values, the 24 floats at ECX, and
  // both outcomes with five stack values (the two pushed, the others empty).
  EXPECT_TRUE(std::regex_search(alone.err, std::regex("\n  args( [0-9a-f]{8}\\([^)]*\\)){6} st0=\\S+ st1=\\S+\n"
                                                      "  \\[ecx\\]( \\S+){24}\n"
                                                      "  lifted ok( [0-9a-f]{8}){8} top=6 st0=\\S+ st1=\\S+ "
                                                      "mem=0@00000000\n"
                                                      "  interp ok( [0-9a-f]{8}){8} top=6 st0=\\S+ st1=\\S+ "
                                                      "mem=0@00000000\n")))
      << alone.err;
  options.seed = 2;
  // Position 0 means the output begins with this line, so the wrong function is still caught at
  // the first iteration under another seed.
  EXPECT_EQ(diff_run({kAddWrong}, options).err.find("[DIFF] 0x00401200 iteration 0"), 0u);
  EXPECT_NE(diff_lines(diff_run({kAddWrong}, options).err), diff_lines(alone.err));  // other random floats
}

TEST(DiffTest, InconclusiveAndEmptyRuns) {
  // One iteration keeps the hanging case to a single wait for the alarm.
  DiffTestOptions once;
  once.iterations = 1;
  // With no iterations nothing can be compared, so lifted functions end as inconclusive, while a
  // function that is not lifted is still counted as such.
  DiffTestOptions none;
  none.iterations = 0;
  struct Case {
    std::vector<uint32_t> list;
    DiffTestOptions options;
    int status;
    std::string summary;
  };
  const Case cases[] = {
      // The lifted stand-in never returns: its 2-second alarm makes the call inconclusive.
      {{kHang}, once, 0, "diff-test: 1 functions, 1 iterations each: 0 agree, 0 differ, 1 inconclusive, 0 not lifted\n"},
      {{kAddWrong, kNotLifted, kAddRight}, none, 0,
       "diff-test: 3 functions, 0 iterations each: 0 agree, 0 differ, 2 inconclusive, 1 not lifted\n"},
  };
  for (const Case& c : cases) {
    const ChildRun r = diff_run(c.list, c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The summary must be the entire output: an inconclusive function prints no "[DIFF]" line and
    // leaves the exit status at 0.
    EXPECT_EQ(r.err, c.summary);
  }
  // A list without addresses is an error with status 1, unlike a run that reaches no conclusion.
  const ChildRun empty = diff_run({});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(std::regex_match(empty.err, std::regex("diff-test: no addresses in .*list.txt\n"))) << empty.err;
}

}  // namespace
}  // namespace vl::host
