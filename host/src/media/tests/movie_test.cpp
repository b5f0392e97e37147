#include "vl/host/media/movie.hpp"
#include "vl/host/media/present.hpp"
#include "vl/host/media/renderer_hook.hpp"
#include "vl/host/media/test_kit.hpp"

#include "vl/gfx/testkit/recording_renderer.hpp"
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace vl::host::media {
namespace {

using testing::movie_file;
using testing::SteppedClock;

// The process's audio output runs on a fake clock and device, which nobody pulls unless a
// test does.
struct FakeOutput {
  audio::testing::FakeClock* clock;
  audio::testing::FakeDevice* device;
};
FakeOutput& fake_output() {
  static FakeOutput output = [] {
    auto clock = std::make_unique<audio::testing::FakeClock>();
    auto device = std::make_unique<audio::testing::FakeDevice>();
    FakeOutput made{clock.get(), device.get()};
    EXPECT_TRUE(audio::set_output_system(std::move(clock), std::move(device)));
    return made;
  }();
  return output;
}

// Plays the movie to its end in steps of `step` seconds; the pictures advance reported.
int play_to_end(Movie& movie, SteppedClock& clock, double step) {
  movie.play();
  int reported = 0;
  for (int i = 0; i < 10000 && !movie.ended(); ++i) {
    clock.step(step);
    if (movie.advance()) ++reported;
  }
  return reported;
}

// Sign changes of the left channel of interleaved stereo samples.
uint32_t left_crossings(const std::vector<float>& stereo) {
  uint32_t crossings = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) crossings += (stereo[i - 2] < 0) != (stereo[i] < 0);
  return crossings;
}

// Runs first in the process: no movie has started the output yet.
TEST(Movie, WithoutAudioHasNoStreamAndNeverStartsTheOutput) {
  const FakeOutput output = fake_output();
  SteppedClock clock;
  auto movie = Movie::open(movie_file("silent.mpg"));
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->stream(), nullptr);
  EXPECT_EQ(play_to_end(*movie, clock, 0.03), 50);
  EXPECT_EQ(movie->frames(), 50u);
  EXPECT_EQ(output.device->calls().default_output, 0);
  EXPECT_EQ(output.device->calls().open, 0);
}

// The first movie with sound starts the output, here with a capture of the mix.
TEST(Movie, PlayedWithAudioCapturePutsItsToneIntoTheWav) {
  const FakeOutput output = fake_output();
  const std::filesystem::path wav = std::filesystem::temp_directory_path() /
                                    ("vl-movie-capture-" + std::to_string(::getpid()) + ".wav");
  settings().audio_capture = wav;
  SteppedClock clock;
  auto movie = Movie::open(movie_file("intro.mpg"));
  ASSERT_NE(movie, nullptr);
  play_to_end(*movie, clock, 0.04);
  ASSERT_TRUE(output.device->is_open());
  std::vector<float> period(2 * audio::kClockPeriodFrames);
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(output.device->pull(period.data(), audio::kClockPeriodFrames));
  audio::finish_output();
  settings().audio_capture.clear();

  const auto read = audio::testing::read_wav(wav);
  std::filesystem::remove(wav);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rate, 48000u);
  const std::vector<int16_t> left = audio::testing::channel(*read, 0);
  ASSERT_GE(left.size(), 150u * audio::kClockPeriodFrames);
  // 1.5 s of a 1 kHz tone at ffmpeg's level of 1/8: two sign changes a millisecond.
  EXPECT_NEAR(audio::testing::zero_crossings(left), 3000, 60);
  EXPECT_NEAR(audio::testing::peak(left), 4096, 300);
}

TEST(Movie, PlaysEveryPictureInFlatColourAndItsToneAt44100Hz) {
  fake_output();
  SteppedClock clock;
  auto movie = Movie::open(movie_file("intro.mpg"));
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->width(), 320u);
  EXPECT_EQ(movie->height(), 240u);
  EXPECT_NEAR(movie->duration(), 2.0, 0.05);
  EXPECT_EQ(movie->pixels(), std::vector<uint8_t>(320 * 240 * 4, 0));
  movie->play();
  int checked = 0;
  for (int i = 0; i < 200 && !movie->ended(); ++i) {
    clock.step(0.03);
    if (!movie->advance()) continue;
    ++checked;
    const std::vector<uint8_t>& bgra = movie->pixels();
    for (size_t at = 0; at < bgra.size(); at += 4) {
      ASSERT_NEAR(bgra[at], 0xC0, 4) << at;
      ASSERT_NEAR(bgra[at + 1], 0x60, 4) << at;
      ASSERT_NEAR(bgra[at + 2], 0x30, 4) << at;
      ASSERT_EQ(bgra[at + 3], 255) << at;
    }
  }
  EXPECT_TRUE(movie->ended());
  EXPECT_EQ(movie->frames(), 50u);
  EXPECT_GE(checked, 40);
  EXPECT_FALSE(movie->advance());

  ASSERT_NE(movie->stream(), nullptr);
  EXPECT_EQ(movie->stream()->rate(), 44100u);
  std::vector<float> tone(2 * 88200, 0.0f);
  movie->stream()->mix(tone.data(), 88200, 44100);
  EXPECT_NEAR(left_crossings(tone), 4000, 80);
}

TEST(Movie, DecodesAtMostAQuarterSecondAfterAStall) {
  fake_output();
  SteppedClock clock;
  auto movie = Movie::open(movie_file("intro.mpg"));
  ASSERT_NE(movie, nullptr);
  movie->play();
  EXPECT_FALSE(movie->advance());  // no time has passed
  EXPECT_EQ(movie->frames(), 0u);
  clock.step(2.0);
  EXPECT_TRUE(movie->advance());
  EXPECT_GE(movie->frames(), 6u);
  EXPECT_LE(movie->frames(), 7u);
  // The sound is 0.2 s ahead of the pictures, to within one MP2 frame.
  EXPECT_NEAR(double(movie->stream()->queued()) / 44100, 0.45, 1152.0 / 44100);
}

TEST(Movie, TimePausedIsNotDecoded) {
  fake_output();
  SteppedClock clock;
  auto movie = Movie::open(movie_file("intro.mpg"));
  ASSERT_NE(movie, nullptr);
  movie->play();
  clock.step(0.1);
  movie->advance();
  const uint64_t before = movie->frames();
  movie->pause();
  clock.step(0.2);
  EXPECT_FALSE(movie->advance());
  movie->play();
  clock.step(0.0);
  EXPECT_FALSE(movie->advance());
  EXPECT_EQ(movie->frames(), before);
}

TEST(Movie, OpensOnlyMpegWithVideoInTheProbedBytes) {
  struct Case {
    std::string file;
    bool plays;
  };
  const Case cases[] = {
      {"after_115s_audio.mpg", false},  // the pictures start after 5.5 MB
      {"after_25s_audio.mpg", true},    // after 1.2 MB
      {"after_6mb_of_zeros.mpg", false},  // no packet at all in the first 5.12 MB
      {"not_mpeg.mpg", false},
      {"no such movie.mpg", false},
  };
  fake_output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SteppedClock clock;
    auto movie = Movie::open(movie_file(c.file));
    ASSERT_EQ(movie != nullptr, c.plays);
    if (!movie) continue;
    play_to_end(*movie, clock, 0.25);
    EXPECT_EQ(movie->frames(), 50u);
  }
}

// A later sequence header that enlarges the picture: the movie keeps the size the probe
// found, and the larger pictures (in another colour) are scaled into it.
TEST(Movie, APictureThatGrowsIsScaledToTheMoviesSize) {
  struct Case {
    std::string file;
    uint32_t width, height;
  };
  const Case cases[] = {{"grows_320x240_to_640x480.mpg", 320, 240},
                        {"grows_32x32_to_1920x1088.mpg", 32, 32},
                        {"grows_32x32_to_4000x4000.mpg", 32, 32}};
  fake_output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SteppedClock clock;
    auto movie = Movie::open(movie_file(c.file));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->width(), c.width);
    EXPECT_EQ(movie->height(), c.height);
    play_to_end(*movie, clock, 0.04);
    // Ten pictures a part; the decoder gives the first part's last one up at the join, as
    // libav's own player does.
    EXPECT_EQ(movie->frames(), 19u);
    const std::vector<uint8_t>& bgra = movie->pixels();
    ASSERT_EQ(bgra.size(), size_t(c.width) * c.height * 4);
    for (size_t at = 0; at < bgra.size(); at += 4) {
      ASSERT_NEAR(bgra[at], 0x30, 6) << at;
      ASSERT_NEAR(bgra[at + 1], 0x30, 6) << at;
      ASSERT_NEAR(bgra[at + 2], 0xC0, 6) << at;
      ASSERT_EQ(bgra[at + 3], 255) << at;
    }
  }
}

TEST(MoviePresenting, GoesToTheCurrentRendererOnly) {
  SteppedClock clock;
  auto movie = Movie::open(movie_file("silent.mpg"));
  ASSERT_NE(movie, nullptr);
  movie->play();
  clock.step(0.1);
  ASSERT_TRUE(movie->advance());

  set_renderer_source({});
  EXPECT_EQ(present_picture(*movie), std::nullopt);
  gfx::testkit::RecordingRenderer renderer;
  set_renderer_source([&renderer]() -> gfx::Renderer* { return &renderer; });
  EXPECT_EQ(present_picture(*movie), 1u);
  EXPECT_EQ(present_picture(*movie), 2u);
  set_renderer_source({});
  ASSERT_EQ(renderer.images.size(), 2u);
  EXPECT_EQ(renderer.images[0].width, 320u);
  EXPECT_EQ(renderer.images[0].height, 240u);
  EXPECT_EQ(renderer.images[0].pitch, 1280u);
  EXPECT_EQ(renderer.images[0].pixels, movie->pixels());
}

}  // namespace
}  // namespace vl::host::media
