// DirectSound with the audio output of a fresh process: one second of a looping tone
// mixed against an injected clock and captured, and an output first started without a
// mixer. The parent sets nothing up, so each death-test child starts as the runtime does.
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace vl::host::win32 {
namespace {

using audio::testing::FakeClock;
using audio::testing::FakeDevice;
using testing::ChildChecks;
using testing::scratch;
using testing::start_process;
using ::testing::ExitedWithCode;

constexpr uint32_t kCreateSoundBuffer = 3;
constexpr uint32_t kGetCurrentPosition = 4, kLock = 11, kPlay = 12, kSetVolume = 15, kSetPan = 16;

// Calls through thunks on the child's guest thread. A death test's child has its
// standard error captured already, so these leave it alone.
uint32_t call(uint32_t thunk, std::initializer_list<uint32_t> args) {
  return call_guest(current_thread()->state, thunk, args, true);
}
template <class... Args>
uint32_t com(uint32_t object, uint32_t slot, Args... args) {
  return call(mem::read_u32(mem::read_u32(object) + 4 * slot), {object, uint32_t(args)...});
}

// The process's output on a fake clock and device; the clock's first reading waits
// for the first periods granted.
struct Fakes {
  FakeClock* clock;
  FakeDevice* device;
};
Fakes use_fakes(std::optional<std::string> listed) {
  auto clock = std::make_unique<FakeClock>();
  auto device = std::make_unique<FakeDevice>();
  const Fakes fakes{clock.get(), device.get()};
  fakes.device->list(std::move(listed));
  fakes.clock->hold_start();
  audio::set_output_system(std::move(clock), std::move(device));
  return fakes;
}

// DirectSoundCreate8: the device, or 0.
uint32_t create_device() {
  const uint32_t out = scratch(4);
  return call(thunk_for("dsound.dll", "DirectSoundCreate8", 0), {0, out, 0}) == 0 ? mem::read_u32(out) : 0;
}

// A 16-bit stereo buffer, or 0.
uint32_t stereo_buffer(uint32_t device, uint32_t rate, uint32_t bytes, uint32_t flags) {
  const uint32_t wfx = scratch(18), desc = scratch(36), out = scratch(4);
  mem::write<uint16_t>(wfx, 1);
  mem::write<uint16_t>(wfx + 2, 2);
  mem::write_u32(wfx + 4, rate);
  mem::write_u32(wfx + 8, rate * 4);
  mem::write<uint16_t>(wfx + 12, 4);
  mem::write<uint16_t>(wfx + 14, 16);
  mem::write_u32(desc, 36);
  mem::write_u32(desc + 4, flags);
  mem::write_u32(desc + 8, bytes);
  mem::write_u32(desc + 16, wfx);
  if (com(device, kCreateSoundBuffer, desc, out, 0) != 0) return 0;
  return mem::read_u32(out);
}

// What ffprobe says of the file's first stream.
std::string probe(const std::string& file) {
  const std::string command = "ffprobe -v error -select_streams a:0 -show_entries "
                              "stream=codec_name,sample_rate,channels -of default=noprint_wrappers=1 '" +
                              file + "'";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
    pclose(pipe);
  }
  return text;
}

TEST(DsoundFreshDeathTest, OneSecondOfALoopingToneIsCaptured) {
  const testkit::TempDir dir;
  const std::string file = (dir.path() / "tone.wav").string();
  EXPECT_EXIT(
      {
        const Fakes fakes = use_fakes(std::nullopt);  // no device: the clock thread mixes
        settings().audio_capture = file;
        start_process();
        ChildChecks checks;
        const uint32_t device = create_device();
        // One second of a full-scale 1 kHz sine at 44100 Hz, 16-bit stereo.
        const uint32_t buffer = stereo_buffer(device, 44100, 176400, 0xC0);
        checks.check(buffer != 0, "CreateSoundBuffer");
        const uint32_t data = scratch(4);
        const uint32_t bytes = scratch(4);
        checks.check(com(buffer, kLock, 0, 0, data, bytes, 0, 0, 2) == 0, "Lock");
        for (uint32_t i = 0; i < 44100; ++i) {
          const auto s = int16_t(std::lround(32767 * std::sin(2 * std::numbers::pi * 1000 * i / 44100)));
          mem::write<int16_t>(mem::read_u32(data) + 4 * i, s);
          mem::write<int16_t>(mem::read_u32(data) + 4 * i + 2, s);
        }
        com(buffer, kSetVolume, uint32_t(-600));
        com(buffer, kSetPan, 2000);
        checks.check(com(buffer, kPlay, 0, 0, 1) == 0, "Play");
        fakes.clock->allow_periods(100);
        checks.check(fakes.clock->wait_spent(), "100 periods mixed");
        audio::finish_output();
        checks.finish();
      },
      ExitedWithCode(0), "\\[AUDIO\\] captured 1\\.0 s of audio\n$");

  const std::optional<audio::testing::Wav> wav = audio::testing::read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples.size(), 2 * 48000u);
  EXPECT_EQ(wav->data_size, 192000u);
  EXPECT_EQ(wav->riff_size, 192036u);
  const std::vector<int16_t> left = audio::testing::channel(*wav, 0);
  const std::vector<int16_t> right = audio::testing::channel(*wav, 1);
  // 1000 cycles: two sign changes each.
  EXPECT_NEAR(audio::testing::zero_crossings(left), 2000, 2);
  EXPECT_NEAR(audio::testing::zero_crossings(right), 2000, 2);
  // Volume -600 is 10^(-0.3) = 0.501 on both sides; pan 2000 takes the left down a
  // further 20 dB.
  EXPECT_NEAR(audio::testing::peak(right), 0.501 * 32767, 0.01 * 0.501 * 32767);
  EXPECT_NEAR(audio::testing::peak(left), 0.0501 * 32767, 0.01 * 0.0501 * 32767);
  EXPECT_EQ(probe(file), "codec_name=pcm_s16le\nsample_rate=48000\nchannels=2\n");
}

TEST(DsoundFreshDeathTest, AnOutputStartedWithoutAMixerOnlyGainsOne) {
  const testkit::TempDir dir;
  const std::string file = (dir.path() / "late.wav").string();
  EXPECT_EXIT(
      {
        const Fakes fakes = use_fakes("Fake output");
        start_process();
        ChildChecks checks;
        // As a movie starts it: no render function, silent.
        audio::start_output(nullptr, {.silent = true, .capture_path = {}});
        // DirectSoundCreate8 brings the runtime's options: a capture, not silent.
        settings().audio_capture = file;
        const uint32_t device = create_device();
        checks.check(device != 0, "DirectSoundCreate8");
        const uint32_t buffer = stereo_buffer(device, 48000, 192000, 0);
        checks.check(com(buffer, kPlay, 0, 0, 1) == 0, "Play");
        fakes.clock->allow_periods(10);
        checks.check(fakes.clock->wait_spent(), "10 periods mixed");
        const uint32_t play = scratch(4);
        com(buffer, kGetCurrentPosition, play, 0);
        checks.check(mem::read_u32(play) == 10 * 480 * 4, "the mixer moved the buffer on by 10 periods");
        checks.check(fakes.device->calls().default_output == 0, "still silent: no device asked for");
        audio::finish_output();
        checks.check(!std::filesystem::exists(file), "no capture: the first call's options hold");
        checks.finish();
      },
      // Nothing but the first start's line: DirectSoundCreate8 did not start it again.
      ExitedWithCode(0), "^\\[AUDIO\\] silent output; mixing against the system clock\n$");
}

}  // namespace
}  // namespace vl::host::win32
