// Sample streams: resampling, a frame that waits for its successor, starving, dropping
// consumed frames, and the process's stream list.
#include "vl/host/audio/stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vl::host::audio {
namespace {

// `frames` stereo frames whose left sample is its index and right sample minus that.
std::vector<float> ramp(uint32_t first, uint32_t frames) {
  std::vector<float> s;
  for (uint32_t i = 0; i < frames; ++i) {
    s.push_back(float(first + i));
    s.push_back(-float(first + i));
  }
  return s;
}

TEST(Stream, LastFrameWaitsForItsSuccessor) {
  Stream stream(48000);
  stream.push(ramp(7, 1).data(), 1);
  std::vector<float> out(2 * 4);
  stream.mix(out.data(), 4, 48000);
  EXPECT_EQ(out, std::vector<float>(8));
  EXPECT_EQ(stream.queued(), 1u);

  stream.push(ramp(8, 1).data(), 1);
  stream.mix(out.data(), 4, 48000);
  // One frame mixed (7); 8 now waits in its turn. The rest of the block stays empty.
  EXPECT_EQ(out, (std::vector<float>{7, -7, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stream.queued(), 1u);
}

TEST(Stream, ResamplesLinearlyAtUnityGain) {
  const struct {
    uint32_t rate;
    std::vector<float> left;
  } cases[] = {
      {24000, {0, 0.5f, 1, 1.5f, 2, 2.5f}},
      {96000, {0, 2, 4, 6, 8, 10}},
      {36000, {0, 0.75f, 1.5f, 2.25f, 3, 3.75f}},
  };
  for (const auto& c : cases) {
    Stream stream(c.rate);
    stream.push(ramp(0, 16).data(), 16);
    std::vector<float> out(2 * 6, 1.0f);  // mixing adds
    stream.mix(out.data(), 6, 48000);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(out[2 * i], 1 + c.left[i]) << c.rate << " frame " << i;
      EXPECT_FLOAT_EQ(out[2 * i + 1], 1 - c.left[i]) << c.rate << " frame " << i;
    }
  }
}

TEST(Stream, StarvedStreamStopsWhereItIs) {
  Stream stream(48000);
  stream.push(ramp(0, 3).data(), 3);
  std::vector<float> out(2 * 5);
  stream.mix(out.data(), 5, 48000);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stream.queued(), 1u);
  // Fed again, it goes on from the frame that waited.
  stream.push(ramp(3, 2).data(), 2);
  std::vector<float> more(2 * 2);
  stream.mix(more.data(), 2, 48000);
  EXPECT_EQ(more, (std::vector<float>{2, -2, 3, -3}));
}

TEST(Stream, ConsumedFramesAreDroppedWithoutAGap) {
  Stream stream(48000);
  stream.push(ramp(0, 5000).data(), 5000);
  std::vector<float> out(2 * 4095);
  stream.mix(out.data(), 4095, 48000);
  EXPECT_EQ(stream.queued(), 905u);
  // Past 4096 consumed frames the front is dropped; mixing continues seamlessly.
  std::vector<float> next(2 * 3);
  stream.mix(next.data(), 3, 48000);
  EXPECT_EQ(next, (std::vector<float>{4095, -4095, 4096, -4096, 4097, -4097}));
  EXPECT_EQ(stream.queued(), 902u);
  stream.mix(next.data(), 1, 48000);
  EXPECT_EQ(next[0], 4095 + 4098);
  EXPECT_EQ(stream.queued(), 901u);

  stream.clear();
  EXPECT_EQ(stream.queued(), 0u);
  stream.push(ramp(1, 2).data(), 2);
  std::vector<float> fresh(2);
  stream.mix(fresh.data(), 1, 48000);
  EXPECT_EQ(fresh, (std::vector<float>{1, -1}));
}

TEST(Stream, NoRateMixesNothing) {
  Stream silent(0);
  silent.push(ramp(1, 4).data(), 4);
  std::vector<float> out(2 * 2);
  silent.mix(out.data(), 2, 48000);
  Stream normal(48000);
  normal.push(ramp(1, 4).data(), 4);
  normal.mix(out.data(), 2, 0);
  EXPECT_EQ(out, std::vector<float>(4));
  EXPECT_EQ(silent.queued(), 4u);
  EXPECT_EQ(normal.queued(), 4u);
}

TEST(StreamList, EachStreamMixesOnceUntilRemoved) {
  auto a = std::make_shared<Stream>(48000);
  auto b = std::make_shared<Stream>(48000);
  a->push(ramp(10, 8).data(), 8);
  b->push(ramp(100, 8).data(), 8);
  add_stream(a);
  add_stream(a);
  add_stream(b);
  std::vector<float> out(2);
  mix_streams(out.data(), 1, 48000);
  EXPECT_EQ(out, (std::vector<float>{110, -110}));

  const Stream unlisted(48000);
  remove_stream(&unlisted);
  remove_stream(a.get());
  out = {0, 0};
  mix_streams(out.data(), 1, 48000);
  EXPECT_EQ(out, (std::vector<float>{101, -101}));
  EXPECT_EQ(a->queued(), 7u);
  EXPECT_EQ(a.use_count(), 1);  // the list let go of it

  remove_stream(b.get());
  out = {0, 0};
  mix_streams(out.data(), 1, 48000);
  EXPECT_EQ(out, (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace vl::host::audio
