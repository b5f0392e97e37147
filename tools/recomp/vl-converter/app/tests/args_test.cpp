/*
 * Pins how the command line is read: the split into command, options and positionals, then the
 * lenient readers of numbers, address lists and address files, the usage text and the job count.
 * The readers are run over tables or small files, which show that malformed text yields a fallback
 * or a zero instead of an error.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "commands.hpp"
#include "run_program.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace vl::converter {
namespace {

using testkit::TempDir;
using testing::write_text;

Args parse(std::vector<std::string_view> arguments) { return parse_args(arguments); }

TEST(ConverterArgs, OptionSyntax) {
  // The value begins after the first "=", so "a=b" keeps its own. A single dash makes no option:
  // "-" and "-x" stay positionals.
  Args a = parse({"build", "--out=a=b", "--json", "module.bc", "-", "-x", "--e=", "--flag"});
  EXPECT_EQ(a.command, "build");
  EXPECT_EQ(a.get("out"), "a=b");
  EXPECT_EQ(a.get("json"), "module.bc");  // a flag consumes the next non-option argument
  EXPECT_EQ(a.get("e"), "");
  EXPECT_EQ(a.get("flag"), "");
  EXPECT_EQ(a.positionals, (std::vector<std::string>{"-", "-x"}));
  EXPECT_FALSE(a.get("exe").has_value());

  // The first "--out" is followed by another option, so it gets an empty value instead of
  // swallowing "--json".
  Args b = parse({"link", "--out", "--json", "--out", "second", "--", "x"});
  EXPECT_EQ(b.get("out"), "second");  // the last occurrence wins
  EXPECT_EQ(b.get("json"), "");
  EXPECT_EQ(b.get(""), "x");  // "--" is an option with the empty name
  EXPECT_TRUE(b.positionals.empty());

  Args none = parse({});
  EXPECT_EQ(none.command, "");
}

TEST(ConverterArgs, ToSize) {
  // 99 is the fallback passed in. It comes back when the text does not begin with a digit or its
  // number exceeds 64 bits; otherwise the leading digits count and the rest is dropped.
  struct Case {
    std::optional<std::string> text;
    uint64_t want;
  } cases[] = {
      {std::nullopt, 99}, {"", 99}, {"-3", 99}, {" 3", 99}, {"x3", 99}, {"0", 0},
      {"3x", 3}, {"400", 400}, {"007", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 99}, {"99999999999999999999999junk", 99},
  };
  for (const auto& c : cases) EXPECT_EQ(to_size(c.text, 99), c.want) << c.text.value_or("<absent>");
}

TEST(ConverterArgs, OptLevelSaturatesInsteadOfWrapping) {
  EXPECT_EQ(opt_level(std::nullopt), 2);
  EXPECT_EQ(opt_level("0"), 0);
  EXPECT_EQ(opt_level("7"), 7);
  EXPECT_EQ(opt_level("4294967296"), 2147483647);  // would wrap to 0 as a plain cast
  EXPECT_EQ(opt_level("18446744073709551616"), 2);  // too big for to_size: the default
}

TEST(ConverterArgs, ParseAddresses) {
  using V = std::vector<uint32_t>;
  // Pieces between commas are read as hex up to the first other character, so "abcdefgh" gives
  // 0xABCDEF. An empty, unreadable or over-32-bit piece becomes 0 and keeps its place; only the
  // empty piece after a final comma is dropped, so "," gives one 0.
  struct Case {
    std::optional<std::string> text;
    V want;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"0x10,2A", {0x10, 0x2A}},
      {"0x401000,,0x402000,", {0x401000, 0, 0x402000}},
      {",5", {0, 5}},
      {",", {0}},
      {"0X401000", {0}},
      {" 0x10", {0}},
      {"0x", {0}},
      {"0xffffffff,100000000,0x1ffffffff", {0xFFFFFFFF, 0, 0}},
      {"0x401000\r,abcdefgh", {0x401000, 0xABCDEF}},
      {"deadBEEF", {0xDEADBEEF}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_addresses(c.text), c.want) << c.text.value_or("<absent>");
}

TEST(ConverterArgs, TsoFile) {
  TempDir dir;
  // Blank lines are skipped here, whereas parse_addresses turns an empty piece into 0.
  write_text(dir / "tso.txt", "0x00401000\r\n\n0x00402000\n");
  EXPECT_EQ(read_tso_file(dir / "tso.txt"), (std::vector<uint32_t>{0x401000, 0x402000}));
  write_text(dir / "last.txt", "0x00000010\n0x20");  // no final line feed
  EXPECT_EQ(read_tso_file(dir / "last.txt"), (std::vector<uint32_t>{0x10, 0x20}));
  write_text(dir / "empty.txt", "\n\n");
  EXPECT_TRUE(read_tso_file(dir / "empty.txt").empty());
  EXPECT_TRUE(read_tso_file(dir / "missing.txt").empty());
}

TEST(ConverterArgs, UsageIsEightLines) {
  std::istringstream text(kUsage);
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "usage:");
  EXPECT_EQ(lines[2].substr(0, 21), std::string(20, ' ') + "[");
  EXPECT_EQ(lines[7],
            "  --json prints one JSON event per line on stdout: stage, progress {done,total}, "
            "error {message,fix}, result");
  EXPECT_EQ(std::string(kUsage).back(), '\n');
}

TEST(ConverterArgs, JobCount) {
  unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, hence at least 1.
  uint64_t fallback = threads < 2 ? 1 : threads;
  EXPECT_EQ(job_count(parse({"build"})), fallback);
  EXPECT_EQ(job_count(parse({"build", "--jobs", ""})), fallback);
  EXPECT_EQ(job_count(parse({"build", "--jobs", "x"})), fallback);
  EXPECT_EQ(job_count(parse({"build", "--jobs", "3x"})), 3u);
  EXPECT_EQ(job_count(parse({"build", "--jobs", "0"})), std::nullopt);
}

}  // namespace
}  // namespace vl::converter
