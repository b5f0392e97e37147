// The end-to-end runs of the synthetic programs: each runs in vl-runtime with a game
// library that has no lifted functions (every instruction interpreted), with the game
// library vl-converter built from it (lifted), and, where the program is pure
// computation, as the native build of the same source. The program's lines must agree
// in every mode, and vl-runtime must end with the program's own exit code.
#include "mode_run.hpp"
#include "vl/child_process.hpp"
#include "vl/host/platform/x_server_kit.hpp"
#include "vl/pe/image.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string_view>

namespace vl::host {
namespace {

using testing::interp_only_game;
using testing::mode_run;
using testing::ModeRun;
using testing::Outcome;
using testing::split_lines;
using vl::testkit::TempDir;

struct Program {
  const char* name;       // the fixture e2e_NAME, or the sample program
  bool native;            // has a native reference build of the same source
  bool fully_lifted;      // the lifted run interprets no guest code at all
  const char* last_line;  // the program's closing line
  const char* keys = nullptr;   // the key script that feeds it host input (--keys)
  const char* input_log = "";   // the runtime's "[INPUT] " lines that script makes
  const char* option = nullptr;  // one more runtime option
};

std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }

// The window program's host input, on the wall-clock timeline (no frames are presented):
// what each step becomes is the table in tests/fixtures/programs/window.c.
constexpr const char* kWindowKeys =
    "0s:focus,0s:a+,0s:a-,0s:Enter+,0s:enter-,0s:lshift+,0s:rshift+,0s:lshift-,0s:lbutton+@320:240,"
    "0s:rshift-,0s:lbutton-,0s:move@1:1,0s:move@-5:300,0s:wheelup,0s:rbutton+@7:8,0s:wheeldown,0s:rbutton-,"
    "0s:rctrl+,0s:rctrl-,0s:lalt+,0s:f4+,0s:f4-,0s:lalt-,0s:capslock+,0s:capslock-,0s:w+,1s:blur";

constexpr Program kPrograms[] = {
    {"sample", false, true, "sample: sum of squares 1..10 = 385"},
    {"integer", true, true, "integer: PASS, 0 failed checks"},
    {"x87", true, true, "x87: PASS, 0 failed checks"},
    {"x87_single", false, true, "x87_single: PASS, 0 failed checks"},
    {"kernel", false, true, "kernel: PASS, 0 failed checks"},
    {"threads", false, true, "threads: PASS, 0 failed checks"},
    {"seh", false, true, "seh: PASS, 0 failed checks"},
    {"files", false, true, "files: PASS, 0 failed checks"},
    {"registry", false, true, "registry: PASS, 0 failed checks"},
    {"wsprintf", false, true, "wsprintf: PASS, 0 failed checks"},
    {"window", false, true, "window: PASS, 0 failed checks", kWindowKeys,
     "[INPUT] focus at game frame 0\n[INPUT] blur at game frame 0\n"},
    // Mixed against the clock: the host's own sound device stays out of the comparison.
    {"sound", false, true, "sound: PASS, 0 failed checks", nullptr, "", "--no-audio"},
    // Enters a case of its switch through a register: that case runs interpreted.
    {"switches", false, false, "switches: PASS, 0 failed checks"},
    {"flag_calls", false, true, "flag_calls: PASS, 0 failed checks"},
};

const Program& program(std::string_view name) {
  for (const Program& p : kPrograms)
    if (p.name == name) return p;
  throw std::invalid_argument("no end-to-end program " + std::string(name));
}

std::string fixture(const Program& p) {
  return std::string(p.name) == "sample" ? "sample" : std::string("e2e_") + p.name;
}

std::string game_dir(const Program& p) { return std::string(VL_FIXTURES_DIR) + "/" + fixture(p) + "-game"; }

std::string converted_library(const Program& p) {
  return std::string(VL_E2E_WORK) + "/" + p.name + ".converted/libgta_sa_native.dylib";
}

std::vector<std::string> runtime_args(const Program& p, const std::string& library,
                                      const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--game", game_dir(p), "--native", library};
  if (p.keys != nullptr) args.insert(args.end(), {"--keys", p.keys});
  if (p.option != nullptr) args.emplace_back(p.option);
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

ModeRun run_runtime(const Program& p, const std::string& library, const std::vector<std::string>& extra = {}) {
  return mode_run(testing::run_program(runtime_args(p, library, extra)));
}

ModeRun run_native(const Program& p) {
  ModeRun run;
  const auto ran = run_child({std::string(VL_FIXTURES_DIR) + "/native/" + p.name});
  if (!ran) {
    run.log = ran.error();
    return run;
  }
  run.status = ran->status;
  run.log = ran->out + ran->err;
  run.lines = split_lines(ran->out);
  return run;
}

struct Expected {
  uint32_t entry = 0;
  long imports = 0;
};

Expected read_executable(const Program& p) {
  Expected e;
  const auto bytes = pe::read_file(game_dir(p) + "/gta_sa.exe");
  if (!bytes) return e;
  const auto image = pe::parse(*bytes);
  if (!image) return e;
  e.entry = image->image_base + image->entry_rva;
  for (const pe::ImportModule& module : image->imports) e.imports += long(module.entries.size());
  return e;
}

class EndToEnd : public ::testing::TestWithParam<Program> {
 protected:
  // The runtime makes its user-files folder under HOME: a fresh one for each program.
  void SetUp() override { testing::run_headless_under(home_.path()); }
  TempDir home_;
};

// The checks every vl-runtime run must pass: the start-up line, the program's closing
// line and the program's exit code as vl-runtime's own.
void expect_complete(const Program& p, const ModeRun& run, const Expected& exe, const char* mode) {
  SCOPED_TRACE(mode);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.imports, exe.imports) << run.log;
  EXPECT_EQ(run.entry, exe.entry) << run.log;
  ASSERT_FALSE(run.lines.empty()) << run.log;
  EXPECT_EQ(run.lines.back(), p.last_line) << run.log;
  EXPECT_EQ(run.input_log, p.input_log) << run.log;
  EXPECT_NE(run.log.find(fmt::format("[EXIT] process exited with code {}\n", run.status)), std::string::npos)
      << run.log;
}

TEST_P(EndToEnd, AgreesInEveryMode) {
  const Program& p = GetParam();
  const Expected exe = read_executable(p);
  ASSERT_NE(exe.entry, 0u) << "cannot read the executable of " << p.name;

  const ModeRun interpreted = run_runtime(p, interp_only_game(fixture(p)));
  expect_complete(p, interpreted, exe, "interpreted");
  EXPECT_EQ(interpreted.traces, 0) << interpreted.log;
  EXPECT_GE(interpreted.fallbacks, 1) << interpreted.log;

  if (p.native) {
    const ModeRun native = run_native(p);
    EXPECT_EQ(native.status, 0) << native.log;
    EXPECT_EQ(native.lines, interpreted.lines) << "native:\n" << native.log << "\ninterpreted:\n" << interpreted.log;
  }

  const ModeRun lifted = run_runtime(p, converted_library(p));
  expect_complete(p, lifted, exe, "lifted");
  EXPECT_GT(lifted.traces, 0) << lifted.log;
  if (p.fully_lifted) {
    EXPECT_EQ(lifted.fallbacks, 0) << lifted.log;
  }
  EXPECT_EQ(lifted.lines, interpreted.lines) << "lifted:\n" << lifted.log << "\ninterpreted:\n" << interpreted.log;
}

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// What the files program wrote under C:\Users\Player\Documents is in the host Documents
// folder of the user-files folder under HOME, byte for byte; the game folder is unchanged.
TEST_F(EndToEnd, FilesLandInTheHostDocumentsFolder) {
  const Program& files = program("files");
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(game_dir(files)))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const std::vector<std::string> before = listing();
  const ModeRun run = run_runtime(files, converted_library(files));
  EXPECT_EQ(run.status, 0) << run.log;
  const std::filesystem::path folder = home_.path() / "Library/Application Support/Velmora/Documents/Velmora Test";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += char('a' + i % 26);
  EXPECT_EQ(testing::slurp(folder / "save.txt"), expected);
  EXPECT_EQ(testing::slurp(folder / "notes.txt"), "Grove Street\r\n");
  EXPECT_EQ(testing::slurp(folder / "data.bin"), "\x01\x02\x03");
  EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));
  EXPECT_EQ(listing(), before);
}

// Scripted input is not the user's: --ignore-user-input and --ignore-focus-loss leave it
// alone, its loss of focus included.
TEST_F(EndToEnd, ScriptedInputPassesTheUserInputSwitches) {
  const Program& window = program("window");
  const ModeRun run =
      run_runtime(window, converted_library(window), {"--ignore-user-input", "--ignore-focus-loss"});
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.input_log, window.input_log) << run.log;
  ASSERT_FALSE(run.lines.empty()) << run.log;
  EXPECT_EQ(run.lines.back(), window.last_line) << run.log;
}

// The user_input program under an X server (xvfb-run), interpreted and lifted: key,
// button and wheel events that the test injects through the server with XTest, as the
// user's keyboard and mouse would send them, reach its window procedure as the messages
// of its table (tests/fixtures/programs/user_input.c), and Super-Q asks it to close (the
// game hears only Q's release).
TEST(EndToEndUnderX, XEventsReachTheWindowProcedure) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  platform::XServerKit x;
  ASSERT_TRUE(x.valid()) << "no X server with XTest";
  // With a window, raw mouse input starts and finds the X server's pointer.
  const Program user_input{"user_input", false, true, "user_input: PASS, 0 failed checks", nullptr,
                           "[INPUT] raw mouse connected: mouse\n"};
  const Expected exe = read_executable(user_input);
  for (const std::string& library : {interp_only_game(fixture(user_input)), converted_library(user_input)}) {
    SCOPED_TRACE(library);
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    x.move_to(0, 0);  // outside the window to come
    testing::StartedProgram runtime(runtime_args(user_input, library));
    const unsigned long window = x.wait_for_window("Velmora user input", 60);
    if (window != 0) {
      x.focus(window);
      // Keys pressed before the window has taken the focus would reach it as the keyboard's
      // state on focus, not as presses in their order.
      EXPECT_TRUE(runtime.wait_for_log("WM_SETFOCUS", 60));
      x.tap(XK_a);
      x.tap(XK_Shift_R);
      x.tap(XK_Caps_Lock);
      const auto [left, top] = x.origin(window);
      x.move_to(left + 100, top + 50);
      for (const unsigned button : {1u, 3u, 4u, 5u}) x.click(button);
      x.keys({{XK_Super_L, true}, {XK_q, true}, {XK_q, false}, {XK_Super_L, false}});
    }
    const ModeRun run = mode_run(runtime.wait());
    ASSERT_NE(window, 0u) << "no window appeared\n" << run.log;
    const bool interpreted = library == interp_only_game(fixture(user_input));
    expect_complete(user_input, run, exe, interpreted ? "interpreted" : "lifted");
    if (interpreted) {
      EXPECT_EQ(run.traces, 0) << run.log;
    } else {
      EXPECT_GT(run.traces, 0) << run.log;
      EXPECT_EQ(run.fallbacks, 0) << run.log;
    }
  }
}

// The guest address of a symbol in a fixture's link map.
uint32_t symbol_address(const std::string& fixture_name, const std::string& symbol) {
  const std::string map = testing::slurp(std::string(VL_FIXTURES_DIR) + "/" + fixture_name + ".map");
  std::smatch m;
  if (!std::regex_search(map, m, std::regex(" " + symbol + " +([0-9a-f]{16}) "))) return 0;
  return uint32_t(std::stoull(m[1], nullptr, 16));
}

// The overflow program's thread recurses without end until its guest stack reaches the
// guard region below it; nothing of the program runs after the overflow. Interpreted, the
// push into the guard is refused: a fatal guest error naming the address and the
// instruction, status 4. Lifted, the store faults: the runtime reports the crash on that
// thread ("[CRASH]" with the thread's registers) and ends with 128 + SIGSEGV.
TEST_F(EndToEnd, AGuestThreadOverflowingItsStackEndsInACrashReport) {
  const Program overflow{"overflow", false, true, "starting a thread that recurses without end"};
  struct Case {
    std::string library;
    int status;
    const char* report;
  };
  const Case cases[] = {
      {interp_only_game(fixture(overflow)), 4,
       R"(\n\[INTERP\] inaccessible guest memory at 0x[0-9a-f]{8} for the instruction at 0x[0-9a-f]{8}: .+\n)"
       R"(\[INTERP\] 0x[0-9a-f]{8} \(esp=0x[0-9a-f]{8}, )"},
      {converted_library(overflow), 128 + 11,
       R"(\n\[CRASH\] signal 11 at (guest|host) address \S+ )"
       R"(\(thread [0-9]+, eip~0x[0-9a-f]{8}, esp=0x[0-9a-f]{8}, )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const ModeRun run = run_runtime(overflow, c.library);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex(c.report))) << run.log;
    std::vector<std::string> lines = run.lines;
    std::erase(lines, "");  // the report starts with a line end of its own
    EXPECT_EQ(lines, std::vector<std::string>{overflow.last_line}) << run.log;
    EXPECT_EQ(run.log.find("[EXIT]"), std::string::npos) << run.log;
  }
}

// The recursion program's routine calls itself 100,000 levels deep on the main thread,
// with 8 bytes of guest stack a level. Interpreted, a guest call into interpreted code
// costs no host stack, so only the guest stack bounds the depth: with every instruction
// interpreted, and with the routine alone forced into the interpreter under lifted code.
TEST_F(EndToEnd, InterpretedRecursionIsBoundedByTheGuestStackAlone) {
  const Program recursion{"recursion", false, false, "recursion: PASS, 0 failed checks"};
  const uint32_t routine = symbol_address(fixture(recursion), "@sum_to@4");
  ASSERT_NE(routine, 0u);
  const std::string range = fmt::format("{:x}-{:x}", routine, routine + 1);
  const std::vector<std::string> expected = {"sum of 1..100000 by 100000 nested calls, modulo 2^32: 705082704",
                                             recursion.last_line};
  struct Case {
    std::string library;
    std::vector<std::string> options;
  };
  const Case cases[] = {{interp_only_game(fixture(recursion)), {}},
                        {converted_library(recursion), {"--interpret-range", range}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const ModeRun run = run_runtime(recursion, c.library, c.options);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.lines, expected) << run.log;
    EXPECT_NE(run.log.find(fmt::format("[INTERP] 0x{:08x} caller=", routine)), std::string::npos) << run.log;
  }
}

// The difference test over the x87_single program's kernels, converted: each is run
// lifted and interpreted under 53-, 24- and 64-bit precision control in turn (three of
// its twelve iterations under 0x007F), and the two agree, results beyond the float range
// under 24 bits included.
TEST_F(EndToEnd, DifferenceTestFindsNoDifferenceUnderEachPrecisionControl) {
  const Program& single = program("x87_single");
  std::string list;
  for (const char* kernel : {"_wide_product", "_narrow_quotient", "_small_sum", "_third"}) {
    const uint32_t address = symbol_address(fixture(single), kernel);
    ASSERT_NE(address, 0u) << kernel;
    list += fmt::format("0x{:08x}\n", address);
  }
  TempDir dir;
  const ModeRun run =
      run_runtime(single, converted_library(single), {"--diff-test", dir.write("kernels.txt", list).string()});
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("diff-test: 4 functions, 12 iterations each: 4 agree, 0 differ, 0 inconclusive, "
                         "0 not lifted\n"),
            std::string::npos)
      << run.log;
}

// A wrong value poked into the integer program's data makes one of its checks fail: the
// program says so, and its failing exit code becomes vl-runtime's, interpreted and lifted.
TEST_F(EndToEnd, AFailedCheckEndsWithTheProgramsFailingCode) {
  const Program& integer = program("integer");
  const uint32_t divisor_input = symbol_address("e2e_integer", "_opaque_big");
  ASSERT_NE(divisor_input, 0u);
  TempDir dir;
  dir.write("manifest/poke.yaml", fmt::format("- addr: 0x{:08x}\n  kind: data_poke\n  source: stablepatch\n"
                                              "  group: test\n  bytes: 09 00 00 00\n",
                                              divisor_input));
  const std::vector<std::string> manifest = {"--manifest", (dir.path() / "manifest").string()};
  for (const std::string& library : {interp_only_game(fixture(integer)), converted_library(integer)}) {
    SCOPED_TRACE(library);
    const ModeRun run = run_runtime(integer, library, manifest);
    EXPECT_EQ(run.status, 1) << run.log;
    const auto failed = std::find(run.lines.begin(), run.lines.end(),
                                  "unsigned division: 3 FAILED, expected 1342177280");
    EXPECT_NE(failed, run.lines.end()) << run.log;
    ASSERT_FALSE(run.lines.empty()) << run.log;
    EXPECT_EQ(run.lines.back(), "integer: FAIL, 1 failed checks") << run.log;
    EXPECT_NE(run.log.find("[EXIT] process exited with code 1\n"), std::string::npos) << run.log;
  }
}

// The switches program's listed switch is lifted as one function, its cases blocks of it,
// so a jump into a case through a register finds no lifted function there: the lifted run
// hands that one address to the interpreter, which returns to the lifted caller, and the
// program's lines agree with the interpreted run's (AgreesInEveryMode).
TEST_F(EndToEnd, AJumpIntoACoveredCaseRunsInTheInterpreter) {
  const Program& switches = program("switches");
  const uint32_t case_2 = symbol_address("e2e_switches", "_case_dense_2");
  ASSERT_NE(case_2, 0u);
  const ModeRun run = run_runtime(switches, converted_library(switches));
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.fallbacks, 1) << run.log;
  EXPECT_NE(run.log.find(fmt::format("[INTERP] 0x{:08x} caller=", case_2)), std::string::npos) << run.log;
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "dense(2) after it: 110"), run.lines.end()) << run.log;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : split_lines(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The natives program run with its manifest, interpreted and lifted: one "[MANIFEST]"
// line per binding, and each bound routine's result in the program's lines. With the
// gated entry's setting false, the program's own floor runs at that site. Interpreted
// without the manifest, its own routines give theirs (the converted program, converted
// with the manifest, calls its redirected sites through the runtime's redirects). The
// mid hook on the comparison with 640 runs in the lifted code only: there the comparison
// is made with 0xFFFFFFFF, below which 1000 lies.
TEST_F(EndToEnd, NativeHandlersBoundByTheProgramsManifest) {
  const Program natives = {"natives", false, true, "natives: PASS, 0 failed checks"};
  const auto at = [](const char* symbol) { return symbol_address("e2e_natives", symbol); };
  const std::vector<std::string> bindings = {
      fmt::format("[MANIFEST] func_replace 0x{:08x} -> vl_get_dx_version (dx_version)", at("_dx_version")),
      fmt::format("[MANIFEST] call_redirect 0x{:08x} -> vl_ftol (crt)", at("_site_ftol")),
      fmt::format("[MANIFEST] call_redirect 0x{:08x} -> vl_crt_floor (crt)", at("_site_floor")),
      fmt::format("[MANIFEST] call_redirect 0x{:08x} -> sp_timer_ftol (timers)", at("_site_timer_a")),
      fmt::format("[MANIFEST] call_redirect 0x{:08x} -> sp_timer_ftol (timers)", at("_site_timer_b")),
      fmt::format("[MANIFEST] call_redirect 0x{:08x} -> vl_crt_floor{{}} (gated_floor)", at("_site_floor_gated")),
      fmt::format("[MANIFEST] mid_hook 0x{:08x} -> ws_width_640 (width_640)", at("_site_width_640")),
  };
  constexpr size_t kGated = 5;
  const std::vector<std::string> manifest = {"--manifest", VL_NATIVES_MANIFEST, "--settings-schema",
                                             VL_NATIVES_SCHEMA};
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> lines;
    const char* off;  // the gated binding's mark; null: no binding
  };
  // The timer sites' lines, interleaved: with a carry per site, and with the program's own
  // routine.
  const auto timer_lines = [](const char* third) {
    std::vector<std::string> lines;
    for (const char* result : {"0", "0", third}) {
      lines.push_back(fmt::format("timer a of 0.4: {}", result));
      lines.push_back(fmt::format("timer b of 0.4: {}", result));
    }
    return lines;
  };
  const std::string not_below = "cmp 1000, 640 finds it not below";
  const auto with = [&](std::vector<std::string> lines, const char* timers_third, bool slots) {
    for (const std::string& line : timer_lines(timers_third)) lines.push_back(line);
    lines.push_back(not_below);
    lines.push_back(slots ? "slot one: 1.0" : "slot one: 2.5");
    lines.push_back(slots ? "slot zero: 0.0" : "slot zero: 7.5");
    lines.push_back(natives.last_line);
    return lines;
  };
  const std::vector<Case> cases = {
      {"with the manifest",
       manifest,
       with({"DirectX version: 0x00000900", "float to integer of 2.7: 2", "float to integer of -2.7: -2",
             "floor of -0.5: -1.0", "gated floor of -0.5: -1.0"},
            "1", true),
       ""},
      {"with the gated binding switched off",
       {manifest[0], manifest[1], manifest[2], manifest[3], "--set", "test.gated_floor=false"},
       with({"DirectX version: 0x00000900", "float to integer of 2.7: 2", "float to integer of -2.7: -2",
             "floor of -0.5: -1.0", "gated floor of -0.5: 0.0"},
            "1", true),
       " [off]"},
      {"without a manifest",
       {},
       with({"DirectX version: 0x00000800", "float to integer of 2.7: 3", "float to integer of -2.7: -3",
             "floor of -0.5: 0.0", "gated floor of -0.5: 0.0"},
            "0", false),
       nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> libraries = {interp_only_game(fixture(natives))};
    if (c.off != nullptr) libraries.push_back(converted_library(natives));
    for (const std::string& library : libraries) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, library));
      const ModeRun run = run_runtime(natives, library, c.options);
      std::vector<std::string> lines = c.lines;
      if (c.off != nullptr && library != libraries.front())
        *std::find(lines.begin(), lines.end(), not_below) = "cmp 1000, 640 finds it below";
      EXPECT_EQ(run.status, 0) << run.log;
      EXPECT_EQ(run.lines, lines) << run.log;
      std::vector<std::string> expected;
      if (c.off != nullptr) {
        expected = bindings;
        expected[kGated] = fmt::format(fmt::runtime(expected[kGated]), c.off);
      }
      EXPECT_EQ(lines_starting(run.log, "[MANIFEST] "), expected) << run.log;
    }
  }
}

// A manifest that names a handler the registry does not have stops start-up at that entry.
TEST_F(EndToEnd, AnUnknownNativeStopsStartUp) {
  const Program natives = {"natives", false, true, "natives: PASS, 0 failed checks"};
  TempDir dir;
  dir.write("manifest/nope.yaml", fmt::format("- addr: 0x{:08x}\n  kind: call_redirect\n  source: native\n"
                                              "  group: nope\n  target: vl_nope\n",
                                              symbol_address("e2e_natives", "_site_ftol")));
  const ModeRun run =
      run_runtime(natives, converted_library(natives), {"--manifest", (dir.path() / "manifest").string()});
  EXPECT_NE(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("vl-runtime: manifest:\nnope.yaml:1: unknown native symbol \"vl_nope\"\n"), std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("DirectX version"), std::string::npos) << run.log;  // the program never started
}

}  // namespace
}  // namespace vl::host
