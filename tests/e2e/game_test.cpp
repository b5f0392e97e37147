// The game program (tests/fixtures/programs/game.c) through the whole pipeline: converted
// by vl-converter and run lifted by vl-runtime, headless, with scripted input on the game
// frames, the movie frames and the pad; what it drew (the captured frames, read with
// libpng), what it played (the captured mix, read by the audio kit's WAV reader) and
// what input it saw (its own lines) are checked against the program's constants, then
// the interpreted run must say and draw the same. Under an X server it presents into the
// game window, holds its last frame and leaves when the user asks it to quit.
#include "mode_run.hpp"
#include "vl/gfx/testkit/png_reader.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/platform/x_server_kit.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>

namespace vl::host {
namespace {

using gfx::testkit::PngImage;
using gfx::testkit::read_png;
using testing::mode_run;
using testing::ModeRun;
using vl::testkit::TempDir;

// The program's constants (game.c).
constexpr int kFrames = 8;
constexpr uint32_t kClearColour = 0x204060, kKeyColour = 0xA02020;
constexpr uint32_t kMovieColour = 0x3060C0;  // the test movie's flat picture
constexpr int kMovieFrames = 50;

// A tap of the space bar presented with game frame 3, a tap of the pad's A with frame 6,
// and a tap of "a" with the movie's tenth picture. A tap made with a frame reaches the
// program in the next one and is released in the one after.
constexpr const char* kKeys = "3:space,6:pad.a,10m:a";
const std::vector<std::string> kInputLines = {
    "movie: WM_KEYDOWN 0x00000041",         "movie: WM_KEYUP 0x00000041",
    "frame 4: WM_KEYDOWN 0x00000020",       "frame 4: keyboard down 0x00000039",
    "frame 5: WM_KEYUP 0x00000020",         "frame 5: keyboard up 0x00000039",
    "frame 7: joystick button down 0x00000001", "frame 8: joystick button up 0x00000001",
};
constexpr int kKeyDownFrame = 4;

const std::string kGameDir = std::string(VL_FIXTURES_DIR) + "/e2e_game-game";
const std::string kLifted = std::string(VL_E2E_WORK) + "/game.converted/libgta_sa_native.dylib";

std::vector<std::string> game_args(const std::string& library, const std::filesystem::path& out,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--game", kGameDir, "--native", library, "--capture-dir", out.string(),
                                   "--audio-capture", (out / "game.wav").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A headless run that ends after kFrames frames, every frame and movie picture captured.
ModeRun run_headless(const std::string& library, const std::filesystem::path& out) {
  return mode_run(testing::run_program(game_args(
      library, out,
      {"--no-audio", "--keys", kKeys, "--capture-frames", "all", "--exit-after-frames", std::to_string(kFrames)})));
}

std::filesystem::path frame_file(const std::filesystem::path& out, const char* prefix, int number) {
  return out / fmt::format("{}_{:05}.png", prefix, number);
}

// Each channel within `tolerance` levels.
bool near(uint32_t rgb, uint32_t expected, int tolerance) {
  for (const int shift : {16, 8, 0})
    if (std::abs(int(rgb >> shift & 0xFF) - int(expected >> shift & 0xFF)) > tolerance) return false;
  return true;
}

uint32_t rgb(double r, double g, double b) {
  const auto level = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return level(r) << 16 | level(g) << 8 | level(b);
}

// What the program draws on every frame, at pixels well inside each shape.
void expect_scene(const PngImage& frame, uint32_t clear) {
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 480u);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {639u, 0u}, {0u, 479u}, {639u, 479u}})
    EXPECT_EQ(frame.at(x, y), clear) << x << "," << y;
  // The triangle (40,40) red, (300,40) green, (40,300) blue: its colours interpolated.
  for (const auto& [x, y] : {std::pair{80, 80}, {200, 60}, {60, 200}}) {
    const double green = (x - 40) / 260.0, blue = (y - 40) / 260.0;
    const uint32_t expected = rgb(1 - green - blue, green, blue);
    EXPECT_TRUE(near(frame.at(x, y), expected, 2)) << fmt::format("({},{}) {:06x}, expected {:06x}", x, y,
                                                                  frame.at(x, y), expected);
  }
  // The 2x2 texture over (360,40)-(600,280), point-sampled.
  const uint32_t texels[4] = {0xE0C010, 0x10C0E0, 0x8040A0, 0xF0F0F0};
  for (int i = 0; i < 4; ++i) {
    const uint32_t x = 420 + 120 * (i % 2), y = 100 + 120 * (i / 2);
    EXPECT_EQ(frame.at(x, y), texels[i]) << fmt::format("texel {} at ({},{})", i, x, y);
  }
  // The program quad (40..280, 330..450): the vertex program's colour c1 (1, 0.5, 0.25)
  // times the pixel program's c0 (0.8 each).
  const uint32_t program = rgb(1.0 * 0.8, 0.5 * 0.8, 0.25 * 0.8);
  for (const auto& [x, y] : {std::pair{60u, 340u}, {160u, 390u}, {260u, 440u}})
    EXPECT_TRUE(near(frame.at(x, y), program, 2)) << fmt::format("({},{}) {:06x}", x, y, frame.at(x, y));
}

// --- The sound --------------------------------------------------------------------------

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = kRate / 10;  // 0.1 s: whole periods of every tone below
constexpr size_t kMovieBlocks = 20;     // the movie's 2 s, with which the mix begins
constexpr double kMovieHz = 1000, kToneHz = 600, kStreamLeftHz = 440, kStreamRightHz = 880;
constexpr double kToneLevel = 8192;                                       // the program's tone
const double kStreamLevel = 0.5 * 32767 * std::pow(10.0, -1000 / 2000.0);  // the stream at -10 dB

double level_in(const std::vector<int16_t>& channel, size_t block, double hz) {
  return audio::testing::tone_amplitude(std::span(channel).subspan(block * kBlock, kBlock), kRate, hz);
}

// The first whole block in which the tone plays at half its level or more.
std::optional<size_t> onset(const std::vector<int16_t>& channel, double hz, double level) {
  for (size_t block = 0; (block + 1) * kBlock <= channel.size(); ++block)
    if (level_in(channel, block, hz) >= level / 2) return block;
  return std::nullopt;
}

void expect_sound(const std::filesystem::path& file) {
  const std::optional<audio::testing::Wav> wav = audio::testing::read_wav(file);
  ASSERT_TRUE(wav.has_value()) << file;
  EXPECT_EQ(wav->rate, kRate);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->bits, 16);
  const std::vector<int16_t> left = audio::testing::channel(*wav, 0), right = audio::testing::channel(*wav, 1);
  const size_t blocks = left.size() / kBlock;
  const std::optional<size_t> tone = onset(left, kToneHz, kToneLevel);
  const std::optional<size_t> stream = onset(left, kStreamLeftHz, kStreamLevel);
  ASSERT_TRUE(tone && stream) << blocks << " blocks";
  // The movie's tone before the game's sounds began, through the movie's 2 s (the first
  // block may hold the decoder's start, the last its end), and nothing of it after.
  const size_t game = std::max(*tone, *stream) + 1;
  ASSERT_GE(*tone, kMovieBlocks - 1) << "the game's tone began before the movie ended";
  for (size_t block = 1; block + 1 < kMovieBlocks; ++block) {
    SCOPED_TRACE(fmt::format("movie block {}", block));
    EXPECT_GT(level_in(left, block, kMovieHz), 1000);
    EXPECT_LT(level_in(left, block, kToneHz), 100);
  }
  ASSERT_LT(game + 1, blocks) << "too little of the game's sound";
  for (size_t block = game; block + 1 < blocks; ++block) {
    SCOPED_TRACE(fmt::format("game block {} of {}", block, blocks));
    EXPECT_NEAR(level_in(left, block, kToneHz), kToneLevel, 0.1 * kToneLevel);
    EXPECT_NEAR(level_in(right, block, kToneHz), kToneLevel, 0.1 * kToneLevel);
    EXPECT_NEAR(level_in(left, block, kStreamLeftHz), kStreamLevel, 0.1 * kStreamLevel);
    EXPECT_NEAR(level_in(right, block, kStreamRightHz), kStreamLevel, 0.1 * kStreamLevel);
    EXPECT_LT(level_in(left, block, kMovieHz), 100);
  }
}

// --- The runs ---------------------------------------------------------------------------

std::vector<std::string> input_lines(const ModeRun& run) {
  std::vector<std::string> found;
  for (const std::string& line : run.lines)
    if (line.starts_with("movie: ") || line.starts_with("frame ")) found.push_back(line);
  return found;
}

void expect_no_failed_check(const ModeRun& run) {
  for (const std::string& line : run.lines) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
}

class Game : public ::testing::Test {
 protected:
  void SetUp() override { testing::run_headless_under(home_.path()); }
  TempDir home_;
};

TEST_F(Game, DrawnHeardAndPlayedLiftedAndInterpreted) {
  TempDir lifted_out;
  const ModeRun lifted = run_headless(kLifted, lifted_out.path());
  EXPECT_EQ(lifted.status, 0) << lifted.log;
  EXPECT_TRUE(testing::contains(lifted.log, fmt::format("[D3D9] exiting after {} frames as requested\n", kFrames)))
      << lifted.log;
  EXPECT_TRUE(testing::contains(lifted.log, "[DSHOW] \"movies\\intro.mpg\" finished after 50 frames\n"))
      << lifted.log;
  EXPECT_GT(lifted.traces, 0) << lifted.log;
  // The movie started the sound output, once: DirectSoundCreate8 found it running.
  const size_t output_started = lifted.log.find("[AUDIO] capturing the mix to ");
  EXPECT_LT(output_started, lifted.log.find("DirectSoundCreate8: 0x00000000")) << lifted.log;
  EXPECT_GT(output_started, lifted.log.find("[DSHOW] RenderFile(")) << lifted.log;
  EXPECT_EQ(lifted.log.find("[AUDIO] capturing the mix to ", output_started + 1), std::string::npos) << lifted.log;
  expect_no_failed_check(lifted);
  EXPECT_EQ(input_lines(lifted), kInputLines) << lifted.log;

  for (int f = 1; f <= kFrames; ++f) {
    SCOPED_TRACE(fmt::format("frame {}", f));
    expect_scene(read_png(frame_file(lifted_out.path(), "frame", f)), f == kKeyDownFrame ? kKeyColour : kClearColour);
  }
  EXPECT_FALSE(std::filesystem::exists(frame_file(lifted_out.path(), "frame", kFrames + 1)));
  // Every movie picture shown has the movie's colour; a player that falls behind shows
  // fewer than the movie's 50, never more.
  int pictures = 0;
  for (int m = 1; std::filesystem::exists(frame_file(lifted_out.path(), "movie", m)); ++m) {
    SCOPED_TRACE(fmt::format("movie picture {}", m));
    const PngImage picture = read_png(frame_file(lifted_out.path(), "movie", m));
    ASSERT_EQ(picture.colour_type, PNG_COLOR_TYPE_RGB);
    for (uint32_t y = 0; y < picture.height; y += 16)
      for (uint32_t x = 0; x < picture.width; x += 16)
        ASSERT_TRUE(near(picture.at(x, y), kMovieColour, 4)) << fmt::format("({},{}) {:06x}", x, y, picture.at(x, y));
    pictures = m;
  }
  EXPECT_GE(pictures, 1);
  EXPECT_LE(pictures, kMovieFrames);
  expect_sound(lifted_out.path() / "game.wav");

  // Interpreted: the same lines, and the same game frames to the byte.
  TempDir interpreted_out;
  const ModeRun interpreted = run_headless(VL_INTERP_ONLY_GAME, interpreted_out.path());
  EXPECT_EQ(interpreted.status, 0) << interpreted.log;
  EXPECT_EQ(interpreted.traces, 0) << interpreted.log;
  EXPECT_EQ(interpreted.lines, lifted.lines) << "interpreted:\n" << interpreted.log << "\nlifted:\n" << lifted.log;
  for (int f = 1; f <= kFrames; ++f) {
    const std::string bytes = testing::slurp(frame_file(interpreted_out.path(), "frame", f));
    EXPECT_FALSE(bytes.empty()) << f;
    EXPECT_EQ(bytes, testing::slurp(frame_file(lifted_out.path(), "frame", f))) << "frame " << f;
  }
}

// SIGINT, SIGTERM and SIGHUP while the program runs on (past its last frame, it waits for
// a window close that never comes headless): the run ends as killed by the signal, after
// its exit work has completed the mix's capture, whose header then counts every sample in
// the file, and the frame times. No captured frame is a partial picture.
TEST_F(Game, ASignalEndsTheRunAfterCompletingItsOutputs) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(fmt::format("signal {}", signal));
    TempDir out;
    const std::filesystem::path wav = out.path() / "game.wav", times = out.path() / "times.csv";
    testing::StartedProgram run(
        game_args(kLifted, out.path(), {"--no-audio", "--capture-frames", "all", "--frame-times", times.string()}));
    // Once the last frame is captured: the program waits from then on.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(frame_file(out.path(), "frame", kFrames)) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.signal(signal);
    const testing::Outcome o = run.wait();
    EXPECT_EQ(o.status, 128 + signal) << o.err;
    const std::optional<audio::testing::Wav> captured = audio::testing::read_wav(wav);
    ASSERT_TRUE(captured.has_value()) << o.err;
    const uint64_t length = std::filesystem::file_size(wav);
    EXPECT_GE(length, 44 + kRate * 4 / 2) << o.err;  // the mix of the movie's first half second at least
    EXPECT_EQ(captured->data_size, length - 44) << o.err;
    EXPECT_EQ(captured->riff_size, length - 8) << o.err;
    EXPECT_TRUE(testing::contains(o.err, "[AUDIO] captured ")) << o.err;
    EXPECT_TRUE(testing::slurp(times).starts_with("frame,ms\n")) << o.err;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      if (entry.path().extension() == ".png") {
        EXPECT_EQ(read_png(entry.path()).colour_type, PNG_COLOR_TYPE_RGB) << entry.path();
      }
    }
  }
}

// Under an X server, without a frame limit: the window shows the last frame the program
// presented, as captured, and Super-Q makes the runtime send WM_CLOSE, after which the
// program ends by itself with its own exit code.
TEST(GameUnderX, HoldsItsLastFrameUntilAskedToQuit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  platform::XServerKit x;
  ASSERT_TRUE(x.valid()) << "no X server with XTest";
  TempDir home, out;
  setenv("HOME", home.path().c_str(), 1);
  testing::StartedProgram runtime(
      game_args(kLifted, out.path(), {"--no-audio", "--capture-frames", std::to_string(kFrames)}));
  const unsigned long window = x.wait_for_window("Velmora game", 60);
  const std::filesystem::path last = frame_file(out.path(), "frame", kFrames);
  std::vector<uint32_t> shown;
  PngImage captured;
  if (window != 0) {
    // The capture is written once the frame was presented; the window then holds it.
    for (int i = 0; i < 600 && !std::filesystem::exists(last); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    captured = read_png(last);
    shown = x.pixels(window);
    x.focus(window);
    x.keys({{XK_Super_L, true}, {XK_q, true}, {XK_q, false}, {XK_Super_L, false}});
  }
  const ModeRun run = mode_run(runtime.wait());
  ASSERT_NE(window, 0u) << "no window appeared\n" << run.log;
  ASSERT_EQ(captured.colour_type, PNG_COLOR_TYPE_RGB) << run.log;
  ASSERT_EQ(shown.size(), size_t(captured.width) * captured.height) << run.log;
  size_t differing = 0;
  for (uint32_t y = 0; y < captured.height; ++y)
    for (uint32_t x_ = 0; x_ < captured.width; ++x_)
      differing += shown[size_t(y) * captured.width + x_] != captured.at(x_, y);
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(run.status, 0) << run.log;
  expect_no_failed_check(run);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), fmt::format("frame {}: WM_CLOSE 0x00000000", kFrames)),
            run.lines.end())
      << run.log;
  ASSERT_FALSE(run.lines.empty()) << run.log;
  EXPECT_EQ(run.lines.back(), "game: PASS, 0 failed checks") << run.log;
  EXPECT_TRUE(testing::contains(run.log, "[EXIT] process exited with code 0\n")) << run.log;
}

}  // namespace
}  // namespace vl::host
