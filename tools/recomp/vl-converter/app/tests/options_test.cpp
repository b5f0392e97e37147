/*
 * Feeds argument lists to the readers for build, recompile, lift, compile and link, then checks
 * either the exact error text or the typed options that come back. The first test is a table of
 * rows, each pairing a reader with arguments and the standard error it must print. The second
 * reads accepted lists field by field, defaults included. Both go through parse, so a list starts
 * with the command word, just as parse_args receives it.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vl::converter {
namespace {

namespace fs = std::filesystem;

Args parse(std::vector<std::string_view> arguments) { return parse_args(arguments); }

// Whether the reader accepts the arguments, and what it printed on standard error.
template <class Reader>
std::pair<bool, std::string> read(Reader reader, std::vector<std::string_view> arguments) {
  ::testing::internal::CaptureStderr();
  // The capture is already open while parse runs, so anything parse_args prints counts as well.
  // The options are dropped here; only acceptance is kept.
  const bool accepted = reader(parse(arguments)).has_value();
  // Taking the text also ends the capture. gtest allows one capture of standard error at a time,
  // so this has to happen before the next call of read.
  return {accepted, ::testing::internal::GetCapturedStderr()};
}

TEST(ConverterOptions, UsageErrorsAreReportedOnceInTheirOrder) {
  // Both messages include the final newline because the comparison below is on the whole text.
  const std::string unknown = "vl-converter: unknown target vax; use macos-arm64 or host\n";
  const std::string empty_out = "vl-converter: --out is empty; give it the path to write to\n";
  using Check = std::function<std::pair<bool, std::string>(std::vector<std::string_view>)>;
  // The readers return different option types. Wrapping each in read reduces them to the same
  // pair, so one table can hold all five.
  const Check build = [](auto a) { return read(build_options, a); };
  const Check recompile = [](auto a) { return read(recompile_options, a); };
  const Check lift = [](auto a) { return read(lift_options, a); };
  const Check compile = [](auto a) { return read(compile_options, a); };
  const Check link = [](auto a) { return read(link_options, a); };
  // Several rows break more than one rule to pin down which is checked first. With "--runtime r
  // --target vax" the build also lacks --exe, --analysis and --out, yet only the unknown target is
  // reported; adding "--jobs 0" turns the answer into kUsage. An --out followed by "--json" counts
  // as empty, not as a path named "--json".
  struct Case {
    const char* what;
    Check reader;
    std::vector<std::string_view> arguments;
    std::string err;  // empty: accepted
  } cases[] = {
      {"build without --runtime", build, {"build", "--exe", "e", "--analysis", "a", "--out", "O"}, kUsage},
      {"build: the target before the lift options", build, {"build", "--runtime", "r", "--target", "vax"}, unknown},
      {"build: --jobs 0 before the target", build, {"build", "--runtime", "r", "--jobs", "0", "--target", "vax"},
       kUsage},
      {"build without --exe", build, {"build", "--runtime", "r", "--analysis", "a", "--out", "O"}, kUsage},
      {"build", build, {"build", "--runtime", "r", "--exe", "e", "--analysis", "a", "--out", "O"}, ""},
      {"recompile without --out", recompile, {"recompile", "--runtime", "r"}, kUsage},
      {"recompile with an unknown target", recompile, {"recompile", "--runtime", "r", "--out", "O", "--target", "vax"},
       unknown},
      {"recompile", recompile, {"recompile", "--runtime", "r", "--out", "O"}, ""},
      {"lift ignores the target", lift, {"lift", "--exe", "e", "--analysis", "a", "--out", "O", "--target", "vax"}, ""},
      {"lift without --analysis", lift, {"lift", "--exe", "e", "--out", "O"}, kUsage},
      {"compile with two modules", compile, {"compile", "--out", "m.o", "a.bc", "b.bc"}, kUsage},
      {"compile with an unknown target", compile, {"compile", "--out", "m.o", "--target", "vax", "m.bc"}, unknown},
      {"link without --out", link, {"link", "--target", "vax"}, kUsage},
      {"link with an unknown target", link, {"link", "--out", "O", "--target", "vax"}, unknown},
      {"build with an empty --out", build, {"build", "--runtime", "r", "--exe", "e", "--analysis", "a", "--out", ""},
       empty_out},
      {"build: --out taking no value", build, {"build", "--runtime", "r", "--exe", "e", "--analysis", "a", "--out",
                                               "--json"}, empty_out},
      {"lift with an empty --out", lift, {"lift", "--exe", "e", "--analysis", "a", "--out="}, empty_out},
      {"recompile with an empty --out", recompile, {"recompile", "--runtime", "r", "--out", ""}, empty_out},
      {"link with an empty --out", link, {"link", "--out", ""}, empty_out},
      {"compile with an empty --out", compile, {"compile", "--out", "", "m.bc"}, empty_out},
  };
  for (const Case& c : cases) {
    const auto [accepted, err] = c.reader(c.arguments);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // tells which one failed.
    EXPECT_EQ(accepted, c.err.empty()) << c.what;
    // Exact equality catches a message printed twice or followed by another, and requires an
    // accepted row to print nothing.
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST(ConverterOptions, TypedValues) {
  // One build command line fills three nested option sets, for lifting, compiling and linking, so
  // shared values are checked in each place they land.
  const auto build = build_options(parse({"build", "--exe", "e.exe", "--analysis", "a", "--out", "O", "--runtime",
                                          "r.bc", "--jobs", "3", "--opt", "1", "--target", "macos-arm64",
                                          "--linker", "bin/ld", "--shard-size", "7", "--limit", "2", "--only",
                                          "0x10,20", "--manifest", "m", "--semantics", "s"}));
  // Stops the test here on a rejected list, since the lines below dereference the optional.
  ASSERT_TRUE(build);
  const recomp::LiftOptions& lift = build->lift.lift;
  EXPECT_EQ(build->lift.out, "O");
  EXPECT_EQ(lift.exe, "e.exe");
  EXPECT_EQ(lift.analysis, "a");
  // The lift step inside a build writes to a subfolder: "--out O" gives "O/shards" here, while
  // build->lift.out stays "O".
  EXPECT_EQ(lift.out, fs::path("O") / "shards");
  EXPECT_EQ(lift.shard_size, 7u);
  EXPECT_EQ(lift.limit, 2u);
  // Addresses are read as hexadecimal with or without the prefix: "0x10,20" gives 16 and 32, not
  // 16 and 20.
  EXPECT_EQ(lift.only, (std::vector<uint32_t>{0x10, 0x20}));
  EXPECT_EQ(lift.manifest, "m");
  EXPECT_EQ(lift.semantics_dirs, (std::vector<fs::path>{"s"}));
  EXPECT_EQ(build->compile.runtime, "r.bc");
  EXPECT_EQ(build->compile.jobs, 3u);
  EXPECT_EQ(build->compile.opt, 1);
  EXPECT_EQ(build->compile.target, Target::macos_arm64);
  EXPECT_EQ(build->link.out, "O");
  EXPECT_EQ(build->link.target, Target::macos_arm64);
  EXPECT_EQ(build->link.linker, fs::path("bin/ld"));

  const auto lift_defaults = lift_options(parse({"lift", "--exe", "e", "--analysis", "a", "--out", "O"}));
  ASSERT_TRUE(lift_defaults);
  EXPECT_EQ(lift_defaults->lift.shard_size, 50u);
  EXPECT_EQ(lift_defaults->lift.limit, 0u);
  EXPECT_TRUE(lift_defaults->lift.only.empty());
  EXPECT_TRUE(lift_defaults->lift.manifest.empty());

  const auto link = link_options(parse({"link", "--out", "O"}));
  ASSERT_TRUE(link);
  // Compared with the constant, not a named target, because the default depends on the platform
  // the test is built for.
  EXPECT_EQ(link->target, kDefaultTarget);
  EXPECT_EQ(link->linker, std::nullopt);

  // The "x" after --emit-ir is taken as that option's value. Were it a second module, the list
  // would be rejected like the two-module row above.
  const auto compile = compile_options(parse({"compile", "--out", "m.o", "--emit-ir", "x", "--target", "host", "m.bc"}));
  ASSERT_TRUE(compile);
  EXPECT_EQ(compile->input, "m.bc");
  EXPECT_EQ(compile->out, "m.o");
  EXPECT_TRUE(compile->runtime.empty());
  EXPECT_EQ(compile->opt, 2);
  EXPECT_TRUE(compile->emit_ir);
  EXPECT_TRUE(compile->tso.empty());
  EXPECT_EQ(compile->target, Target::host);
}

}  // namespace
}  // namespace vl::converter
