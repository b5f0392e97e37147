// vl-runtime's diagnostic options run as a program on the diagnostics fixture.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <regex>

namespace vl::host {
namespace {

using testing::contains;
using testing::Outcome;
using testing::run_program;
using vl::testkit::TempDir;

std::vector<std::string> diag(std::vector<std::string> extra, const std::string& native = VL_DIAG_LIBRARY) {
  std::vector<std::string> args = {"--game", VL_DIAG_GAME_DIR, "--native", native};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(DiagProgram, DifferenceTestOverARightAndAWrongFunction) {
  TempDir dir;
  const std::string list = dir.write("list.txt", "0x401100\n# the wrong one\n0x401200\n").string();
  const Outcome first = run_program(diag({"--diff-test", list}));
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_TRUE(std::regex_match(first.err,
                               std::regex("\\[DIFF\\] 0x00401200 iteration 0 cw=027f: eax lifted=0x[0-9a-f]{8} "
                                          "interp=0x[0-9a-f]{8}\n"
                                          "diff-test: 2 functions, 12 iterations each: 1 agree, 1 differ, "
                                          "0 inconclusive, 0 not lifted\n")))
      << first.err;
  EXPECT_EQ(first.out, "");
  const Outcome again = run_program(diag({"--diff-test", list}));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, first.err);  // the same bytes

  const Outcome missing = run_program(diag({"--diff-test", (dir.path() / "none.txt").string()}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "diff-test: no addresses in " + (dir.path() / "none.txt").string() + "\n");
}

// The fixture converted by vl-converter: its lifted code must agree with the interpreter
// on every function that both can run (all but the two that reach ud2).
TEST(DiagProgram, ConvertedGameLibraryAgreesWithTheInterpreter) {
  TempDir dir;
  const std::string out = (dir.path() / "converted").string();
  const std::string log = (dir.path() / "convert.log").string();
  const std::string command = fmt::format(
      "VL_EXTRA_KNOWN_BUILDS='{}' '{}' build --exe '{}' --analysis '{}' --runtime '{}' --out '{}' --target host "
      "--jobs 2 >'{}' 2>&1",
      VL_KNOWN_BUILDS_FILE, VL_CONVERTER, VL_DIAG_EXE, VL_DIAG_ANALYSIS, VL_GUEST_INTRINSICS, out, log);
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::slurp(log);
  const std::string list = dir.write("list.txt",
                                     "0x401100\n0x401200\n0x401300\n0x401400\n0x401500\n0x401600\n0x401800\n"
                                     "0x401b00\n0x401c00\n0x401d00\n0x401e00\n0x401f00\n0x401f80\n")
                               .string();
  const Outcome r = run_program(diag({"--diff-test", list, "--diff-iterations", "3", "--diff-x87-args", "1"},
                                     out + "/libgta_sa_native.dylib"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "diff-test: 13 functions, 3 iterations each: 13 agree, 0 differ, 0 inconclusive, 0 not lifted\n");
}

TEST(DiagProgram, WatchesAreInstalledBeforeTheGameRuns) {
  // The entry point calls 0x401100 and 0x401200 with (2, 3), then returns 0.
  const Outcome r = run_program(diag({"--shadow", "401100-401300", "--probe", "401200,401a00", "--touch", "B6F000",
                                      "401c00"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "[SHADOW] watching 2 functions from frame 0, 8 samples each\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "[PROBE] 0x00401200 is not a lifted function\n[PROBE] 0x00401a00 is not a lifted "
                              "function\n"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "[TOUCH] watching")) << r.err;  // a single address is an empty range
  EXPECT_TRUE(contains(r.err, "[EXIT] process exited with code 0\n")) << r.err;

  const Outcome probed = run_program(diag({"--probe", "401200", "--shadow-deep", "--shadow", "401100"}));
  EXPECT_TRUE(contains(probed.err, "[SHADOW] watching 1 functions from frame 0, 8 samples each, callees interpreted\n"))
      << probed.err;
  EXPECT_TRUE(std::regex_search(probed.err, std::regex("\\[PROBE\\] 0x00401200 call 0: ecx=[0-9a-f]{8} "
                                                       "edx=[0-9a-f]{8} args 00000002 00000003( [0-9a-f]{8}){4} "
                                                       "return=0040101[0-9a-f] -> eax=0x00000006\n")))
      << probed.err;
}

TEST(DiagProgram, RefusedCallsAndPinsExplainThemselves) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--call", "5:0x500000:thiscall"}, "vl-runtime: --call expects FRAME:ADDR:cdecl|stdcall|thiscall[:ARG,...] (ARG is "
                                          "an integer, 0x hex, a float with an f suffix, *ADDR for the 32-bit value at "
                                          "ADDR when the call runs, $TEXT for a guest string, or @ / @+N for the "
                                          "previous call's result plus N)\n"},
      {{"--pin-camera", "10:restore2"}, "vl-runtime: --pin-camera expects FRAME:X,Y,Z:TX,TY,TZ or FRAME:restore\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_program(diag(c.args));
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.starts_with(c.first_line + "usage: vl-runtime --game")) << r.err;
  }
  // Accepted ones wait for their frame, which this run never presents.
  const Outcome r = run_program(diag({"--call", "5:0x401100:cdecl:1,2", "--pin-camera", "10:1,2,3:4,5,6"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "[CALL]")) << r.err;
}

}  // namespace
}  // namespace vl::host
