/*
 * Checks the software sampler against colours worked out by hand, then checks its four-lane path
 * against its one-lane path. The textures are made so that a colour tells where it was read: by
 * column and row in grid(), by level in three_levels(), by face in the cube. Most tests walk a
 * table of cases, build a descriptor with with_filter, sample one point and compare through
 * expect_colour. The last test has no expected colours; it fills levels with random bytes and
 * demands equal bits from sample_plain_quad and sample_plain.
 */
#include "sampler.hpp"

#include "gpu_test_support.hpp"
#include "msl/vl_msl_texels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vl::gfx::soft {
namespace {

using gpu::SamplerAddressMode;
using gpu::SamplerDescriptor;
using gpu::SamplerMinMagFilter;
using gpu::SamplerMipFilter;
using testing::bgra;
using testing::bgra_texture;

// One step of an 8-bit channel, the slack given where texels or levels are blended.
constexpr float kStep = 1.0f / 255;

// Texel (x, y) of the 4 x 4 texture: red 16 x + 8, green 16 y + 8, blue 60, alpha 200.
Float4 grid_texel(int x, int y) { return {(16 * x + 8) / 255.0f, (16 * y + 8) / 255.0f, 60 / 255.0f, 200 / 255.0f}; }

// Pixels are pushed row by row with the same formula as grid_texel, so the two must change
// together. Red is 8, 24, 40 or 56 by column and green the same by row, which lets a failed
// channel show the texel that was read.
gpu::Ref<SoftTexture> grid() {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pixels.push_back(bgra(uint8_t(16 * x + 8), uint8_t(16 * y + 8), 60, 200));
  return bgra_texture(4, 4, {pixels});
}

// Samples at an explicit level, without derivatives: lod keeps its default kind, and value is then
// the level itself.
Float4 at_level(const SoftTexture& t, const SamplerDescriptor& d, float u, float v, float level) {
  const float coord[3] = {u, v, 0};
  LevelOfDetail lod;
  lod.value = level;
  return sample(t, d, coord, lod);
}

void expect_colour(const Float4& got, const Float4& want, float tolerance = 0) {
  // The small extra term absorbs float rounding where a case asks for an exact colour. A NaN
  // channel fails as well, since its distance to the wanted value compares false with every
  // tolerance.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance + 1e-6f) << "channel " << i;
}

// Minification and magnification get the same filter, so the result does not hinge on which of the
// two the level of detail selects. The mip filter, clamps and anisotropy stay at the descriptor's
// defaults for the caller to change.
SamplerDescriptor with_filter(SamplerMinMagFilter filter, SamplerAddressMode mode = SamplerAddressMode::clamp_to_edge) {
  SamplerDescriptor d;
  d.min_filter = d.mag_filter = filter;
  d.s_address_mode = d.t_address_mode = mode;
  return d;
}

TEST(Sampler, AddressModesOutsideTheTexture) {
  // Nearest filtering at texel row 1; -0.25, 1.25 and 2.5 lie on the left edges of
  // texel columns -1, 5 and 10.
  constexpr int kBorder = -1;
  // column holds the texel column expected for each entry of us, in the same order, or kBorder
  // where the border colour is expected.
  struct Case {
    const char* name;
    SamplerAddressMode mode;
    gpu::SamplerBorderColour border;
    int column[3];
  } cases[] = {
      {"repeat", SamplerAddressMode::repeat, {}, {3, 1, 2}},
      {"mirror repeat", SamplerAddressMode::mirror_repeat, {}, {0, 2, 2}},
      {"clamp to edge", SamplerAddressMode::clamp_to_edge, {}, {0, 3, 3}},
      {"mirror clamp to edge", SamplerAddressMode::mirror_clamp_to_edge, {}, {0, 3, 3}},
      {"border, transparent black", SamplerAddressMode::clamp_to_border_colour,
       gpu::SamplerBorderColour::transparent_black, {kBorder, kBorder, kBorder}},
      {"border, opaque white", SamplerAddressMode::clamp_to_border_colour, gpu::SamplerBorderColour::opaque_white,
       {kBorder, kBorder, kBorder}},
  };
  const gpu::Ref<SoftTexture> t = grid();
  // Points on texel edges show that the column is found first and then mirrored. For u = -0.25,
  // column -1 mirrors to 0, whereas mirroring the coordinate to 0.25 first would give column 1.
  // Under repeat, column 5 wraps to 5 - 4 = 1 and column 10 to 10 - 8 = 2.
  const float us[3] = {-0.25f, 1.25f, 2.5f};
  for (const Case& c : cases) {
    SamplerDescriptor d = with_filter(SamplerMinMagFilter::nearest, c.mode);
    d.border_colour = c.border;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << c.name << " at u = " << us[i]);
      // v = 0.375 is 1.5 texels down, the centre of row 1, so u alone leaves the texture.
      const Float4 want = c.column[i] != kBorder ? grid_texel(c.column[i], 1)
                          : c.border == gpu::SamplerBorderColour::opaque_white ? Float4{1, 1, 1, 1}
                                                                               : Float4{0, 0, 0, 0};
      expect_colour(at_level(*t, d, us[i], 0.375f, 0), want);
    }
  }
}

TEST(Sampler, NearestAndLinearFiltering) {
  struct Case {
    const char* name;
    SamplerMinMagFilter filter;
    float u, v;
    Float4 want;
    float tolerance;
  };
  // An equal-weight average is enough because the blended cases lie exactly halfway between texel
  // centres.
  const auto mean = [](std::initializer_list<Float4> colours) {
    Float4 m{};
    for (const Float4& c : colours)
      for (int i = 0; i < 4; ++i) m[i] += c[i] / float(colours.size());
    return m;
  };
  // A coordinate times 4 gives texel units, with centres at the halves. u = 0.625 is 2.5, the
  // centre of column 2; u = 0.74 is 2.96, still column 2. Linear at u = 0.5 is 2.0, midway between
  // the centres 1.5 and 2.5, so red is (24 + 40) / 2 = 32. At u = 0 the neighbours are columns -1
  // and 0, and clamping makes both 0.
  const Case cases[] = {
      {"nearest at a texel centre", SamplerMinMagFilter::nearest, 0.625f, 0.125f, grid_texel(2, 0), 0},
      {"nearest just inside a texel", SamplerMinMagFilter::nearest, 0.74f, 0.99f, grid_texel(2, 3), 0},
      {"linear at a texel centre", SamplerMinMagFilter::linear, 0.375f, 0.625f, grid_texel(1, 2), kStep},
      {"linear between two columns", SamplerMinMagFilter::linear, 0.5f, 0.125f,
       mean({grid_texel(1, 0), grid_texel(2, 0)}), kStep},
      {"linear between two rows", SamplerMinMagFilter::linear, 0.875f, 0.75f,
       mean({grid_texel(3, 2), grid_texel(3, 3)}), kStep},
      {"linear between four texels", SamplerMinMagFilter::linear, 0.25f, 0.5f,
       mean({grid_texel(0, 1), grid_texel(1, 1), grid_texel(0, 2), grid_texel(1, 2)}), kStep},
      {"linear at the edge, clamped", SamplerMinMagFilter::linear, 0.0f, 0.125f, grid_texel(0, 0), kStep},
  };
  const gpu::Ref<SoftTexture> t = grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_colour(at_level(*t, with_filter(c.filter), c.u, c.v, 0), c.want, c.tolerance);
  }
}

TEST(Sampler, CoordinatesThatAreNotNumbersStayInsideTheTexture) {
  // On a 1 x 1 texture every read inside it gives its one texel.
  const gpu::Ref<SoftTexture> t = bgra_texture(1, 1, {{bgra(10, 20, 30, 40)}});
  const Float4 texel = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f};
  const float inf = std::numeric_limits<float>::infinity();
  // Converting a NaN, an infinity or a float beyond int's range to an integer is undefined in C++,
  // so the sampler has to bound these before it forms a texel index. 1e10 is an ordinary finite
  // value but already too large for a 32-bit int.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -3e38f, 1e10f};
  // The border mode is absent because it may rightly return the border colour here. With linear
  // filtering both neighbours are the same texel, so the blend gives its colour unless a weight
  // itself turns into NaN.
  for (SamplerAddressMode mode : {SamplerAddressMode::repeat, SamplerAddressMode::mirror_repeat,
                                  SamplerAddressMode::clamp_to_edge, SamplerAddressMode::mirror_clamp_to_edge}) {
    for (SamplerMinMagFilter filter : {SamplerMinMagFilter::nearest, SamplerMinMagFilter::linear}) {
      for (float u : values) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " filter " << int(filter) << " u " << u);
        expect_colour(at_level(*t, with_filter(filter, mode), u, u, 0), texel, kStep);
      }
    }
  }
  // The level of detail may be anything too.
  SamplerDescriptor d = with_filter(SamplerMinMagFilter::linear);
  d.mip_filter = SamplerMipFilter::linear;
  // The texture has one level, so each of these values has to end up at level 0.
  for (float level : values) expect_colour(at_level(*t, d, 0.5f, 0.5f, level), texel, kStep);
}

// Levels of 4 x 4, 2 x 2 and 1 x 1 pixels, in red, green and blue.
gpu::Ref<SoftTexture> three_levels() {
  // One value fills a whole level here, where grid() passes all 16 pixels.
  return bgra_texture(4, 4, {{bgra(255, 0, 0)}, {bgra(0, 255, 0)}, {bgra(0, 0, 255)}});
}

TEST(Sampler, MipLevels) {
  const Float4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1}, blue = {0, 0, 1, 1};
  // lod_min and lod_max go into the descriptor's clamps; want is the colour of the level that
  // should be read.
  struct Case {
    const char* name;
    SamplerMipFilter mip;
    float lod_min, lod_max;
    LevelOfDetail lod;
    Float4 want;
  };
  const auto level = [](float l) {
    LevelOfDetail lod;
    lod.value = l;
    return lod;
  };
  // Derivatives of one texel of level 0 per pixel (level of detail 0), with a bias.
  const auto derivatives = [](float texels, float bias) {
    LevelOfDetail lod;
    lod.kind = LevelOfDetail::Kind::derivatives;
    lod.value = bias;
    // Derivatives are in normalised coordinates, so texels are divided by the width of 4. Two
    // texels per pixel give 0.5 here, and log2(2) selects level 1. value acts as a bias in this
    // kind: one texel with bias 1 gives 0 + 1, level 1 again.
    lod.ddx = {texels / 4, 0, 0};
    lod.ddy = {0, texels / 4, 0};
    return lod;
  };
  // As the upper clamp, the largest float leaves the level of detail unlimited.
  const float none = std::numeric_limits<float>::max();
  // The rounding cases use 1.4 and 1.6 and keep away from the tie at 1.5. The two clamp cases pass
  // an explicit level, so they also show that the descriptor's clamps apply to it and not just to
  // derivatives.
  const Case cases[] = {
      {"level(0)", SamplerMipFilter::nearest, 0, none, level(0), red},
      {"level(1)", SamplerMipFilter::nearest, 0, none, level(1), green},
      {"level(2)", SamplerMipFilter::nearest, 0, none, level(2), blue},
      {"level(7) reads the last level", SamplerMipFilter::nearest, 0, none, level(7), blue},
      {"nearest rounds 1.4 down", SamplerMipFilter::nearest, 0, none, level(1.4f), green},
      {"nearest rounds 1.6 up", SamplerMipFilter::nearest, 0, none, level(1.6f), blue},
      {"derivatives of one texel", SamplerMipFilter::nearest, 0, none, derivatives(1, 0), red},
      {"derivatives of two texels", SamplerMipFilter::nearest, 0, none, derivatives(2, 0), green},
      {"bias 1 over derivatives of one texel", SamplerMipFilter::nearest, 0, none, derivatives(1, 1), green},
      {"bias 2", SamplerMipFilter::nearest, 0, none, derivatives(1, 2), blue},
      {"LOD clamped to at least 1", SamplerMipFilter::nearest, 1, none, level(0), green},
      {"LOD clamped to at most 1", SamplerMipFilter::nearest, 0, 1, level(2), green},
      {"not mipmapped: level 0 always", SamplerMipFilter::not_mipmapped, 0, none, level(2), red},
  };
  const gpu::Ref<SoftTexture> t = three_levels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerDescriptor d = with_filter(SamplerMinMagFilter::nearest);
    d.mip_filter = c.mip;
    d.lod_min_clamp = c.lod_min;
    d.lod_max_clamp = c.lod_max;
    // Each level has a single colour, so the position has no effect on the result; only the chosen
    // level does.
    const float coord[3] = {0.4f, 0.6f, 0};
    expect_colour(sample(*t, d, coord, c.lod), c.want);
  }
}

// A footprint four times as long along v as along u: its longer axis picks level 2 unless
// anisotropy shares it among up to max_anisotropy samples along v.
TEST(Sampler, AnisotropySamplesAlongTheLongerAxis) {
  const Float4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1}, blue = {0, 0, 1, 1};
  struct Case {
    uint32_t max_anisotropy;
    float bias;
    // The footprint is 1 texel along u and 4 along v. With one sample the level is log2(4) = 2,
    // blue; two samples cover 2 texels each, level 1; four cover 1 each, level 0. A limit of 16
    // changes nothing more, as the ratio is only 4. In the last case bias 1 is added after the
    // sharing: 0 + 1 is green.
    Float4 want;
  } cases[] = {{1, 0, blue}, {2, 0, green}, {4, 0, red}, {16, 0, red}, {4, 1, green}};
  const gpu::Ref<SoftTexture> t = three_levels();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "anisotropy " << c.max_anisotropy << ", bias " << c.bias);
    SamplerDescriptor d = with_filter(SamplerMinMagFilter::nearest, SamplerAddressMode::repeat);
    d.mip_filter = SamplerMipFilter::nearest;
    d.max_anisotropy = c.max_anisotropy;
    LevelOfDetail lod;
    lod.kind = LevelOfDetail::Kind::derivatives;
    lod.value = c.bias;
    lod.ddx = {1.0f / 4, 0, 0};
    // Four texels of a texture 4 high, which is the full height in normalised units.
    lod.ddy = {0, 4.0f / 4, 0};
    const float coord[3] = {0.4f, 0.6f, 0};
    expect_colour(sample(*t, d, coord, lod), c.want);
  }
}

TEST(Sampler, LinearMipFilteringBlendsTwoLevels) {
  const gpu::Ref<SoftTexture> t = three_levels();
  SamplerDescriptor d = with_filter(SamplerMinMagFilter::linear);
  d.mip_filter = SamplerMipFilter::linear;
  // The fraction of the level is the weight of the smaller one: 0.5 mixes red and green equally,
  // and 1.25 takes 0.75 of green and 0.25 of blue. At 2.0 there is no further level to blend with,
  // so blue must come out alone.
  expect_colour(at_level(*t, d, 0.5f, 0.5f, 0.5f), {0.5f, 0.5f, 0, 1}, kStep);
  expect_colour(at_level(*t, d, 0.5f, 0.5f, 1.25f), {0, 0.75f, 0.25f, 1}, kStep);
  expect_colour(at_level(*t, d, 0.5f, 0.5f, 2.0f), {0, 0, 1, 1}, kStep);
}

TEST(Sampler, CubeFaces) {
  // Face f is filled with red 40 f; its texel (1, 0) has blue 255 to show the orientation.
  gpu::TextureDescriptor desc;
  desc.texture_type = gpu::TextureType::cube;
  desc.width = desc.height = 2;
  const gpu::Ref<SoftTexture> t = testing::texture(desc);
  for (uint32_t face = 0; face < 6; ++face) {
    // The largest value is 40 * 5 = 200, so red fits in a byte and names the face without doubt.
    const uint8_t r = uint8_t(40 * face);
    const uint32_t pixels[4] = {bgra(r, 0, 0), bgra(r, 0, 255), bgra(r, 0, 0), bgra(r, 0, 0)};
    // The face is passed as the slice, and 8 is the bytes in a row of two pixels.
    t->replace_region({{0, 0, 0}, {2, 2, 1}}, 0, face, pixels, 8, 0);
  }
  // Faces run +X, -X, +Y, -Y, +Z, -Z. For (1, 0.5, -0.5) the major axis is +X, where across is -z
  // = 0.5 and down is -y = -0.5. Mapped from -1..1 to 0..1 these are 0.75 and 0.25, which is texel
  // (1, 0), the marked one.
  struct Case {
    float direction[3];
    uint32_t face;
    bool marked;  // lands on texel (1, 0) of the face
  } cases[] = {
      {{1, 0.5f, -0.5f}, 0, true},  {{1, -0.5f, 0.5f}, 0, false},  {{-1, 0.5f, 0.5f}, 1, true},
      {{0.5f, 1, -0.5f}, 2, true},  {{0.5f, 1, 0.5f}, 2, false},   {{0.5f, -1, 0.5f}, 3, true},
      {{0.5f, 0.5f, 1}, 4, true},   {{-0.5f, 0.5f, -1}, 5, true},  {{-0.5f, -0.5f, -1}, 5, false},
  };
  const SamplerDescriptor d = with_filter(SamplerMinMagFilter::nearest);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << c.direction[0] << ", " << c.direction[1] << ", "
                                      << c.direction[2]);
    const Float4 got = sample(*t, d, c.direction, LevelOfDetail{});
    EXPECT_NEAR(got[0], 40 * c.face / 255.0f, 1e-6f);
    EXPECT_EQ(got[2], c.marked ? 1.0f : 0.0f);
  }
}

TEST(Sampler, ViewSwizzleAndLevels) {
  // Alpha is 0 in storage, so an alpha of 1 in a result can only come from the view's swizzle.
  const gpu::Ref<SoftTexture> t = bgra_texture(4, 4, {{bgra(255, 0, 0, 0)}, {bgra(0, 255, 0, 0)}, {bgra(0, 0, 255, 0)}});
  gpu::SwizzleChannels alpha_one;
  alpha_one.alpha = gpu::Swizzle::one;
  // {1, 2} is a first level and a count: level 0 of the view is the green 2 x 2 level, and its
  // level 1 the blue 1 x 1 one.
  const gpu::Ref<gpu::Texture> view = t->new_texture_view(gpu::PixelFormat::bgra8_unorm, gpu::TextureType::type_2d,
                                                          {1, 2}, {0, 1}, alpha_one);
  ASSERT_TRUE(view);
  const auto& v = static_cast<const SoftTexture&>(*view);
  EXPECT_EQ(v.width(), 2u);
  EXPECT_EQ(v.mipmap_level_count(), 2u);
  SamplerDescriptor d = with_filter(SamplerMinMagFilter::nearest);
  d.mip_filter = SamplerMipFilter::nearest;
  expect_colour(at_level(v, d, 0.5f, 0.5f, 0), {0, 1, 0, 1});
  expect_colour(at_level(v, d, 0.5f, 0.5f, 1), {0, 0, 1, 1});
  // The zero alpha matters: a read outside the level gives plain zeros, without the swizzle's
  // alpha of one.
  expect_colour(read_texel(v, 1, 1, 1), {0, 0, 0, 0});  // outside level 1 of the view
  expect_colour(read_texel(v, 0, 0, 1), {0, 0, 1, 1});
  // A view of the view swaps red and blue as well.
  gpu::SwizzleChannels swap;
  swap.red = gpu::Swizzle::blue;
  swap.blue = gpu::Swizzle::red;
  // Levels count from the outer view, so {1, 1} is the blue level 2 of t. Swizzles compose too:
  // the swap moves blue into red, while alpha stays 1 through the outer view.
  const gpu::Ref<gpu::Texture> inner = view->new_texture_view(gpu::PixelFormat::bgra8_unorm,
                                                              gpu::TextureType::type_2d, {1, 1}, {0, 1}, swap);
  ASSERT_TRUE(inner);
  expect_colour(read_texel(static_cast<const SoftTexture&>(*inner), 0, 0, 0), {1, 0, 0, 1});
}

// A shader filters the lanes of a quad together where they sample at one level of detail:
// each lane must get the bits it gets filtered alone, for every filter, address mode and
// mip choice, and at coordinates far outside the texture, at ones that are not numbers and
// at ones just below a whole number, which repeat to the far edge of the texture.
TEST(Sampler, FourLanesFilteredAtOnceAreEachAsFilteredAlone) {
  constexpr uint32_t kSize = 8, kLevels = 4;
  // A fixed seed repeats the same texels and coordinates on each run, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  std::vector<std::vector<uint8_t>> levels;
  vl_msl_texture t = {};
  t.width = t.height = kSize;
  t.mip_levels = kLevels;
  for (uint32_t level = 0; level < kLevels; ++level) {
    const uint32_t size = kSize >> level;
    // t keeps raw pointers into these vectors, so levels must outlive it. When the outer vector
    // grows it moves the inner ones, which keep their storage, so the pointers stored for earlier
    // levels stay valid.
    std::vector<uint8_t>& texels = levels.emplace_back(size * size * 4);
    for (uint8_t& b : texels) b = uint8_t(random());
    t.plain[level] = texels.data();
    t.plain_pitch[level] = size * 4;
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, -0.0f, 1.0f, -1.5f, 0.99999994f, 3.0625f, -1e-9f, 1.9999999f};
  std::uniform_real_distribution<float> near(-2.5f, 2.5f);
  // Bits are compared as integers because float comparison would call two NaNs different and -0
  // equal to 0.
  const auto bits = [](vl_msl::texel4 v) {
    uint32_t b[4];
    std::memcpy(b, &v, sizeof b);
    return std::vector<uint32_t>(b, b + 4);
  };
  for (uint32_t filters = 0; filters < 4; ++filters) {
    for (uint32_t clamp = 0; clamp < 4; ++clamp) {
      for (uint32_t mip : {0u, uint32_t(VL_MSL_PLAIN_MIP_NEAREST), uint32_t(VL_MSL_PLAIN_MIP_LINEAR)}) {
        vl_msl_sampler s = {};
        // The two bits of filters and of clamp switch one flag each, so the loops go through all
        // 16 combinations, each with the three mip choices.
        s.plain = VL_MSL_PLAIN | (filters & 1 ? VL_MSL_PLAIN_LINEAR : 0) | (filters & 2 ? VL_MSL_PLAIN_MIN_LINEAR : 0) |
                  (clamp & 1 ? VL_MSL_PLAIN_CLAMP_S : 0) | (clamp & 2 ? VL_MSL_PLAIN_CLAMP_T : 0) | mip;
        s.lod_min_clamp = 0;
        s.lod_max_clamp = 1000;
        // The levels of detail cover magnification, whole and fractional levels, a value past the
        // last level, 3, and NaN.
        for (float lambda : {-1.0f, 0.0f, 0.3f, 1.5f, 2.75f, 9.0f, nan}) {
          for (int round = 0; round < 40; ++round) {
            vl_msl::texel4 us, vs;
            for (int l = 0; l < 4; ++l) {
              // At most one lane in each of us and vs gets an odd value, beside ordinary
              // neighbours, so a lane that disturbs the others shows up. In round 6, lane 6 % 4 =
              // 2 of us and lane 6 % 5 = 1 of vs both get odd[1], infinity. When round % 5 is 4,
              // vs has no odd lane.
              us[l] = round % 4 == l ? odd[(round / 4) % std::size(odd)] : near(random);
              vs[l] = round % 5 == l ? odd[(round / 5) % std::size(odd)] : near(random);
            }
            const vl_msl::quad_texels quad = vl_msl::sample_plain_quad(&t, &s, us, vs, lambda);
            for (int l = 0; l < 4; ++l) {
              SCOPED_TRACE(::testing::Message() << "plain " << s.plain << ", lambda " << lambda << ", lane " << l
                                                << " at " << us[l] << ", " << vs[l]);
              // An assertion rather than an expectation: the loops make 53760 comparisons, and
              // stopping at the first mismatch keeps the report readable, with the trace above
              // giving its inputs.
              ASSERT_EQ(bits(vl_msl::lane_texel(quad, l)), bits(vl_msl::sample_plain(&t, &s, us[l], vs[l], lambda)));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vl::gfx::soft
