/*
 * Checks the MPEG source against the build's test movies: what the probe finds, when pictures and
 * sound arrive, the conversion to BGRA, looping, and damaged input. Apart from the probe test, the
 * tests go through open_recording, which opens and probes a file and sets callbacks that write
 * into a Delivered owned by the test. The callbacks hold a reference to that Delivered, so it is
 * declared before the source and outlives it. decode takes the seconds to move on by, not an
 * absolute time, so the tests need no clock.
 */
#include "vl/host/media/mpeg_source.hpp"
#include "vl/host/media/test_kit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

namespace vl::host::media {
namespace {

using testing::movie_file;

// One movie and what its probe should report; when found is false, the numbers after it are not
// compared.
struct Probed {
  std::string file;
  bool found;  // the probe finds a stream
  int video, audio;
  uint32_t width, height;
  double duration;
  uint32_t rate;
};

TEST(MpegSource, ProbeCountsStreamsAndReadsSizeDurationAndRate) {
  const Probed cases[] = {
      {"intro.mpg", true, 1, 1, 320, 240, 2.0, 44100},
      {"silent.mpg", true, 1, 0, 320, 240, 2.0, 0},
      {"after_25s_audio.mpg", true, 1, 1, 320, 240, 27.0, 44100},
      // The video starts after the probed bytes: libav makes a video stream without a size.
      {"after_115s_audio.mpg", true, 0, 1, 0, 0, 117.0, 44100},
      {"not_mpeg.mpg", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Probed& c : cases) {
    SCOPED_TRACE(c.file);
    auto source = open_mpeg_source(movie_file(c.file));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->probe(5'120'000), c.found);
    if (!c.found) continue;
    EXPECT_EQ(source->video_streams(), c.video);
    EXPECT_EQ(source->audio_streams(), c.audio);
    EXPECT_EQ(source->width(), c.width);
    EXPECT_EQ(source->height(), c.height);
    EXPECT_NEAR(source->duration(), c.duration, 0.05);
    EXPECT_EQ(source->sample_rate(), c.rate);
  }
  // A missing file already fails at opening, while not_mpeg.mpg above opens and fails only in the
  // probe.
  EXPECT_EQ(open_mpeg_source(movie_file("no such movie.mpg")), nullptr);
}

// What a source delivered: pictures and the stereo frames of its audio.
struct Delivered {
  int pictures = 0;
  std::vector<float> samples;
  // Cleared by the first frame whose left and right samples differ, so it also stays true when no
  // sound arrives at all.
  bool mono_doubled = true;
  std::optional<std::vector<uint8_t>> first_picture;
};

std::unique_ptr<MpegSource> open_recording(const std::string& file, Delivered& out, bool audio) {
  auto source = open_mpeg_source(movie_file(file));
  if (!source || !source->probe(5'120'000)) return nullptr;
  // The size is copied here, after the probe, so the buffer and the conversion keep the probed
  // size for as long as the callback is set.
  source->set_picture_callback([&out, w = source->width(), h = source->height()](const Picture& picture) {
    ++out.pictures;
    if (out.first_picture) return;
    // The 0xEE filling shows whether the conversion writes past a row: at 320 pixels a row takes
    // 1292 bytes, and bytes 1280 to 1291 must keep their value.
    out.first_picture.emplace(size_t(w + 3) * 4 * h, 0xEE);  // 3 pixels of padding a row
    picture.to_bgra(out.first_picture->data(), (w + 3) * 4, w, h);
  });
  source->set_audio_enabled(audio);
  source->set_audio_lead_time(0.2);
  source->set_audio_callback([&out](const float* samples, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (samples[2 * i] != samples[2 * i + 1]) out.mono_doubled = false;
    }
    // frames counts left and right pairs, so two floats are copied for each.
    out.samples.insert(out.samples.end(), samples, samples + 2 * size_t(frames));
  });
  return source;
}

TEST(MpegSource, DeliversPicturesAsTheClockPassesThemAndAudioAheadOfThem) {
  Delivered got;
  auto source = open_recording("intro.mpg", got, true);
  ASSERT_NE(source, nullptr);
  // A step of zero seconds must not deliver even the first picture.
  source->decode(0);
  EXPECT_EQ(got.pictures, 0);
  source->decode(1.0);
  // Pictures every 0.04 s from the start; audio 0.2 s further, to within one MP2 frame.
  EXPECT_GE(got.pictures, 24);
  // One second at 0.04 s a picture makes 25; one more or less is allowed for the picture that
  // falls on the boundary.
  EXPECT_LE(got.pictures, 26);
  const double audio_seconds = double(got.samples.size() / 2) / 44100;
  // 1.0 s of decoding plus the lead of 0.2 s; an MP2 frame holds 1152 samples, about 26 ms at
  // 44100 Hz.
  EXPECT_NEAR(audio_seconds, 1.2, 1152.0 / 44100);
  EXPECT_TRUE(got.mono_doubled);
  EXPECT_FALSE(source->has_ended());
  // About 25 more steps reach the end of the 2 s movie; the limit of 40 keeps a source that never
  // ends from hanging the test.
  for (int i = 0; i < 40 && !source->has_ended(); ++i) source->decode(0.04);
  EXPECT_TRUE(source->has_ended());
  // The decoders' last frames come only when they are flushed at the end of the file.
  EXPECT_EQ(got.pictures, 50);
  EXPECT_NEAR(double(got.samples.size() / 2) / 44100, 2.0, 2 * 1152.0 / 44100);
}

TEST(MpegSource, ConvertsToBgraAtTheGivenStrideInTheStreamsColourCoding) {
  Delivered got;
  auto source = open_recording("silent.mpg", got, false);
  ASSERT_NE(source, nullptr);
  source->decode(0.1);
  ASSERT_TRUE(got.first_picture);
  const std::vector<uint8_t>& bytes = *got.first_picture;
  const size_t stride = (320 + 3) * 4;
  for (size_t y = 0; y < 240; ++y) {
    for (size_t x = 0; x < 320; ++x) {
      const uint8_t* p = &bytes[y * stride + x * 4];
      ASSERT_NEAR(p[0], 0xC0, 4) << x << "," << y;
      ASSERT_NEAR(p[1], 0x60, 4) << x << "," << y;
      ASSERT_NEAR(p[2], 0x30, 4) << x << "," << y;
    }
    // The padding after each row stays as it was.
    for (size_t pad = 320 * 4; pad < stride; ++pad) ASSERT_EQ(bytes[y * stride + pad], 0xEE);
  }
}

TEST(MpegSource, LoopingStartsOverInsteadOfEnding) {
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    Delivered got;
    auto source = open_recording("silent.mpg", got, false);
    ASSERT_NE(source, nullptr);
    source->set_loop(loop);
    for (int i = 0; i < 50; ++i) source->decode(0.1);
    if (loop) {
      // 50 steps of 0.1 s are 5 s, which at 25 pictures a second makes 125, or two and a half runs
      // of the 50 pictures.
      EXPECT_NEAR(got.pictures, 125, 1);
    } else {
      EXPECT_EQ(got.pictures, 50);
    }
    EXPECT_EQ(source->has_ended(), !loop);
  }
}

// libav reports damaged data on its own log, which would reach standard error.
TEST(MpegSource, DamagedDataDecodesWithoutLibavsLogLines) {
  std::ifstream in(movie_file("intro.mpg"), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 30000u);
  // The first 12000 bytes stay whole, and the probe must still find its streams; after them every
  // seventh byte is overwritten, up to 24000.
  for (size_t at = 12000; at < 24000; at += 7) bytes[at] = char(0xA5);
  const std::filesystem::path damaged =
      std::filesystem::temp_directory_path() / ("vl-damaged-" + std::to_string(::getpid()) + ".mpg");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the source opens it.
  std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

  Delivered got;
  ::testing::internal::CaptureStderr();
  // open_recording puts the movies' directory in front of the name, but joining an absolute path
  // replaces what stands before it, so the damaged copy is the file opened.
  auto source = open_recording(damaged.string(), got, true);
  ASSERT_NE(source, nullptr);
  for (int i = 0; i < 100 && !source->has_ended(); ++i) source->decode(0.04);
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove(damaged);
  EXPECT_TRUE(source->has_ended());
  EXPECT_GT(got.pictures, 0);
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace vl::host::media
