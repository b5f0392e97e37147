#include "output_merger.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace vl::gfx::soft {
namespace {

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
  constexpr size_t kPitch = 8;
  std::byte quad[2 * kPitch], pixels[4][4];
  std::memcpy(quad, old, 8);
  std::memcpy(quad + kPitch, old + 2, 8);
  float channels[4][4];
  for (int lane = 0; lane < 4; ++lane)
    for (int ch = 0; ch < 4; ++ch) channels[ch][lane] = colour[lane][ch];
  write_quad_colours<kind>(quad, kPitch, channels, lanes, true, b);
  for (int lane = 0; lane < 4; ++lane) {
    std::memcpy(pixels[lane], &old[lane], 4);
    if ((lanes >> lane & 1) != 0) write_colour<kind>(pixels[lane], colour[lane], b);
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

}  // namespace
}  // namespace vl::gfx::soft
