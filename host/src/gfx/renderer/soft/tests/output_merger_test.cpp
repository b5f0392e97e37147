/*
 * Compares the output merger's fast paths with its slower ones, byte for byte: a quad of four
 * pixels against each pixel written alone, then a pair of quads against each quad written alone.
 * The second comparison leans on the first, as it takes the quad path for its reference. Bits in
 * lanes choose the pixels to write, and the remaining bytes must keep their old values.
 */
#include "output_merger.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace vl::gfx::soft {
namespace {

// Gives a state that BlendState itself should classify as the kind asked for; the callers check
// this, since the kind is also a template argument of the write functions and the two have to
// agree.
BlendState blend_of(BlendState::Kind kind, gpu::ColourWriteMask mask) {
  gpu::ColourAttachmentDescriptor a;
  a.write_mask = mask;
  if (kind == BlendState::Kind::source_over) {
    a.blending_enabled = true;
    a.source_rgb_blend_factor = a.source_alpha_blend_factor = gpu::BlendFactor::source_alpha;
    a.destination_rgb_blend_factor = a.destination_alpha_blend_factor = gpu::BlendFactor::one_minus_source_alpha;
  }
  return BlendState(a, {});
}

// A whole quad, blended four lanes at once, against each of its pixels blended alone.
template <BlendState::Kind kind>
void expect_quad_as_pixels(const float (&colour)[4][4], const uint32_t (&old)[4], uint32_t lanes,
                           gpu::ColourWriteMask mask) {
  const BlendState b = blend_of(kind, mask);
  ASSERT_EQ(b.kind(), kind);
  // Two pixels of four bytes make a row, so the quad fills its 16 bytes without a gap: lanes 0 and
  // 1 are the upper row, lanes 2 and 3 the lower.
  constexpr size_t kPitch = 8;
  std::byte quad[2 * kPitch], pixels[4][4];
  std::memcpy(quad, old, 8);
  std::memcpy(quad + kPitch, old + 2, 8);
  float channels[4][4];
  // The quad path takes its colours by channel and then lane, the cases list them by pixel, so
  // they are transposed.
  for (int lane = 0; lane < 4; ++lane)
    for (int ch = 0; ch < 4; ++ch) channels[ch][lane] = colour[lane][ch];
  write_quad_colours<kind>(quad, kPitch, channels, lanes, true, b);
  for (int lane = 0; lane < 4; ++lane) {
    std::memcpy(pixels[lane], &old[lane], 4);
    // A lane whose bit is clear keeps its old pixel: with lanes 0b1011, lane 2 must come out
    // unchanged.
    if ((lanes >> lane & 1) != 0) write_colour<kind>(pixels[lane], colour[lane], b);
    // Lane 3, for example, lies at 1 * 8 + 1 * 4 = byte 12 of the quad.
    EXPECT_EQ(std::memcmp(quad + (lane >> 1) * kPitch + (lane & 1) * 4, pixels[lane], 4), 0) << "lane " << lane;
  }
}

TEST(OutputMerger, AWholeQuadBlendsAsItsPixelsDoOneByOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float colour[4][4];
    uint32_t old[4];
    uint32_t lanes;
    gpu::ColourWriteMask mask;
  };
  const Case cases[] = {
      {{{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.25f, 0.75f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.8f}},
       {0x00000000, 0xFFFFFFFF, 0x80402010, 0x7F7F7F7F},
       0b1111,
       gpu::ColourWriteMask::all},
      // Out of range and not a number: clamped, NaN as 0.
      {{{-1, 2, nan, 0.5f}, {1, 1, 1, nan}, {0.3f, -0.0f, 1.5f, 2}, {1, 1, 1, -0.5f}},
       {0x12345678, 0x9ABCDEF0, 0xFFFFFFFF, 0x00000000},
       0b1011,
       gpu::ColourWriteMask::all},
      // Alphas near 0 and 1 over white, where the blend is largest.
      {{{1, 1, 1, 1e-7f}, {1, 1, 1, 0.9999999f}, {1, 1, 1, 0.4999999f}, {1, 1, 1, 0.5000001f}},
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       0b1111,
       gpu::ColourWriteMask::red | gpu::ColourWriteMask::alpha},
  };
  for (const Case& c : cases) {
    expect_quad_as_pixels<BlendState::Kind::replace>(c.colour, c.old, c.lanes, c.mask);
    expect_quad_as_pixels<BlendState::Kind::source_over>(c.colour, c.old, c.lanes, c.mask);
  }
  // The fixed seed makes a failure repeatable, and the range beyond 0 and 1 on both sides has the
  // clamping tested as well.
  std::mt19937 random(76);
  std::uniform_real_distribution<float> channel(-0.25f, 1.25f);
  for (int i = 0; i < 10000; ++i) {
    Case c{{}, {}, 0b1111, gpu::ColourWriteMask::all};
    for (int lane = 0; lane < 4; ++lane) {
      for (float& v : c.colour[lane]) v = channel(random);
      c.old[lane] = uint32_t(random());
    }
    expect_quad_as_pixels<BlendState::Kind::replace>(c.colour, c.old, c.lanes, c.mask);
    expect_quad_as_pixels<BlendState::Kind::source_over>(c.colour, c.old, c.lanes, c.mask);
  }
}

// Two whole quads blended eight lanes at once, against each blended as a quad alone: the
// quads a row apart and side by side, one of them without a lane to write.
template <BlendState::Kind kind>
void expect_pair_as_quads(std::mt19937& random, uint32_t lanes, gpu::ColourWriteMask mask) {
  const BlendState b = blend_of(kind, mask);
  // Four pixels to a row and four rows, so both quads have neighbours that must not be touched.
  constexpr size_t kPitch = 16;
  std::uniform_real_distribution<float> channel(-0.25f, 1.25f);
  float quads[2][4][4];
  for (auto& quad : quads)
    for (auto& ch : quad)
      for (float& v : ch) v = channel(random);
  // A NaN as the alpha of lane 2 in the second quad; the random values alone would not produce
  // one.
  quads[1][3][2] = std::numeric_limits<float>::quiet_NaN();
  std::byte pair[4 * kPitch], alone[4 * kPitch];
  for (std::byte& v : pair) v = std::byte(random());
  std::memcpy(alone, pair, sizeof pair);
  // Byte 2 * 16 + 8 = 40, which is two rows down and two pixels to the right of the first quad.
  std::byte* const second = pair + 2 * kPitch + 8;
  write_quad_pair_colours<kind>(pair, second, kPitch, quads, lanes, b);
  // The low four bits of lanes belong to the first quad and the high four to the second.
  write_quad_colours<kind>(alone, kPitch, quads[0], lanes & 0xF, true, b);
  write_quad_colours<kind>(alone + (second - pair), kPitch, quads[1], lanes >> 4, true, b);
  // The whole target is compared, so a write outside the two quads fails too.
  EXPECT_EQ(std::memcmp(pair, alone, sizeof pair), 0) << "lanes " << lanes;
}

TEST(OutputMerger, TwoWholeQuadsBlendAsEachDoesAlone) {
  std::mt19937 random(8);
  // In turn: all lanes, a mixed pattern, only the first quad, only the second, and one lane of
  // each. For 0x81 these are lane 0 of the first and lane 3 of the second.
  for (const uint32_t lanes : {0xFFu, 0x5Au, 0x0Fu, 0xF0u, 0x81u})
    for (int i = 0; i < 200; ++i) {
      expect_pair_as_quads<BlendState::Kind::replace>(random, lanes, gpu::ColourWriteMask::all);
      expect_pair_as_quads<BlendState::Kind::source_over>(random, lanes, gpu::ColourWriteMask::all);
      expect_pair_as_quads<BlendState::Kind::source_over>(random, lanes,
                                                          gpu::ColourWriteMask::green | gpu::ColourWriteMask::alpha);
    }
}

}  // namespace
}  // namespace vl::gfx::soft
