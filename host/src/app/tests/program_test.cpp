// vl-runtime run as a program: its exit statuses and the lines it prints.
#include "run_program.hpp"

#include "vl/child_process.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace vl::host {
namespace {

using testing::contains;
using testing::kEmptyGame;
using testing::kSampleGame;
using testing::Outcome;
using testing::run_program;
using testing::sample;
using vl::testkit::TempDir;

// A command line the program cannot accept ends with status 64, the usage text on standard error
// and nothing on standard output. The text is compared in full, so an option added to or dropped
// from the program's usage has to be changed here as well.
TEST(RuntimeProgram, UsageErrorsExit64) {
  const std::string usage =
      "usage: vl-runtime --game <game dir> --native <libgta_sa_native.dylib> [--manifest <dir>] "
      "[--settings-schema FILE] [--settings FILE] [--set KEY=VALUE]... [--trace-imports] [--trace-interp] "
      "[--interpret ADDR,...] [--interpret-range LO-HI,...] [--trace-pc ADDR,...] [--trap-nan] [--watch ADDR,...] "
      "[--watch-chain ADDR>OFF>...,...] [--pin-camera FRAME:X,Y,Z:TX,TY,TZ|FRAME:restore] "
      "[--call FRAME:ADDR:CONV[:ARG,...]] [--diff-test LIST [--diff-iterations N] [--diff-seed N] "
      "[--diff-x87-args N] [--diff-deep] [--diff-verbose]] [--shadow LO-HI,... [--shadow-from FRAME] "
      "[--shadow-samples N] [--shadow-every N] [--shadow-deep]] [--dump-memory FRAME:ADDR:SIZE:FILE] "
      "[--pool-stats] [--pool-detail FRAME,...] [--probe ADDR,...] [--touch VALUE LO-HI,...] [--resolution WxH] "
      "[--modes WxH,...] [--skip-intro] [--ignore-focus-loss] [--capture-dir DIR] [--capture-frames N,M,...|all] "
      "[--exit-after-frames N] [--keys FRAME[m]:KEY[+|-],...] [--dump-shaders DIR] [--ignore-user-input] "
      "[--no-audio] [--audio-capture FILE.wav] [--window-mode windowed|borderless|fullscreen] [--display N] "
      "[--no-mouse-capture] [--frame-times FILE.csv]\n";
  // The four command lines fail for different reasons: no arguments, --game without --native, a
  // display that is not a number, and a resolution of 639x480. The last two carry both required
  // options, so it is the value that is refused. The folder "g" and library "n" need not exist for
  // this.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--game", "g"}, {"--game", "g", "--native", "n", "--display", "abc"},
                                             {"--game", "g", "--native", "n", "--resolution", "639x480"}}) {
    const Outcome r = run_program(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, usage);  // the whole text, on one line
    EXPECT_EQ(r.out, "");
  }
}

// Each bad script gives one line that names the option and quotes the faulty piece.
TEST(RuntimeProgram, AKeyScriptThatDoesNotParseExits64) {
  struct Case {
    std::string script;
    std::string line;
  };
  // In the second script 10:A is accepted, so the message is about the later entry, and it quotes
  // the key without its trailing +. A lone comma leaves an empty entry, which is quoted as "".
  const Case cases[] = {
      {"x:a", "vl-runtime: --keys: bad frame number in \"x:a\"\n"},
      {"10:A,20:nokey+", "vl-runtime: --keys: unknown key \"nokey\"\n"},
      {",", "vl-runtime: --keys: expected FRAME:KEY in \"\"\n"},
      {"1:move", "vl-runtime: --keys: move needs @X:Y in \"1:move\"\n"},
  };
  for (const Case& c : cases) {
    // Parsed before the game folder is looked at, and without the usage text.
    const Outcome r = run_program({"--game", "no-such-folder", "--native", "n", "--keys", c.script});
    EXPECT_EQ(r.status, 64) << c.script;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

// The path of the loaded library that holds a function.
std::string library_of(const void* function) {
  // dladdr returns 0 when no loaded object holds the address, and the file name is tested for null
  // before a string is built from it. Either case gives an empty string, which the caller has to
  // check.
  Dl_info info{};
  return dladdr(function, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// Failures after the command line was accepted exit with 1, not 64, and must come before the
// runtime reports its guest base.
TEST(RuntimeProgram, StartUpFailuresExit1) {
  TempDir dir;
  // The C library is a file that can certainly be loaded but has no vl_functable, so this case
  // gets past opening the library and fails at the symbol lookup.
  const std::string no_functable = library_of(reinterpret_cast<const void*>(&dlsym));  // the C library's own
  ASSERT_FALSE(no_functable.empty());
  struct Case {
    std::vector<std::string> args;
    // Passed on to run_program, which sets VL_EXTRA_KNOWN_BUILDS for the child when true. When
    // false the variable is removed even if the test's own environment has it, so the sample stays
    // unknown.
    bool hook;
    // A part of the expected standard error, not the whole of it; the paths and system messages
    // around it may differ between machines.
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--game", (dir.path() / "none").string(), "--native", kEmptyGame}, true, "vl-runtime: "},
      {sample(), false, "vl-runtime: "},
      {sample({}, (dir.path() / "missing.dylib").string()), true, "missing.dylib: cannot open shared object file"},
      {sample({}, no_functable), true, "vl-runtime: lifted dylib has no vl_functable\n"},
      {sample({"--set", "a.b"}), true, "vl-runtime: settings: --set a.b: expected key=value\n"},
      {sample({"--settings-schema", (dir.path() / "none.yaml").string()}), true, "none.yaml:0: cannot read "},
      // The diagnostics fixture's library with the sample, and a library that does not say
      // which executable it belongs to: no guest code of either runs.
      {sample({}, VL_DIAG_LIBRARY), true,
       std::string("vl-runtime: ") + VL_DIAG_LIBRARY + " was converted from another gta_sa.exe; convert the game again\n"},
      {sample({}, VL_ANONYMOUS_GAME), true,
       std::string("vl-runtime: ") + VL_ANONYMOUS_GAME +
           " was converted from another gta_sa.exe; convert the game again\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_program(c.args, c.hook);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.line)) << r.err;
    // A run that gets through start-up prints a "guest base" line, as NativeIsAlwaysAPath checks,
    // so its absence shows that the program stopped earlier.
    EXPECT_FALSE(contains(r.err, "guest base")) << r.err;
  }
  // Without the hook the sample is an unknown file.
  EXPECT_FALSE(contains(run_program(sample(), false).err, "guest base"));
}

// --native names a file, also without a slash: the one in the working folder is loaded
// even when the library search path holds another of that name.
TEST(RuntimeProgram, NativeIsAlwaysAPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "here");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  // The two copies share a name but differ in content. This one makes the log say "0 traces",
  // which is how the test tells which copy was loaded.
  std::filesystem::copy_file(kEmptyGame, dir.path() / "here/libgta_sa_native.dylib");  // no traces
  std::filesystem::copy_file(VL_TEST_GAME, dir.path() / "elsewhere/libgta_sa_native.dylib");
  // LD_LIBRARY_PATH leads to the wrong copy. The dynamic loader searches that path for a name
  // without a slash, so passing the bare name straight to it would pick the library in
  // "elsewhere".
  std::vector<std::string> environment = {"HOME=" + (dir.path() / "home").string(),
                                          std::string("VL_EXTRA_KNOWN_BUILDS=") + VL_KNOWN_BUILDS_FILE,
                                          "LD_LIBRARY_PATH=" + (dir.path() / "elsewhere").string()};
  vl::ChildOptions options;
  options.working_dir = dir.path() / "here";
  options.environment = environment;
  const auto r = vl::run_child(
      {VL_RUNTIME_PROGRAM, "--game", kSampleGame, "--native", "libgta_sa_native.dylib"},
      options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::regex_search(r->err, std::regex("vl-runtime: guest base 0x[0-9a-f]+, 0 traces, "))) << r->err;

  // A missing file is reported under its full path.
  options.working_dir = dir.path() / "elsewhere";
  // The working folder and the search path are now the same folder, and its copy is gone. The
  // argument is still the bare name, so the full path expected below has to come from the runtime
  // joining it to the working folder.
  std::filesystem::remove(dir.path() / "elsewhere/libgta_sa_native.dylib");
  const auto missing = vl::run_child({VL_RUNTIME_PROGRAM, "--game", kSampleGame, "--native", "libgta_sa_native.dylib"},
                                     options);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 1);
  EXPECT_TRUE(contains(missing->err, (dir.path() / "elsewhere/libgta_sa_native.dylib").string())) << missing->err;
}

// Three kinds of manifest fault are covered: an incomplete entry, an unknown setting and an
// address outside guest memory. Each ends the program with 1 and names the file and the line where
// the entry starts.
TEST(RuntimeProgram, ManifestDiagnosticsExit1) {
  TempDir dir;
  // This nop has no source, group or len.
  dir.write("bad/a.yaml", "- addr: 0x401000\n  kind: nop\n");
  // The folder is called manifest but has no mods/settings.yaml next to it, so fix.on is unknown
  // here. ManifestIsAppliedWithTheSchemaBesideIt uses the same entry with that schema present, and
  // there it is accepted.
  dir.write("gated/manifest/a.yaml",
            "- addr: 0x401000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 90\n"
            "  setting: fix.on\n");
  Outcome r = run_program(sample({"--manifest", (dir.path() / "bad").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "vl-runtime: manifest: a.yaml:1: ")) << r.err;

  // The check knows only the keys of the schema; none is found beside this manifest.
  r = run_program(sample({"--manifest", (dir.path() / "gated/manifest").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "vl-runtime: manifest: a.yaml:1: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "fix.on")) << r.err;

  // A poke outside the guest memory is a diagnostic of its entry, not a crash.
  dir.write("outside/a.yaml",
            "- addr: 0x401000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 90\n"
            "- addr: 0xffff8000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 9090\n");
  r = run_program(sample({"--manifest", (dir.path() / "outside").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "vl-runtime: manifest:\na.yaml:6: data_poke at 0xffff8000: the 2 bytes at 0xffff8000 "
                              "lie outside the guest memory\n"))
      << r.err;
}

// With --manifest DIR the settings schema is found at mods/settings.yaml next to DIR, without
// --settings-schema being given.
TEST(RuntimeProgram, ManifestIsAppliedWithTheSchemaBesideIt) {
  TempDir dir;
  dir.write("game/mods/settings.yaml", "- key: fix.on\n  type: bool\n  default: false\n  title: On\n");
  dir.write("game/manifest/a.yaml",
            "- addr: 0x401000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 90\n"
            "  setting: fix.on\n");
  // In std::filesystem the parent of "game/manifest/" is "game/manifest" itself, so the trailing
  // slash has to be dealt with before the schema's folder is derived. Both spellings must give the
  // same result.
  for (const char* spelling : {"game/manifest", "game/manifest/"}) {
    const Outcome r = run_program(sample({"--manifest", (dir.path() / spelling).string()}));
    EXPECT_TRUE(contains(r.err,
                         "vl-runtime: manifest: 0 native replacements, 0 call redirects, 0 mid hooks, 0 operand "
                         "slots, 0 data pokes, 0 lift-time entries, 1 switched off by settings\n"))
        << r.err;
  }
  // The override beats the schema's default of false, so the same entry moves from the
  // switched-off count to the data pokes.
  const Outcome on = run_program(sample({"--manifest", (dir.path() / "game/manifest").string(), "--set", "fix.on=true"}));
  EXPECT_TRUE(contains(on.err, " 1 data pokes, 0 lift-time entries, 0 switched off by settings\n")) << on.err;
}

// The option takes several hexadecimal ranges separated by commas, without 0x, and reports each on
// its own line. A range that holds no traces is reported with 0 and is not an error. This needs
// VL_TEST_GAME, since the default library of sample() has no traces.
TEST(RuntimeProgram, ForcedInterpretationOfARange) {
  const Outcome r = run_program(sample({"--interpret-range", "401000-401040,500000-600000"}, VL_TEST_GAME));
  EXPECT_TRUE(contains(r.err,
                       "vl-runtime: interpreting 3 traces in 0x00401000-0x00401040\n"
                       "vl-runtime: interpreting 0 traces in 0x00500000-0x00600000\n"))
      << r.err;
}

}  // namespace
}  // namespace vl::host
