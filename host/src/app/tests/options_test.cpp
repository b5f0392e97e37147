/*
 * Checks how a command line turns into an Options object and the process-wide settings(), and how
 * display modes are parsed and listed. The fixture resets the settings before each test, while
 * Options is replaced before each parse. A second parse within one test therefore starts from the
 * settings the first one left. The DisplayModes tests need no fixture and call the mode functions
 * directly.
 */
#include "options.hpp"
#include "vl/host/display_modes.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::host {
namespace {

class RuntimeOptions : public ::testing::Test {
 protected:
  // The parser writes into settings(), which outlives a test, so values from one test would
  // otherwise show up in the next.
  void SetUp() override { settings() = Settings{}; }

  // Parses --game g --native n followed by `extra`.
  bool run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"vl-runtime", "--game", "g", "--native", "n"};
    args.insert(args.end(), extra.begin(), extra.end());
    return parse_args(args);
  }
  // The pointers in argv refer to the strings in args, which stay alive for the whole call. No
  // null pointer closes the array, so the count is the only mark of its end.
  bool parse_args(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    options = Options{};
    return parse(int(argv.size()), argv.data(), options);
  }

  Options options;
};

TEST_F(RuntimeOptions, RequiresGameAndNative) {
  EXPECT_FALSE(parse_args({"vl-runtime"}));
  EXPECT_FALSE(parse_args({"vl-runtime", "--game", "g"}));
  EXPECT_FALSE(parse_args({"vl-runtime", "--native", "n"}));
  // An empty value counts as a missing one.
  EXPECT_FALSE(parse_args({"vl-runtime", "--game", "", "--native", "n"}));
  ASSERT_TRUE(parse_args({"vl-runtime", "--native", "n", "--game", "g"}));
  EXPECT_EQ(options.game, "g");
  EXPECT_EQ(options.native, "n");
}

// Names must match exactly: other capitals, a single dash or a shortened name such as
// --trace-import are refused. --touch takes two values, so one is not enough.
TEST_F(RuntimeOptions, RefusesUnknownOptionsPositionalsAndMissingValues) {
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--Game", "x"}, {"extra"}, {"--trace-import"}, {"-game"}, {"--manifest"}, {"--touch", "5"}})
    EXPECT_FALSE(run(extra)) << extra[0];
}

// The argument after an option is its value even when it looks like an option. The first
// --manifest swallows "--game", so game keeps the "g" that run() supplied.
TEST_F(RuntimeOptions, ValuesAreTakenAsTheyAre) {
  ASSERT_TRUE(run({"--manifest", "--game", "--set", "a=1", "--set", "b= 2", "--settings", "v.conf",
                   "--settings-schema", "s.yaml", "--manifest", "m/"}));
  EXPECT_EQ(options.manifest, "m/");  // last one wins
  EXPECT_EQ(options.sets, (std::vector<std::string>{"a=1", "b= 2"}));
  EXPECT_EQ(options.settings, "v.conf");
  EXPECT_EQ(options.settings_schema, "s.yaml");
  EXPECT_EQ(options.game, "g");
}

TEST_F(RuntimeOptions, AddressListsAndRanges) {
  ASSERT_TRUE(run({"--interpret", "401000,", "--interpret", "0x402000,403abc", "--trace-pc", "5",
                   "--interpret-range", "401000-402000,10-20", "--watch", "B6F028"}));
  // Addresses are hexadecimal with or without 0x, one trailing comma is accepted, and a repeated
  // option adds to the list instead of replacing it.
  EXPECT_EQ(options.interpret, (std::vector<uint32_t>{0x401000, 0x402000, 0x403abc}));
  EXPECT_EQ(options.trace_pc, (std::vector<uint32_t>{5}));
  EXPECT_EQ(options.interpret_ranges, (std::vector<AddressRange>{{0x401000, 0x402000}, {0x10, 0x20}}));
  EXPECT_EQ(settings().watch, (std::vector<uint32_t>{0xB6F028}));

  ASSERT_TRUE(run({"--shadow", "401000,500-600", "--touch", "5", "401000,10-20", "--probe", "7,8"}));
  // A single address becomes a range of one with an exclusive end, 0x401000 to 0x401001.
  EXPECT_EQ(options.shadow.ranges, (std::vector<AddressRange>{{0x401000, 0x401001}, {0x500, 0x600}}));
  EXPECT_EQ(options.shadow.touch_value, 5u);
  // Here a single address gives equal start and end values, unlike for --shadow, so the two lists
  // cannot be treated alike.
  EXPECT_EQ(options.shadow.touch_ranges, (std::vector<AddressRange>{{0x401000, 0x401000}, {0x10, 0x20}}));
  EXPECT_EQ(options.shadow.probes, (std::vector<uint32_t>{7, 8}));
}

// Every command-line mistake the parser must refuse, one value at a time.
TEST_F(RuntimeOptions, RefusesMalformedValues) {
  // Several rows sit just past something that is accepted: "1," is a valid list but "1,,2" is not,
  // and 8192 is a valid width but 8193 is not. The --watch-chain value written as two literals is
  // one string, "B6F028>10,,1>2", with an empty chain in the middle.
  const std::vector<std::vector<std::string>> bad = {
      {"--interpret-range", "401000"},  // no "-"
      {"--interpret", "1,,2"},          // empty element inside the list
      {"--interpret", ","},
      {"--interpret", "xyz"},
      {"--interpret", "-1"},  // numbers reject a minus sign
      {"--interpret", " -5"},
      {"--interpret-range", "10--20"},
      {"--diff-iterations", "-3"},
      {"--display", "abc"},
      {"--display", "-1"},
      {"--exit-after-frames", "99999999999999999999"},  // does not fit in 64 bits
      {"--watch-chain", "B6F028"},
      {"--watch-chain", "B6F028>10,"
                        ",1>2"},
      {"--watch-chain", ">"},
      {"--dump-memory", "300:B6F028:40"},
      {"--dump-memory", "x:B6F028:40:f"},
      {"--capture-frames", "all,10"},
      {"--resolution", "1280x720x"},
      {"--resolution", "1280X720"},
      {"--resolution", "639x480"},
      {"--resolution", "640x479"},
      {"--resolution", "8193x600"},
      {"--modes", "800x600,abc"},
      {"--window-mode", "Windowed"},
  };
  // The failure message prints the option and its value, so each row needs at least two elements.
  for (const auto& extra : bad) EXPECT_FALSE(run(extra)) << extra[0] << " " << extra[1];
}

// Shows which options read decimal and which detect the base. Decimal parsing skips leading
// blanks, accepts a plus sign and stops at the first other character, so " +7z" is 7 and "0x10" is
// 0.
TEST_F(RuntimeOptions, NumbersFollowTheirBase) {
  ASSERT_TRUE(run({"--diff-iterations", "0x10", "--diff-seed", "0x10", "--diff-x87-args", " +7z", "--display",
                   "010", "--shadow-from", "12345678901", "--shadow-samples", "3", "--shadow-every", "2"}));
  EXPECT_EQ(options.diff.iterations, 0u);  // decimal: "0", the rest ignored
  EXPECT_EQ(options.diff.seed, 16u);       // automatic base
  EXPECT_EQ(options.diff.x87_args, 7u);
  EXPECT_EQ(settings().display, 10u);
  // This number is above 4294967295, so the field must hold more than 32 bits.
  EXPECT_EQ(options.shadow.from, 12345678901u);
  EXPECT_EQ(options.shadow.samples, 3u);
  EXPECT_EQ(options.shadow.every, 2u);

  ASSERT_TRUE(run({"--diff-seed", "010", "--exit-after-frames", "4294967297"}));
  EXPECT_EQ(options.diff.seed, 8u);                 // leading 0: octal
  EXPECT_EQ(settings().exit_after_frames, 1u);      // low 32 bits
}

TEST_F(RuntimeOptions, RunSettings) {
  ASSERT_TRUE(run({"--resolution", "1920x1080", "--modes", "800x600,640x480", "--skip-intro", "--ignore-focus-loss",
                   "--capture-dir", "cap", "--capture-frames", "10,20", "--exit-after-frames", "300",
                   "--keys", "10:A", "--dump-shaders", "sh", "--no-audio", "--audio-capture", "a.wav",
                   "--window-mode", "borderless", "--no-mouse-capture", "--frame-times", "f.csv",
                   "--pool-detail", "5,6", "--watch-chain", "B6F028>10>,1>2>3", "--dump-memory",
                   "300:B6F028:40:/tmp/a:b.bin", "--trace-imports", "--trace-interp"}));
  const Settings& s = settings();
  EXPECT_EQ(s.width, 1920u);
  EXPECT_EQ(s.height, 1080u);
  EXPECT_EQ(s.modes, (std::vector<DisplayMode>{{800, 600}, {640, 480}}));
  // --pool-stats is not on this command line; --pool-detail alone switches the statistics on.
  EXPECT_TRUE(s.skip_intro && s.ignore_focus_loss && s.no_audio && s.pool_stats);
  EXPECT_EQ(s.capture_dir, "cap");
  EXPECT_EQ(s.capture_frames, (std::vector<uint32_t>{10, 20}));
  EXPECT_FALSE(s.capture_all);
  EXPECT_EQ(s.exit_after_frames, 300u);
  EXPECT_EQ(s.keys, "10:A");
  EXPECT_EQ(s.dump_shaders, "sh");
  EXPECT_EQ(s.audio_capture, "a.wav");
  EXPECT_EQ(s.window_mode, WindowMode::borderless);
  EXPECT_FALSE(s.mouse_capture);
  EXPECT_EQ(s.frame_times, "f.csv");
  EXPECT_EQ(s.pool_detail, (std::vector<uint64_t>{5, 6}));
  // Chain elements are hexadecimal, and the ">" that ends the first chain adds no element.
  EXPECT_EQ(s.watch_chains, (std::vector<std::vector<uint32_t>>{{0xB6F028, 0x10}, {1, 2, 3}}));
  ASSERT_EQ(s.dumps.size(), 1u);
  EXPECT_EQ(s.dumps[0].frame, 300u);
  EXPECT_EQ(s.dumps[0].address, 0xB6F028u);
  EXPECT_EQ(s.dumps[0].size, 0x40u);
  // The file name is everything after the third colon, so it may contain colons itself. Of the
  // numbers before it, the frame is decimal while the address and size are hexadecimal.
  EXPECT_EQ(s.dumps[0].file, "/tmp/a:b.bin");
  EXPECT_TRUE(options.trace_imports && options.trace_interp);

  ASSERT_TRUE(run({"--capture-frames", "all", "--capture-frames", "", "--pool-stats"}));
  // The empty list given after "all" does not clear it.
  EXPECT_TRUE(settings().capture_all);
  EXPECT_TRUE(settings().pool_stats);
}

// This switch takes effect in the platform layer while the arguments are being parsed.
TEST_F(RuntimeOptions, ImmediateSwitches) {
  ASSERT_TRUE(platform::user_input_enabled());
  ASSERT_TRUE(run({"--ignore-user-input"}));
  EXPECT_FALSE(platform::user_input_enabled());
  // SetUp resets only settings(), so the input state has to be restored by hand or later tests in
  // this process would run with input off.
  platform::set_user_input(true);
}

TEST(DisplayModes, ParseMode) {
  struct Case {
    const char* text;
    bool ok;
    DisplayMode mode;
  };
  // The last width is 2^32 + 1280. Cut to 32 bits it would pass as 1280, so the range must be
  // checked on the full number.
  const Case cases[] = {
      {"1280x720", true, {1280, 720}}, {"640x480", true, {640, 480}},  {"8192x8192", true, {8192, 8192}},
      {"1280x720x", false, {}},        {"1280X720", false, {}},        {"639x480", false, {}},
      {"640x479", false, {}},          {"8193x600", false, {}},        {"1280x720 ", false, {}},
      {"x720", false, {}},             {"1280x", false, {}},           {"4294968576x720", false, {}},
  };
  for (const Case& c : cases) {
    // A value that no valid text can produce, which reveals whether a failed parse has written to
    // its output.
    DisplayMode mode{1, 2};
    EXPECT_EQ(parse_mode(c.text, mode), c.ok) << c.text;
    EXPECT_EQ(mode, (c.ok ? c.mode : DisplayMode{1, 2})) << c.text;
  }
}

// Names are lower case only, and a failed parse leaves the mode unchanged. A value outside the
// enumeration is named "windowed".
TEST(DisplayModes, WindowModeNames) {
  WindowMode mode = WindowMode::fullscreen;
  EXPECT_FALSE(parse_window_mode("Windowed", mode));
  EXPECT_EQ(mode, WindowMode::fullscreen);
  EXPECT_TRUE(parse_window_mode("windowed", mode));
  EXPECT_EQ(mode, WindowMode::windowed);
  EXPECT_EQ(window_mode_name(WindowMode::borderless), "borderless");
  EXPECT_EQ(window_mode_name(WindowMode::fullscreen), "fullscreen");
  EXPECT_EQ(window_mode_name(WindowMode(7)), "windowed");
}

// The arguments are the current mode, an optional list of modes and the display size. The current
// mode comes first in each result and is not repeated later.
TEST(DisplayModes, BuildModeList) {
  const std::vector<DisplayMode> fitting = {{1280, 720},  {1280, 800},  {1366, 768},  {1440, 900},  {1600, 900},
                                            {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}};
  EXPECT_EQ(build_mode_list({1280, 720}, {}, {2560, 1600}), fitting);

  // A current mode larger than the display is still listed, ahead of the modes that fit.
  std::vector<DisplayMode> large = {{3840, 2160}};
  large.insert(large.end(), fitting.begin(), fitting.end());
  EXPECT_EQ(build_mode_list({3840, 2160}, {}, {2560, 1600}), large);

  // A given list takes the place of the built-in modes and is sorted, so 640x480 comes before
  // 800x600.
  EXPECT_EQ(build_mode_list({1280, 720}, {{800, 600}, {640, 480}}, {2560, 1600}),
            (std::vector<DisplayMode>{{1280, 720}, {640, 480}, {800, 600}}));

  // A display size of 0x0 sets no limit: all the standard modes follow the current one in their
  // own order.
  std::vector<DisplayMode> headless = {{1600, 900}};
  for (const DisplayMode& m : kStandardModes)
    if (!(m == DisplayMode{1600, 900})) headless.push_back(m);
  EXPECT_EQ(build_mode_list({1600, 900}, {}, {0, 0}), headless);

  // A display size that is no built-in mode is listed in its sorted place.
  EXPECT_EQ(build_mode_list({1280, 720}, {}, {1300, 1000}),
            (std::vector<DisplayMode>{{1280, 720}, {1280, 800}, {1300, 1000}}));
}

}  // namespace
}  // namespace vl::host
