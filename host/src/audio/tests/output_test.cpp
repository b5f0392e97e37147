// The audio output over a fake clock and a fake device: which path each start takes and
// what it says, reopening on device loss and across sleep, the clock thread's pacing,
// clamping, and the WAV capture with its header.
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/stream.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/audio/wav_capture.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace vl::host::audio {
namespace {

using testing::FakeClock;
using testing::FakeDevice;
using testing::read_wav;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// What the render function saw: its calls' frame counts and rates.
std::atomic<uint32_t> g_render_calls{0};
// These hold the values of the latest call, not sums. They are atomic because the render function
// can run on the output's clock thread while the test reads them.
std::atomic<uint32_t> g_render_frames{0};
std::atomic<uint32_t> g_render_rate{0};
// Set by a test, unlike the others: the amount that render_constant adds to each sample.
std::atomic<float> g_render_value{0};

// Adds to the buffer rather than overwriting it, so what a test reads back also depends on the
// output handing over a buffer that starts at silence.
void render_constant(float* out, uint32_t frames, uint32_t rate) {
  ++g_render_calls;
  g_render_frames = frames;
  g_render_rate = rate;
  for (uint32_t i = 0; i < 2 * frames; ++i) out[i] += g_render_value;
}
void render_other(float*, uint32_t, uint32_t) {}

// The tests create their Output as a local after the fixture's clock and device, so it is
// destroyed before them. That order matters, as the output goes on using both for as long as it
// runs.
class OutputTest : public ::testing::Test {
 protected:
  // The render counters are globals and outlive a fixture, so without this reset a test would
  // start from the counts of the one before.
  void SetUp() override {
    g_render_calls = 0;
    g_render_frames = 0;
    g_render_rate = 0;
    g_render_value = 0;
  }
  // Starts `output` and gives what the start printed.
  std::string start(Output& output, const OutputOptions& options, RenderFn render = render_constant) {
    // GoogleTest allows one stderr capture at a time, so start() must not be called inside
    // printed(): a lambda given to printed() calls output.start() directly.
    CaptureStderr();
    output.start(render, options);
    return GetCapturedStderr();
  }
  template <class Fn>
  std::string printed(Fn&& fn) {
    CaptureStderr();
    fn();
    return GetCapturedStderr();
  }

  FakeClock clock;
  FakeDevice device;
  testkit::TempDir dir;
};

TEST_F(OutputTest, EachStartPathAndWhatItSays) {
  // An absent `listed` means that there is no default output, while an empty name means a device
  // that is there but has no name. In the last row opening fails, and the clock thread takes over
  // although the message does not mention it.
  const struct {
    const char* what;
    bool silent;
    std::optional<std::string> listed;
    std::optional<platform::AudioFailure> failure;
    std::string log;
    bool device_open;
  } cases[] = {
      {"silent", true, "Fake output", std::nullopt,
       "[AUDIO] silent output; mixing against the system clock\n", false},
      {"a device", false, "Fake output", std::nullopt,
       "[AUDIO] output on Fake output, 48000 Hz stereo\n", true},
      {"a device without a name", false, "", std::nullopt,
       "[AUDIO] output on unknown device, 48000 Hz stereo\n", true},
      {"no device listed", false, std::nullopt, std::nullopt,
       "[AUDIO] no output device; mixing against the system clock\n", false},
      {"the device does not open", false, "Fake output",
       platform::AudioFailure{-1}, "[AUDIO] cannot start output on Fake output (status -1)\n", false},
  };
  for (const auto& c : cases) {
    // These hide the fixture's clock and device, so that the call counts and the recorded sleeps
    // start at zero for each row.
    FakeClock clock;
    FakeDevice device;
    device.list(c.listed);
    device.fail_open(c.failure);
    {
      // The inner scope ends the output before the watch count is read, so calls made while it is
      // being destroyed are counted too.
      Output output(clock, device);
      EXPECT_EQ(start(output, {.silent = c.silent, .capture_path = {}}), c.log) << c.what;
      EXPECT_EQ(device.is_open(), c.device_open) << c.what;
      const FakeDevice::Calls calls = device.calls();
      EXPECT_EQ(calls.default_output, c.silent ? 0 : 1) << c.what;
      // A failed open still counts as one attempt, but with silent output or no listed device none
      // is made.
      EXPECT_EQ(calls.open, c.silent || !c.listed ? 0 : 1) << c.what;
      if (c.device_open) {
        EXPECT_EQ(device.opened_rate(), 48000u) << c.what;
      }
      // The clock thread runs exactly when no device does.
      if (c.device_open) {
        EXPECT_TRUE(clock.sleeps().empty()) << c.what;
      } else {
        // The clock thread needs a moment to reach its first sleep, so this waits for it where the
        // other branch can look at once.
        EXPECT_TRUE(clock.wait_sleeps(1)) << c.what;
      }
    }
    EXPECT_EQ(device.calls().watch, c.silent ? 0 : 2) << "silent output watches no device";
  }
}

TEST_F(OutputTest, ClockThreadMixesOnePeriodEveryTenMilliseconds) {
  // The allowance bounds how far the clock thread can go, which makes the counts below exact. No
  // real time passes for the periods themselves.
  clock.allow_periods(5);
  Output output(clock, device);
  start(output, {.silent = true, .capture_path = {}});
  ASSERT_TRUE(clock.wait_spent());
  // Stopping the output before the counters are read keeps the clock thread from changing them
  // between the checks.
  output.finish();
  EXPECT_EQ(g_render_calls.load(), 5u);
  EXPECT_EQ(g_render_frames.load(), 480u);
  EXPECT_EQ(g_render_rate.load(), 48000u);
  const std::vector<FakeClock::Sleep> sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 5u);
  // A period is 480 frames at 48000 Hz, which is 10 ms. The deadlines are exact multiples from the
  // fake clock's start at one second: each follows from the previous deadline, so lateness in
  // waking does not add up.
  for (size_t i = 0; i < sleeps.size(); ++i)
    EXPECT_EQ(sleeps[i].deadline, 1'000'000'000u + 10'000'000u * (i + 1)) << i;
  EXPECT_EQ(device.calls().default_output, 0);
}

TEST_F(OutputTest, StallGivesOnePeriodThenPacingRestartsFromNow) {
  clock.stall_after(2, 1'000'000'000);  // the third sleep wakes a second late
  clock.allow_periods(7);
  Output output(clock, device);
  start(output, {.silent = true, .capture_path = {}});
  ASSERT_TRUE(clock.wait_spent());
  output.finish();
  const std::vector<FakeClock::Sleep> sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 7u);
  constexpr uint64_t t0 = 1'000'000'000, ms = 1'000'000;
  // Periods at 0, 10 and 20 ms; the stall ends at 1030 ms. The period mixed then is
  // not followed by 100 more to catch up: its deadline becomes the current time.
  const std::vector<uint64_t> expected = {t0 + 10 * ms,   t0 + 20 * ms,   t0 + 30 * ms,
                                          t0 + 1030 * ms, t0 + 1040 * ms, t0 + 1050 * ms,
                                          t0 + 1060 * ms};
  for (size_t i = 0; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i].deadline, expected[i]) << i;
  // This sleep is asked for at its own deadline, so it returns at once and the next one, 10 ms on,
  // is back to normal pacing. Kept to the old schedule, the deadline would have been 40 ms, long
  // past.
  EXPECT_EQ(sleeps[3].asked_at, t0 + 1030 * ms);
  EXPECT_EQ(g_render_calls.load(), 7u);
}

TEST_F(OutputTest, LaterStartsOnlyReplaceTheRenderFunction) {
  Output output(clock, device);
  // The first start returns true and opens the device even without a render function; later starts
  // return false.
  EXPECT_TRUE(output.start(nullptr, {.silent = false, .capture_path = {}}));
  ASSERT_TRUE(device.is_open());
  float out[2 * 4];
  g_render_value = 0.25f;
  // `out` is not initialised, so reading 0 from it means that the output wrote the silence itself.
  ASSERT_TRUE(device.pull(out, 4));
  EXPECT_EQ(g_render_calls.load(), 0u);  // no render function yet: silence
  EXPECT_EQ(out[0], 0);

  const std::string capture = (dir.path() / "late.wav").string();
  // Silent mode and a capture path are both asked for here, and both are ignored without a word,
  // because the options count only on the first start.
  EXPECT_EQ(printed([&] { EXPECT_FALSE(output.start(render_constant, {.silent = true, .capture_path = capture})); }), "");
  ASSERT_TRUE(device.pull(out, 4));
  EXPECT_EQ(g_render_calls.load(), 1u);
  EXPECT_EQ(out[7], 0.25f);
  // Neither the later options nor a restart: still on the device, no capture.
  EXPECT_EQ(device.calls().open, 1);
  EXPECT_FALSE(std::filesystem::exists(capture));
  // A null render function keeps the one there is.
  output.start(nullptr, {});
  ASSERT_TRUE(device.pull(out, 4));
  EXPECT_EQ(g_render_calls.load(), 2u);
}

TEST_F(OutputTest, DeviceNewsReopensOnTheDefaultOutputNow) {
  Output output(clock, device);
  start(output, {});
  ASSERT_TRUE(device.is_open());

  device.list(std::nullopt);
  // A direct call does its work before it returns, so the messages and the new state can be
  // checked without waiting.
  EXPECT_EQ(printed([&] { output.device_changed(); }),
            "[AUDIO] default output device changed\n"
            "[AUDIO] no output device; mixing against the system clock\n");
  EXPECT_FALSE(device.is_open());
  EXPECT_EQ(device.calls().close, 1);
  EXPECT_TRUE(clock.wait_sleeps(1)) << "the clock thread mixes now";

  device.list("Headphones");
  EXPECT_EQ(printed([&] { output.device_changed(); }),
            "[AUDIO] default output device changed\n"
            "[AUDIO] output on Headphones, 48000 Hz stereo\n");
  EXPECT_TRUE(device.is_open());
  // The allowance is needed for the next check to mean anything: a clock thread that was still
  // running would be free to go on, and its sleep count would rise above 1 during the real 50 ms
  // wait.
  clock.allow_periods(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(clock.sleeps().size(), 1u) << "the clock thread stopped";

  // News from the device's thread: handled on the queue, not on the thread that tells.
  device.list("Speakers");
  CaptureStderr();
  ASSERT_TRUE(device.announce());
  // The work happens on another thread, so this polls for up to 400 * 5 ms = 2 s. Three opens are
  // expected: the start, Headphones and Speakers; the change to no device opened nothing.
  for (int i = 0; i < 400 && device.calls().open < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(GetCapturedStderr(),
            "[AUDIO] default output device changed\n"
            "[AUDIO] output on Speakers, 48000 Hz stereo\n");
  EXPECT_EQ(device.calls().open, 3);
}

TEST_F(OutputTest, NothingMixesWhileTheSystemSleeps) {
  Output output(clock, device);
  start(output, {});
  EXPECT_EQ(printed([&] { output.set_suspended(true); }),
            "[AUDIO] system sleeping; output stopped\n");
  EXPECT_FALSE(device.is_open());
  // Closing the device for sleep must not set off the fallback to the clock thread, or mixing
  // would go on while the system sleeps.
  EXPECT_TRUE(clock.sleeps().empty());
  // A second notice of the same state changes nothing and prints nothing.
  EXPECT_EQ(printed([&] { output.set_suspended(true); }), "");
  // A device change while asleep keeps everything stopped.
  EXPECT_EQ(printed([&] { output.device_changed(); }), "[AUDIO] default output device changed\n");
  EXPECT_FALSE(device.is_open());
  EXPECT_EQ(printed([&] { output.set_suspended(false); }),
            "[AUDIO] system awake; output restarted\n"
            "[AUDIO] output on Fake output, 48000 Hz stereo\n");
  EXPECT_TRUE(device.is_open());

  // Asleep on the clock path: the clock thread stops, and starts again on waking.
  device.list(std::nullopt);
  printed([&] { output.device_changed(); });
  ASSERT_TRUE(clock.wait_sleeps(1));
  printed([&] { output.set_suspended(true); });
  // Gives a clock thread that failed to stop the means to take another sleep, so that the
  // unchanged count of 1 shows that it did stop.
  clock.allow_periods(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(clock.sleeps().size(), 1u);
  printed([&] { output.set_suspended(false); });
  // The count includes the sleep from before the suspension, so the second one comes from the
  // restarted thread.
  EXPECT_TRUE(clock.wait_sleeps(2));
}

// Before the first start there is nothing to reopen or stop, so the news is dropped and the device
// is not even asked for its default output.
TEST_F(OutputTest, NotStartedIgnoresDeviceAndSleepNews) {
  Output output(clock, device);
  EXPECT_EQ(printed([&] {
              output.device_changed();
              output.set_suspended(true);
              output.finish();
            }),
            "");
  EXPECT_EQ(device.calls().default_output, 0);
}

TEST_F(OutputTest, FinishStopsEverythingAndKeepsTheOutputStarted) {
  Output output(clock, device);
  start(output, {});
  output.finish();
  EXPECT_FALSE(device.is_open());
  output.finish();
  // Finishing again is harmless: the close count stays at 1.
  EXPECT_EQ(device.calls().close, 1);
  // Started stays set: a later start only swaps the render function...
  EXPECT_FALSE(output.start(render_other, {}));
  EXPECT_FALSE(device.is_open());
  // ... and a device change reopens.
  printed([&] { output.device_changed(); });
  // Code that calls finish() at shutdown must therefore also stop the device news, or a late
  // change opens the output again.
  EXPECT_TRUE(device.is_open());
}

TEST_F(OutputTest, ProduceClampsAndCapturesEachPeriod) {
  const std::filesystem::path file = dir.path() / "mix.wav";
  Output output(clock, device);
  // Never finished so far: the header, read before anything flushes the standard streams,
  // says no frames.
  std::optional<testing::Wav> wav;
  EXPECT_EQ(printed([&] {
              output.start(render_constant, {.silent = false, .capture_path = file.string()});
              wav = read_wav(file);
            }),
            "[AUDIO] capturing the mix to " + file.string() +
                "\n[AUDIO] output on Fake output, 48000 Hz stereo\n");
  ASSERT_TRUE(wav);
  // The RIFF size is the file size less its first 8 bytes: 44 - 8 = 36 for a header alone.
  EXPECT_EQ(wav->riff_size, 36u);
  EXPECT_EQ(wav->data_size, 0u);

  // A stream adds after the render function; the sum is clamped.
  auto stream = std::make_shared<Stream>(48000);
  const float tail[] = {0.5f, -0.75f, 0.5f, -0.75f, 0.5f, -0.75f, 0.5f, -0.75f, 0.5f, -0.75f};
  stream->push(tail, 5);  // four frames mix, the fifth waits for a successor
  add_stream(stream);
  // The clamp comes after the sum: 1.5 - 0.75 gives 0.75 on the right, where clamping the render
  // function's 1.5 first would give 0.25. The stream's four frames last for two periods, so the
  // last two rows hear the render function alone.
  const struct {
    float render;
    float left, right;
  } periods[] = {{1.5f, 1, 0.75f}, {-1, -0.5f, -1}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}};
  for (const auto& p : periods) {
    g_render_value = p.render;
    float out[2 * 2];
    ASSERT_TRUE(device.pull(out, 2));
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{p.left, p.right, p.left, p.right}))
        << p.render;
  }
  // Streams are registered outside any one Output, so one left in place would be mixed into later
  // tests as well.
  remove_stream(stream.get());
  EXPECT_EQ(printed([&] { output.finish(); }), "[AUDIO] captured 0.0 s of audio\n");
  wav = read_wav(file);
  ASSERT_TRUE(wav);
  // Four periods of two frames make 8 frames of 4 bytes, which is 32 bytes of data and 32 + 36 =
  // 68 for the RIFF size. It is also too short to show as more than 0.0 s.
  EXPECT_EQ(wav->data_size, 32u);
  EXPECT_EQ(wav->riff_size, 68u);
  EXPECT_EQ(wav->samples, (std::vector<int16_t>{32767, 24575, 32767, 24575, -16384, -32767,
                                                 -16384, -32767, 16384, 16384, 16384, 16384, 8192,
                                                 8192, 8192, 8192}));
}

// A producer that makes no number (a render function's NaN or infinity, a stream's NaN)
// reaches neither the device nor the capture as one: NaN is silence, infinity full scale.
TEST_F(OutputTest, ProducePassesNoSampleThatIsNoNumberOn) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::filesystem::path file = dir.path() / "bad.wav";
  Output output(clock, device);
  start(output, {.silent = false, .capture_path = file.string()});
  auto stream = std::make_shared<Stream>(48000);
  add_stream(stream);
  // NaN wins over the rest of the sum: in the fourth row the render function's 0.25 is lost on the
  // left, where the stream gives NaN, while the right side mixes to 0.25 + 0.5 = 0.75.
  const struct {
    float render;
    float stream_left, stream_right;
    float left, right;
    int16_t pcm_left, pcm_right;
  } periods[] = {
      {nan, 0, 0, 0, 0, 0, 0},
      {inf, 0, 0, 1, 1, 32767, 32767},
      {-inf, 0, 0, -1, -1, -32767, -32767},
      {0.25f, nan, 0.5f, 0, 0.75f, 0, 24575},
      // An infinite stream sample blends to NaN with its successor.
      {0.25f, -inf, 0.25f, 0, 0.5f, 0, 16384},
  };
  std::vector<int16_t> expected;
  for (const auto& p : periods) {
    g_render_value = p.render;
    // Drops the frame that the previous period left waiting; otherwise the first blend would use
    // the old values and not this row's.
    stream->clear();
    const float frames[] = {p.stream_left, p.stream_right, p.stream_left, p.stream_right};
    stream->push(frames, 2);  // one frame mixes, the second waits for a successor
    float out[2];
    ASSERT_TRUE(device.pull(out, 1));
    EXPECT_EQ(out[0], p.left) << p.render << " " << p.stream_left;
    EXPECT_EQ(out[1], p.right) << p.render << " " << p.stream_right;
    expected.insert(expected.end(), {p.pcm_left, p.pcm_right});
  }
  remove_stream(stream.get());
  printed([&] { output.finish(); });
  const std::optional<testing::Wav> wav = read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples, expected);
}

TEST_F(OutputTest, OneSecondCapture) {
  const std::filesystem::path file = dir.path() / "second.wav";
  device.list(std::nullopt);
  // 100 periods of 480 frames are 48000 frames, one second of audio. At 4 bytes a frame that makes
  // 192000 bytes of data and 96000 samples.
  clock.allow_periods(100);
  g_render_value = 0.5f;
  Output output(clock, device);
  start(output, {.silent = false, .capture_path = file.string()});
  ASSERT_TRUE(clock.wait_spent());
  EXPECT_EQ(printed([&] { output.finish(); }), "[AUDIO] captured 1.0 s of audio\n");
  const std::optional<testing::Wav> wav = read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->byte_rate, 192000u);
  EXPECT_EQ(wav->block_align, 4);
  EXPECT_EQ(wav->bits, 16);
  EXPECT_EQ(wav->data_size, 192000u);
  EXPECT_EQ(wav->riff_size, 192036u);
  ASSERT_EQ(wav->samples.size(), 96000u);
  EXPECT_EQ(wav->samples.front(), 16384);  // 0.5 x 32767 = 16383.5, to even
}

TEST_F(OutputTest, CaptureThatCannotOpen) {
  // The directory "missing" is not created, so opening the file fails. The output still starts,
  // and finish() has no capture to report.
  const std::string file = (dir.path() / "missing" / "x.wav").string();
  Output output(clock, device);
  EXPECT_EQ(start(output, {.silent = false, .capture_path = file}),
            "[AUDIO] cannot open " + file + " for capture\n"
            "[AUDIO] output on Fake output, 48000 Hz stereo\n");
  float out[4];
  EXPECT_TRUE(device.pull(out, 2));
  EXPECT_EQ(printed([&] { output.finish(); }), "");
}

// A full disk: the capture says once why it failed, in place of what it captured.
TEST_F(OutputTest, CaptureOnAFullDiskSaysWhyItFailed) {
  Output output(clock, device);
  // On Linux /dev/full can be opened, but writing to it fails for lack of space, so the failure
  // comes after the capture has begun.
  start(output, {.silent = false, .capture_path = "/dev/full"});
  float out[2 * 2048];
  // Eight pulls of 2048 frames are 65536 bytes of samples. The device keeps getting its audio
  // while the capture fails, since each pull must succeed.
  for (int period = 0; period < 8; ++period) ASSERT_TRUE(device.pull(out, 2048));
  EXPECT_EQ(printed([&] { output.finish(); }), "[AUDIO] cannot write /dev/full: No space left on device\n");
  EXPECT_EQ(printed([&] { output.finish(); }), "");
}

TEST(WavCapture, HeaderSizesAndSampleConversion) {
  // The data size is four times the frame count, capped at 0xFFFFFFFF - 36 = 0xFFFFFFDB so that
  // the RIFF size still fits in 32 bits. 0x3FFFFFF7 frames would need 0xFFFFFFDC, one too many.
  // The last row would give 0 if the product were cut to 32 bits instead of capped.
  const struct {
    uint64_t frames;
    uint32_t data_size;
  } cases[] = {
      {0, 0}, {48000, 192000}, {0x3FFFFFF6, 0xFFFFFFD8}, {0x3FFFFFF7, 0xFFFFFFDB},
      {uint64_t(1) << 40, 0xFFFFFFDB},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    const std::filesystem::path file = dir.path() / "h.wav";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_wav_header(f, c.frames));
    // Closing the file writes out what is buffered, so it must come before the header is read
    // back.
    std::fclose(f);
    const std::optional<testing::Wav> wav = read_wav(file);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->data_size, c.data_size) << c.frames;
    EXPECT_EQ(wav->riff_size, c.data_size + 36) << c.frames;
    EXPECT_EQ(std::filesystem::file_size(file), 44u);
  }
  // Samples are clamped, multiplied by 32767 and rounded to the nearest integer, so the range is
  // symmetric: -1.5 ends at -32767, not -32768. 0.4 / 32767 scales to 0.4 and rounds to 0.
  const struct {
    float sample;
    int16_t value;
  } samples[] = {
      {1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32767}, {0, 0},
      {0.5f, 16384}, {-0.5f, -16384}, {1 / 32767.0f, 1}, {0.4f / 32767, 0},
  };
  for (const auto& s : samples) EXPECT_EQ(pcm16(s.sample), s.value) << s.sample;
}

}  // namespace
}  // namespace vl::host::audio
