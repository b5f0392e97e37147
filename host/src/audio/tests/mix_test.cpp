// The gain laws and the mixing of one voice: rates, interpolation, the ends of looping
// and one-shot voices, the formats that cannot be mixed, and silent voices that read
// nothing.
#include "vl/host/audio/mix.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vl::host::audio {
namespace {

// Volume is in hundredths of a decibel, so the gain is 10^(volume / 2000): -2000 gives 0.1 and
// -600 about 0.501. At -10000 and below the gain is cut to 0, where the formula would still give
// 0.00001, and a positive volume does not amplify.
TEST(GainLaws, Volume) {
  const struct {
    int32_t volume;
    double gain;
  } cases[] = {
      {-20000, 0}, {-10000, 0}, {-9999, std::pow(10.0, -4.9995)}, {-2000, 0.1}, {-600, std::pow(10.0, -0.3)},
      {-1, std::pow(10.0, -0.0005)}, {0, 1}, {500, 1},
  };
  for (const auto& c : cases) {
    // The tolerance is relative because the gains span five decades: a fixed 1e-6 would let the
    // gain at -9999, about 0.00001, be wrong by a tenth. For the silent cases it becomes 0, so
    // those gains must be exactly 0.
    EXPECT_NEAR(db_gain(c.volume), c.gain, c.gain * 1e-6) << c.volume;
  }
}

// Pan uses the same scale as volume but lowers just the side away from the sound: 2000 leaves the
// right at 1 and takes the left to 10^(-2000 / 2000) = 0.1. From 10000 on, in either direction,
// the far side is 0.
TEST(GainLaws, Pan) {
  const struct {
    int32_t pan;
    float left, right;
  } cases[] = {
      {0, 1, 1}, {10000, 0, 1}, {-10000, 1, 0}, {2000, 0.1f, 1}, {-2000, 1, 0.1f},
      {20000, 0, 1}, {-20000, 1, 0},
  };
  for (const auto& c : cases) {
    const Gains g = pan_gains(c.pan);
    EXPECT_NEAR(g.left, c.left, 1e-6) << c.pan;
    EXPECT_NEAR(g.right, c.right, 1e-6) << c.pan;
  }
}

// The expected gain is min / (min + rolloff * (distance - min)), here with a minimum distance and
// a rolloff of 1, so a source 5 away gets 1 / (1 + 4) = 0.2. The side facing away is further
// scaled by sqrt(1 - sideways share of the distance), which is 0 for a source straight to one
// side.
TEST(GainLaws, Spatial) {
  const Listener standard;
  Listener away = standard;
  // Far from the origin on purpose: if the head-relative source at {0, 0, 10} were measured from
  // here, its distance would be about 113 and not 10, and the gain of 0.1 would be missed.
  away.position = {100, 50, -3};
  Listener no_rolloff = standard;
  no_rolloff.rolloff_factor = 0;
  Listener doubled = standard;
  // The factor multiplies the distance before the law is applied: 5 * 2 = 10, which gives 0.1 and
  // not 0.2.
  doubled.distance_factor = 2;
  // Facing +x: the right-hand side is -z.
  Listener turned = standard;
  // The length of 3 is deliberate. The expected gains are those of a unit axis, so the length of
  // the front vector must not leak into the sideways share.
  turned.front = {3, 0, 0};
  Listener degenerate = standard;
  // Zero vectors have no direction and cannot be normalised; the expected gains are the ones the
  // standard axes give for a source to the right.
  degenerate.front = {0, 0, 0};
  degenerate.top = {0, 0, 0};

  // Mode 0 places the source relative to the listener's position, 1 is head-relative and 2 turns
  // the placement off. The huge default maximum distance keeps the distance clamp out of the cases
  // that do not test it.
  auto at = [](Vec3 p, uint32_t mode = 0, float max_distance = 1e9f) {
    Spatial s;
    s.position = p;
    s.mode = mode;
    s.max_distance = max_distance;
    return s;
  };
  // The source at {3, 0, 3} is sqrt(18) away, about 4.243, with a sideways share of 3 / 4.243 =
  // 0.707. The far side is thus scaled by sqrt(0.293), about 0.541, on top of the distance gain of
  // about 0.236.
  const float side = std::sqrt(1 - 3 / std::sqrt(18.0f));  // 45 degrees to the right
  const float a45 = 1 / (1 + (std::sqrt(18.0f) - 1));
  // Two rows rest on clamping the distance. At 0.5 the bare formula would give 1 / (1 - 0.5) = 2,
  // so anything nearer than the minimum counts as 1; at 10 with a maximum of 4 the distance counts
  // as 4, which gives 0.25.
  const struct {
    const char* what;
    const Listener& listener;
    Spatial source;
    float left, right;
  } cases[] = {
      {"disabled, far to the left", away, at({-500, 0, 0}, 2), 1, 1},
      {"at the listener", away, at({100, 50, -3}), 1, 1},
      {"right at 5", standard, at({5, 0, 0}), 0, 0.2f},
      {"left at 5", standard, at({-5, 0, 0}), 0.2f, 0},
      {"ahead at 10", standard, at({0, 0, 10}), 0.1f, 0.1f},
      {"behind at 10", standard, at({0, 0, -10}), 0.1f, 0.1f},
      {"45 degrees right", standard, at({3, 0, 3}), a45 * side, a45},
      {"within the minimum distance", standard, at({0, 0.5f, 0}), 1, 1},
      {"no rolloff", no_rolloff, at({0, 0, 1000}), 1, 1},
      {"beyond the maximum distance", standard, at({0, 0, 10}, 0, 4), 0.25f, 0.25f},
      {"distance factor 2", doubled, at({0, 0, 5}), 0.1f, 0.1f},
      {"head-relative ignores the listener", away, at({0, 0, 10}, 1), 0.1f, 0.1f},
      {"turned listener, source at -z", turned, at({0, 0, -5}), 0, 0.2f},
      {"no usable axes: the standard ones", degenerate, at({5, 0, 0}), 0, 0.2f},
  };
  for (const auto& c : cases) {
    const Gains g = spatial_gains(c.listener, c.source);
    EXPECT_NEAR(g.left, c.left, 1e-5) << c.what;
    EXPECT_NEAR(g.right, c.right, 1e-5) << c.what;
  }
}

// Placements that give no number: a bad value in one source or in the listener silences
// that source, whatever else is set; values the law does not use change nothing.
TEST(GainLaws, SpatialPlacementWithoutANumberIsSilent) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The unchanged source stands 5 to the right and has gains {0, 0.2}. The left is 0 in any case,
  // so it is the right side that tells a silenced source from one that kept its gain.
  auto source = [](auto change) {
    Spatial s;
    s.position = {5, 0, 0};
    change(s);
    return s;
  };
  auto listener = [](auto change) {
    Listener l;
    change(l);
    return l;
  };
  const Listener standard;
  const Spatial right_at_5 = source([](Spatial&) {});
  // The rolloff row is the subtle one: the distance is clamped to 1, which equals the minimum, so
  // the law multiplies infinity by 0 and gets NaN. With an infinite minimum distance the source is
  // simply within it: the gain is 1, and panning still takes the left to 0.
  const struct {
    const char* what;
    // Held by value, unlike in the table above, because several rows build their listener in a
    // temporary that ends with the initialiser.
    Listener listener;
    Spatial source;
    Gains gains;
  } cases[] = {
      {"an infinite position", standard, source([&](Spatial& s) { s.position.x = inf; }), {0, 0}},
      {"a NaN position", standard, source([&](Spatial& s) { s.position.y = nan; }), {0, 0}},
      {"head-relative, NaN position", standard,
       source([&](Spatial& s) { s.position.z = nan, s.mode = 1; }), {0, 0}},
      {"a NaN maximum distance", standard, source([&](Spatial& s) { s.max_distance = nan; }), {0, 0}},
      {"an infinite listener position", listener([&](Listener& l) { l.position.x = -inf; }), right_at_5,
       {0, 0}},
      {"an infinite rolloff at the maximum distance",
       listener([&](Listener& l) { l.rolloff_factor = inf; }),
       source([](Spatial& s) { s.max_distance = 1; }), {0, 0}},
      // What gives a number keeps its gain.
      {"disabled, infinite position", standard, source([&](Spatial& s) { s.position.x = inf, s.mode = 2; }),
       {1, 1}},
      {"an infinite velocity", standard, source([&](Spatial& s) { s.velocity = {inf, nan, inf}; }),
       {0, 0.2f}},
      {"an infinite minimum distance", standard, source([&](Spatial& s) { s.min_distance = inf; }), {0, 1}},
      {"a NaN listener front", listener([&](Listener& l) { l.front = {nan, nan, nan}; }), right_at_5,
       {0, 0.2f}},
      {"an infinite doppler factor", listener([&](Listener& l) { l.doppler_factor = inf; }), right_at_5,
       {0, 0.2f}},
  };
  for (const auto& c : cases) {
    const Gains g = spatial_gains(c.listener, c.source);
    EXPECT_NEAR(g.left, c.gains.left, 1e-6) << c.what;
    EXPECT_NEAR(g.right, c.gains.right, 1e-6) << c.what;
  }
}

// 16-bit frames as bytes, little-endian.
std::vector<uint8_t> pcm16(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  // Copies the samples in the byte order of the host, so the result is little-endian where the
  // host is.
  std::memcpy(bytes.data(), samples.begin(), bytes.size());
  return bytes;
}

// The voice keeps a bare pointer into `data`, so the vector must outlive it. A frequency of 0
// leaves `rate` in charge of the step.
Voice mono16(const std::vector<uint8_t>& data, uint32_t rate, bool loop = false) {
  return {.data = data.data(), .length = uint32_t(data.size()), .channels = 1, .bits = 16,
          .block_align = 2, .rate = rate, .frequency = 0, .left_gain = 1, .right_gain = 1,
          .loop = loop};
}

// The output is interleaved left, right, so the left samples sit at the even indices.
std::vector<float> left_of(const std::vector<float>& out) {
  std::vector<float> left;
  for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  return left;
}

// The position counts source frames, with a fraction, and is carried from call to call by the
// caller. Each output frame moves it by source rate / output rate, here 22050 / 48000 = 0.459375.
// The 11025 frames of data are far more than the 221 or so that get used, so no end is reached.
TEST(MixVoice, ResampledPositionStep) {
  // Half a second of 16-bit stereo at 22050 Hz.
  std::vector<uint8_t> data(22050 * 2, 0);
  Voice voice{.data = data.data(), .length = uint32_t(data.size()), .channels = 2, .bits = 16,
              .block_align = 4, .rate = 22050, .frequency = 0, .left_gain = 1, .right_gain = 1,
              .loop = false};
  std::vector<float> out(2 * 480);
  double position = 0;
  ASSERT_TRUE(mix_voice(out.data(), 1, 48000, voice, position));
  EXPECT_DOUBLE_EQ(position, 0.459375);
  ASSERT_TRUE(mix_voice(out.data(), 480, 48000, voice, position));
  // The sum of 481 steps may carry rounding error, hence a tolerance where the single step above
  // is compared as a double.
  EXPECT_NEAR(position, 481 * 0.459375, 1e-9);

  // SetFrequency's rate replaces the format's.
  voice.frequency = 96000;
  // The step is now 96000 / 48000 = 2 source frames, so ten output frames end at 20.
  position = 0;
  ASSERT_TRUE(mix_voice(out.data(), 10, 48000, voice, position));
  EXPECT_DOUBLE_EQ(position, 20);
}

TEST(MixVoice, InterpolatesAndScalesEachSide) {
  // As floats the samples are 0, 0.5, -0.5 and 0.25. Output frame 3 falls at position 1.5, halfway
  // between 0.5 and -0.5, and gives 0; frame 5 at 2.5 lies between -0.5 and 0.25 and gives -0.125.
  const std::vector<uint8_t> data = pcm16({0, 16384, -16384, 8192});
  Voice voice = mono16(data, 24000);  // half the output rate: one new frame every two
  voice.left_gain = 1;
  voice.right_gain = 0.5f;
  std::vector<float> out(2 * 6, 0.25f);  // mixing adds to what is there
  double position = 0;
  EXPECT_TRUE(mix_voice(out.data(), 6, 48000, voice, position));
  const std::vector<float> expected_left = {0, 0.25f, 0.5f, 0, -0.5f, -0.125f};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(out[2 * i], 0.25f + expected_left[i]) << i;
    EXPECT_FLOAT_EQ(out[2 * i + 1], 0.25f + expected_left[i] * 0.5f) << i;
  }
  // Six steps of a half end on frame 3, the last one, which has not been played yet. That is why
  // the call above still returns true.
  EXPECT_DOUBLE_EQ(position, 3);
}

// The scales are (byte - 128) / 128 for 8-bit samples and sample / 32768 for 16-bit ones, so the
// lowest value gives exactly -1 and the highest stays just below 1.
TEST(MixVoice, SampleFormats) {
  // Each voice holds two frames and loops, so that mixing them whole goes on.
  // 8-bit unsigned stereo: 128 is silence; the right sample follows the left.
  const std::vector<uint8_t> bytes8 = {0, 255, 128, 64};
  const Voice stereo8{.data = bytes8.data(), .length = 4, .channels = 2, .bits = 8,
                      .block_align = 2, .rate = 48000, .frequency = 0, .left_gain = 1,
                      .right_gain = 1, .loop = true};
  // 16-bit with four channels: only the first two are heard.
  const std::vector<uint8_t> bytes16 = pcm16({-32768, 16384, 1, 2, 32767, -8192, 3, 4});
  const Voice quad16{.data = bytes16.data(), .length = 16, .channels = 4, .bits = 16,
                     .block_align = 8, .rate = 48000, .frequency = 0, .left_gain = 1,
                     .right_gain = 1, .loop = true};
  // 8-bit mono: both sides hear the one channel.
  const std::vector<uint8_t> mono = {192, 32};
  const Voice mono8{.data = mono.data(), .length = 2, .channels = 1, .bits = 8,
                    .block_align = 1, .rate = 48000, .frequency = 0, .left_gain = 1,
                    .right_gain = 1, .loop = true};
  const struct {
    const char* what;
    Voice voice;
    std::vector<float> expected;
  } cases[] = {
      {"8-bit stereo", stereo8, {-1, 127 / 128.0f, 0, -0.5f}},
      {"16-bit, four channels", quad16, {-1, 0.5f, 32767 / 32768.0f, -0.25f}},
      {"8-bit mono", mono8, {0.5f, 0.5f, -0.75f, -0.75f}},
  };
  for (const auto& c : cases) {
    std::vector<float> out(4);
    double position = 0;
    EXPECT_TRUE(mix_voice(out.data(), 2, 48000, c.voice, position)) << c.what;
    // Exact comparison works here: the position falls on whole frames, and each expected value is
    // a fraction over a power of two that a float holds without rounding.
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// False means that the voice has come to its end. The call still mixes the frames before that end
// and leaves the rest of the buffer as it was, so a caller must not take false to mean that
// nothing was added.
TEST(MixVoice, OneShotEndsMidCallAndHoldsItsLastFrame) {
  const std::vector<uint8_t> data = pcm16({8192, 16384, 24576});
  Voice voice = mono16(data, 32000);  // two thirds of a frame per output frame
  std::vector<float> out(2 * 8);
  double position = 0;
  EXPECT_FALSE(mix_voice(out.data(), 8, 48000, voice, position));
  // Positions 0, 2/3, 4/3, 2, 8/3; then 10/3 is past the end. Past the last frame
  // nothing is blended with silence: 8/3 holds frame 2.
  const std::vector<float> expected = {0.25f, 0.25f + 0.25f * 2 / 3, 0.5f + 0.25f / 3, 0.75f,
                                       0.75f, 0, 0, 0};
  const std::vector<float> left = left_of(out);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(left[i], expected[i], 1e-6) << i;
  // The position stops where the end was found, after five steps of 2/3, and does not run on
  // through the three output frames that were left.
  EXPECT_NEAR(position, 10.0 / 3, 1e-12);

  // Once at its end it mixes nothing and stays there.
  std::vector<float> again(2 * 4);
  EXPECT_FALSE(mix_voice(again.data(), 4, 48000, voice, position));
  EXPECT_EQ(again, std::vector<float>(8));
  EXPECT_NEAR(position, 10.0 / 3, 1e-12);

  // Ending exactly with the call's last frame also reports the end.
  position = 0;
  voice.rate = 48000;
  // The end is reached as soon as the position equals the length, 3 of 3, not when a later call
  // finds nothing to play.
  EXPECT_FALSE(mix_voice(out.data(), 3, 48000, voice, position));
  EXPECT_DOUBLE_EQ(position, 3);
}

// A looping voice reports no end. Its position is taken modulo its length in frames: ten frames
// from 0 in a loop of four end at 10 - 8 = 2.
TEST(MixVoice, LoopWrapsAndBlendsTheLastFrameWithTheFirst) {
  const std::vector<uint8_t> data = pcm16({0, 8192, 16384, 24576});
  Voice voice = mono16(data, 48000, true);
  std::vector<float> out(2 * 10);
  double position = 0;
  EXPECT_TRUE(mix_voice(out.data(), 10, 48000, voice, position));
  EXPECT_EQ(left_of(out), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f, 0.75f, 0, 0.25f}));
  EXPECT_DOUBLE_EQ(position, 2);

  // Half a frame per output frame from 3: frame 3, then halfway to frame 0.
  voice.rate = 24000;
  position = 3;
  std::vector<float> blend(2 * 3);
  EXPECT_TRUE(mix_voice(blend.data(), 3, 48000, voice, position));
  EXPECT_EQ(left_of(blend), (std::vector<float>{0.75f, 0.375f, 0}));
  EXPECT_DOUBLE_EQ(position, 0.5);

  // A position beyond the end (set while the buffer was longer) wraps before mixing.
  voice.rate = 48000;
  // 10.5 wraps to 2.5, halfway between 0.5 and 0.75, which gives 0.625; one more frame then takes
  // the position to 3.5.
  position = 10.5;
  std::vector<float> late(2);
  EXPECT_TRUE(mix_voice(late.data(), 1, 48000, voice, position));
  EXPECT_FLOAT_EQ(late[0], 0.625f);
  EXPECT_DOUBLE_EQ(position, 3.5);
}

TEST(MixVoice, FormatsThatCannotBeMixed) {
  const std::vector<uint8_t> data(64, 0x40);
  // The base voice can be mixed and loops, so a false result below comes from the one thing a row
  // changes and not from reaching an end.
  const Voice good{.data = data.data(), .length = 64, .channels = 2, .bits = 16, .block_align = 4,
                   .rate = 44100, .frequency = 0, .left_gain = 1, .right_gain = 1, .loop = true};
  auto with = [&](auto change) {
    Voice v = good;
    change(v);
    return v;
  };
  // A frame must hold the channels that are heard, at most two, so 16-bit stereo needs a block
  // align of at least 4; a smaller one would let the last frame read past the data. The 24-bit row
  // has a block align that fits, so it is the sample size that is refused.
  const struct {
    const char* what;
    Voice voice;
    uint32_t out_rate;
  } cases[] = {
      {"24-bit samples", with([](Voice& v) { v.bits = 24; v.block_align = 6; }), 48000},
      {"no data", with([](Voice& v) { v.data = nullptr; }), 48000},
      {"block align 0", with([](Voice& v) { v.block_align = 0; }), 48000},
      {"no channel", with([](Voice& v) { v.channels = 0; }), 48000},
      {"less than one frame", with([](Voice& v) { v.length = 3; }), 48000},
      {"output rate 0", good, 0},
      {"16-bit stereo, block align 1", with([](Voice& v) { v.block_align = 1; }), 48000},
      {"16-bit stereo, block align 3", with([](Voice& v) { v.block_align = 3; }), 48000},
      {"16-bit mono, block align 1", with([](Voice& v) { v.channels = 1; v.block_align = 1; }), 48000},
      {"8-bit stereo, block align 1", with([](Voice& v) { v.bits = 8; v.block_align = 1; }), 48000},
  };
  for (const auto& c : cases) {
    // The 0.5 fill and the odd position are there to reveal any write: a refused voice leaves both
    // the buffer and the position untouched.
    std::vector<float> out(2 * 16, 0.5f);
    double position = 1.25;
    EXPECT_FALSE(mix_voice(out.data(), 16, c.out_rate, c.voice, position)) << c.what;
    EXPECT_EQ(out, std::vector<float>(2 * 16, 0.5f)) << c.what;
    EXPECT_EQ(position, 1.25) << c.what;
  }
  // The smallest frames that hold their samples do mix.
  for (const Voice v : {with([](Voice& v) { v.channels = 1; v.block_align = 2; }),
                        with([](Voice& v) { v.bits = 8; v.block_align = 2; }),
                        with([](Voice& v) { v.channels = 6; v.block_align = 4; })}) {
    std::vector<float> out(2);
    double position = 0;
    EXPECT_TRUE(mix_voice(out.data(), 1, 48000, v, position));
  }
}

TEST(MixVoice, SilentVoiceReadsNoSample) {
  // Sample memory that cannot be read: a silent voice only moves on.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // With PROT_NONE a single read of a sample would end the test with a fault, which makes this a
  // stronger check than silent output alone.
  void* locked = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(locked, MAP_FAILED);
  const Voice voice{.data = static_cast<const uint8_t*>(locked), .length = uint32_t(page),
                    .channels = 2, .bits = 16, .block_align = 4, .rate = 44100, .frequency = 0,
                    .left_gain = 0, .right_gain = 0, .loop = true};
  std::vector<float> out(2 * 2048);
  double position = 0;
  EXPECT_TRUE(mix_voice(out.data(), 2048, 48000, voice, position));
  // The position must keep time even in silence, so that a voice turned up again is where it would
  // have been. With a page of 4096 bytes the loop has 1024 frames: 2048 * 0.91875 = 1881.6 wraps
  // to 857.6.
  EXPECT_NEAR(position, std::fmod(2048 * 44100.0 / 48000, page / 4), 1e-9);
  EXPECT_EQ(out, std::vector<float>(2 * 2048));
  munmap(locked, page);
}

// A gain that is no number adds nothing on its side; the other side mixes as usual.
TEST(MixVoice, GainsThatAreNoNumberAddNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both frames are 0.5, so each output frame adds the same amount and one expected pair serves
  // for all four.
  const std::vector<uint8_t> data = pcm16({16384, 16384});
  const struct {
    float left_gain, right_gain;
    float left, right;  // what one frame adds to 0.25
  } cases[] = {
      {nan, 1, 0, 0.5f}, {1, inf, 0.5f, 0}, {-inf, nan, 0, 0}, {0.5f, 1, 0.25f, 0.5f},
  };
  for (const auto& c : cases) {
    Voice voice = mono16(data, 48000, true);
    voice.left_gain = c.left_gain;
    voice.right_gain = c.right_gain;
    std::vector<float> out(2 * 4, 0.25f);
    double position = 0;
    EXPECT_TRUE(mix_voice(out.data(), 4, 48000, voice, position)) << c.left_gain << " " << c.right_gain;
    EXPECT_EQ(position, 0) << "four frames of a two-frame loop";
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out[2 * i], 0.25f + c.left) << c.left_gain << " " << i;
      EXPECT_EQ(out[2 * i + 1], 0.25f + c.right) << c.right_gain << " " << i;
    }
  }
}

TEST(MixVoice, ClampToFullScale) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN left in place would fail the comparison below, since NaN equals nothing, itself
  // included. Negative zero may stay as it is, because it compares equal to 0.
  std::vector<float> samples = {nan, -nan, inf, -inf, 1.5f, -1.0000001f, 1, -1, 0.25f, -0.0f};
  // The count is in samples, not in stereo frames.
  clamp_to_full_scale(samples.data(), samples.size());
  EXPECT_EQ(samples, (std::vector<float>{0, 0, 1, -1, 1, -1, 1, -1, 0.25f, 0}));
}

}  // namespace
}  // namespace vl::host::audio
