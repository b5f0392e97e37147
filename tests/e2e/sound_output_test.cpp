// The sound program in vl-runtime, starting the real audio output: on SDL's disk driver
// (which writes every period it plays to a file), with no driver chosen (what this
// machine offers), and silent with --no-audio.
#include "mode_run.hpp"
#include "vl/host/platform/audio_device.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vl::host {
namespace {

using testing::contains;
using testing::interp_only_game;
using testing::Outcome;
using vl::testkit::ScopedEnv;
using vl::testkit::TempDir;

const std::string kGame = std::string(VL_FIXTURES_DIR) + "/e2e_sound-game";

// The runtime on the sound program, interpreted.
Outcome run_sound(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--game", kGame, "--native", interp_only_game("e2e_sound")};
  args.insert(args.end(), options.begin(), options.end());
  return testing::run_program(args);
}

class SoundOutput : public ::testing::Test {
 protected:
  TempDir home_;
  const ScopedEnv home_env_{"HOME", home_.path().c_str()};
  TempDir dir_;
};

void expect_program_passed(const Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.err << o.out;
  EXPECT_TRUE(contains(o.out + o.err, "sound: PASS, 0 failed checks")) << o.err << o.out;
}

std::vector<char> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SoundOutput, DiskDriverPlaysExactlyWhatIsCaptured) {
  const std::filesystem::path raw = dir_.path() / "played.raw", wav = dir_.path() / "captured.wav";
  const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  const Outcome o = run_sound({"--audio-capture", wav.string()});
  expect_program_passed(o);
  EXPECT_TRUE(contains(o.err, "[AUDIO] capturing the mix to " + wav.string() + "\n")) << o.err;
  EXPECT_TRUE(contains(o.err, "[AUDIO] output on unknown device, 48000 Hz stereo\n")) << o.err;
  EXPECT_TRUE(contains(o.err, "[AUDIO] captured ")) << o.err;

  // The played floats, as 16-bit PCM, are the captured samples. The driver may have
  // played silence before the device was started; it never plays anything else.
  const std::vector<char> played_bytes = file_bytes(raw);
  ASSERT_EQ(played_bytes.size() % 8, 0u);
  std::vector<float> played(played_bytes.size() / 4);
  std::memcpy(played.data(), played_bytes.data(), played_bytes.size());
  const std::vector<char> wav_bytes = file_bytes(wav);
  ASSERT_GE(wav_bytes.size(), 44u);
  std::vector<int16_t> captured((wav_bytes.size() - 44) / 2);
  std::memcpy(captured.data(), wav_bytes.data() + 44, captured.size() * 2);
  ASSERT_GE(captured.size(), 2u * 48000 * 50 / 1000) << "the program ran for more than 150 ms";
  ASSERT_GE(played.size(), captured.size());
  const size_t lead = played.size() - captured.size();
  EXPECT_TRUE(std::all_of(played.begin(), played.begin() + ptrdiff_t(lead), [](float s) { return s == 0; }));
  size_t differing = 0, sounding = 0;
  for (size_t i = 0; i < captured.size(); ++i) {
    const float s = played[lead + i];
    EXPECT_TRUE(s >= -1 && s <= 1) << i;
    const auto expected = int16_t(std::clamp(std::nearbyint(double(s) * 32767), -32767.0, 32767.0));
    if (expected != captured[i]) ++differing;
    if (captured[i] != 0) ++sounding;
  }
  EXPECT_EQ(differing, 0u);
  // The buffers play through the program's 150 ms sleep: at least 50 ms of it is heard
  // however busy the machine is.
  EXPECT_GT(sounding, 2u * 48000 * 50 / 1000) << "the buffers were heard";
}

TEST_F(SoundOutput, WithNoDriverChosenTheMachinesOwnOutputOrTheClock) {
  const ScopedEnv driver("SDL_AUDIODRIVER", nullptr);
  // What SDL lists here decides which line the runtime must print.
  const std::optional<std::string> listed = platform::sdl_audio_device()->default_output();
  const Outcome o = run_sound({});
  expect_program_passed(o);
  if (!listed) {
    EXPECT_TRUE(contains(o.err, "[AUDIO] no output device; mixing against the system clock\n")) << o.err;
    EXPECT_FALSE(contains(o.err, "ALSA lib")) << "nothing is opened when nothing is listed:\n" << o.err;
  } else {
    const std::string name = listed->empty() ? "unknown device" : *listed;
    EXPECT_TRUE(contains(o.err, "[AUDIO] output on " + name + ", 48000 Hz stereo\n")) << o.err;
  }
}

// Without a session's runtime folder, the sound server's client library that SDL's audio
// loads would leave a folder of its own in the temporary folder after the run.
TEST_F(SoundOutput, NothingIsLeftInTheTemporaryFolder) {
  const ScopedEnv driver("SDL_AUDIODRIVER", nullptr);
  const ScopedEnv runtime_dir("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv pulse_dir("PULSE_RUNTIME_PATH", nullptr);
  TempDir temporary;
  const ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
  expect_program_passed(run_sound({}));
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST_F(SoundOutput, NoAudioNeverStartsSdlsAudio) {
  const std::filesystem::path raw = dir_.path() / "played.raw";
  const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  const Outcome o = run_sound({"--no-audio"});
  expect_program_passed(o);
  EXPECT_TRUE(contains(o.err, "[AUDIO] silent output; mixing against the system clock\n")) << o.err;
  EXPECT_FALSE(contains(o.err, "[AUDIO] output on")) << o.err;
  EXPECT_FALSE(contains(o.err, "[AUDIO] no output device")) << o.err;
  EXPECT_FALSE(std::filesystem::exists(raw)) << "the disk driver never opened";
}

}  // namespace
}  // namespace vl::host
