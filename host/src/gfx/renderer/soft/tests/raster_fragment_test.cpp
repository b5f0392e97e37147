// Fragment processing: perspective-correct stage_in, derivatives and implicit mip
// selection over 2 x 2 quads, discarding, and shading that gives the same picture on any
// number of threads (shading_pool_test.cpp).
#include "raster_support.hpp"
#include "sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>


namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;
using gpu::Ref;
using testing::at_window;
using testing::Canvas;
using testing::Rgba;
using testing::Vertex;

constexpr Rgba kWhite = {1, 1, 1, 1};

// A square of the target from (x, y), `size` pixels wide, mapping the texture once.
std::vector<Vertex> square(float x, float y, float size, uint32_t width, uint32_t height, Rgba colour = kWhite) {
  const auto v = [&](float vx, float vy, float u, float t) {
    return at_window(vx, vy, width, height, colour, 0.5f, 1, {u, t});
  };
  return {v(x, y, 0, 0),        v(x + size, y, 1, 0),        v(x, y + size, 0, 1),
          v(x + size, y, 1, 0), v(x + size, y + size, 1, 1), v(x, y + size, 0, 1)};
}

TEST(RasterFragments, ImplicitSamplingPicksTheMipLevelFromTheQuad) {
  // Level l is a flat colour of its own.
  const std::vector<uint32_t> colours = {testing::bgra(255, 0, 0), testing::bgra(0, 255, 0), testing::bgra(0, 0, 255),
                                         testing::bgra(255, 255, 0), testing::bgra(0, 255, 255),
                                         testing::bgra(255, 0, 255), testing::bgra(255, 255, 255)};
  std::vector<std::vector<uint32_t>> levels;
  for (uint32_t c : colours) levels.push_back({c});
  const Ref<SoftTexture> texture = testing::bgra_texture(64, 64, levels);
  gpu::SamplerDescriptor nearest;
  nearest.mip_filter = gpu::SamplerMipFilter::nearest;
  // Mirrored addressing the shader leaves to the GPU's sampler, which is handed the quad's
  // derivatives.
  gpu::SamplerDescriptor mirrored = nearest;
  mirrored.s_address_mode = mirrored.t_address_mode = gpu::SamplerAddressMode::mirror_repeat;
  const auto p = testing::pipeline({.fragment = "fs_texture"});

  for (const gpu::SamplerDescriptor& d : {nearest, mirrored}) {
    SCOPED_TRACE(d.s_address_mode == gpu::SamplerAddressMode::mirror_repeat ? "mirrored" : "clamped");
    const Ref<gpu::SamplerState> sampler = testing::device().new_sampler_state(d);
    Canvas canvas(128, 64);
    struct Square {
      float x, size;
      uint32_t level;
    } squares[] = {{0, 64, 0}, {64, 32, 1}, {96, 16, 2}};
    for (const Square& s : squares)
      ASSERT_TRUE(canvas.draw(*p, square(s.x, 0, s.size, 128, 64), PrimitiveType::triangle,
                              [&](gpu::RenderCommandEncoder& e) {
                                e.set_fragment_texture(texture.get(), 0);
                                e.set_fragment_sampler_state(sampler.get(), 0);
                              }));
    for (const Square& s : squares) {
      SCOPED_TRACE(::testing::Message() << "a square of " << s.size << " pixels");
      for (int y = 0; y < int(s.size); ++y)
        for (int x = int(s.x); x < int(s.x + s.size); ++x)
          ASSERT_EQ(canvas.pixel(x, y), colours[s.level]) << x << ", " << y;
    }
  }
}

// A shader filters a plain BGRA8 texture itself; it must read what the GPU's sampler reads
// (whose filtering sampler_test.cpp checks texel by texel).
TEST(RasterFragments, ShadersFilterPlainTexturesAsTheSamplerDoes) {
  std::vector<uint32_t> texels;
  for (int i = 0; i < 16; ++i) texels.push_back(testing::bgra(uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * i), 255));
  const Ref<SoftTexture> texture = testing::bgra_texture(4, 4, {texels});
  using gpu::SamplerAddressMode;
  using gpu::SamplerMinMagFilter;
  struct Case {
    SamplerMinMagFilter filter;
    SamplerAddressMode s, t;
  } cases[] = {
      {SamplerMinMagFilter::linear, SamplerAddressMode::repeat, SamplerAddressMode::repeat},
      {SamplerMinMagFilter::linear, SamplerAddressMode::clamp_to_edge, SamplerAddressMode::repeat},
      {SamplerMinMagFilter::nearest, SamplerAddressMode::repeat, SamplerAddressMode::clamp_to_edge},
      {SamplerMinMagFilter::linear, SamplerAddressMode::mirror_repeat, SamplerAddressMode::repeat},
  };
  const auto p = testing::pipeline({.fragment = "fs_texture"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << int(c.filter) << ", modes " << int(c.s) << " " << int(c.t));
    gpu::SamplerDescriptor d;
    d.min_filter = d.mag_filter = c.filter;
    d.s_address_mode = c.s;
    d.t_address_mode = c.t;
    const Ref<gpu::SamplerState> sampler = testing::device().new_sampler_state(d);
    // u and v run from -0.5 to 1.5 across the 16 pixels, past both edges of the texture.
    const auto v = [](float x, float y) { return at_window(x, y, 16, 16, kWhite, 0.5f, 1, {x / 8 - 0.5f, y / 8 - 0.5f}); };
    Canvas canvas(16, 16);
    ASSERT_TRUE(canvas.draw(*p, {v(0, 0), v(16, 0), v(0, 16), v(16, 0), v(16, 16), v(0, 16)}, PrimitiveType::triangle,
                            [&](gpu::RenderCommandEncoder& e) {
                              e.set_fragment_texture(texture.get(), 0);
                              e.set_fragment_sampler_state(sampler.get(), 0);
                            }));
    const std::vector<uint32_t> pixels = canvas.pixels();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float coord[3] = {(float(x) + 0.5f) / 8 - 0.5f, (float(y) + 0.5f) / 8 - 0.5f, 0};
        const Float4 want = sample(*texture, d, coord, LevelOfDetail{});
        const uint32_t got = pixels[size_t(y) * 16 + size_t(x)];
        const int channels[4] = {testing::red(got), testing::green(got), testing::blue(got), testing::alpha(got)};
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(channels[i], want[i] * 255, 0.5001) << x << ", " << y << " channel " << i;
      }
  }
}

// A BC1 level of one block per 4 x 4 texels, each block two colours whose red equals its
// blue, a different pair on each level.
std::vector<uint8_t> bc1_level(uint32_t size, uint32_t level) {
  const uint32_t blocks = std::max(1u, size / 4);
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < blocks * blocks; ++b) {
    const uint32_t grey = (level * 6 + b % 3) & 31, green = (level * 13 + b) & 63;
    const uint16_t c0 = uint16_t(31 << 11 | green << 5 | 31), c1 = uint16_t(grey << 11 | (63 - green) << 5 | grey);
    const uint32_t indices = 0x1B1B1B1Bu * (b % 2 + 1);
    for (uint8_t byte : {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), uint8_t(indices),
                         uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)})
      bytes.push_back(byte);
  }
  return bytes;
}

// Shaders read mip chains themselves, BGRA8 and BC textures alike, with the level of detail
// (and the anisotropic footprint) from the quad; they must read what the GPU's sampler reads. A view with red and blue
// swapped reads the same texels (their red equals their blue) through the GPU's sampler.
TEST(RasterFragments, ShadersSampleMipChainsAsTheSamplerDoes) {
  constexpr uint32_t kSize = 32, kLevels = 6;
  std::vector<std::vector<uint32_t>> bgra_levels;
  for (uint32_t level = 0; level < kLevels; ++level) {
    std::vector<uint32_t> texels;
    for (uint32_t i = 0; i < (kSize >> level) * (kSize >> level); ++i) {
      const auto grey = uint8_t(level * 40 + (i % 5) * 9);
      texels.push_back(testing::bgra(grey, uint8_t(255 - level * 30 - i % 7), grey, 255));
    }
    bgra_levels.push_back(texels);
  }
  gpu::TextureDescriptor d;
  d.width = d.height = kSize;
  d.mipmap_level_count = kLevels;
  d.pixel_format = gpu::PixelFormat::bc1_rgba;
  const Ref<SoftTexture> bc1 = testing::texture(d);
  for (uint32_t level = 0; level < kLevels; ++level) {
    const uint32_t size = kSize >> level;
    const std::vector<uint8_t> blocks = bc1_level(size, level);
    bc1->replace_region({{0, 0, 0}, {size, size, 1}}, level, 0, blocks.data(), std::max(1u, size / 4) * 8, 0);
  }
  gpu::SamplerDescriptor sd;
  sd.min_filter = sd.mag_filter = gpu::SamplerMinMagFilter::linear;
  sd.mip_filter = gpu::SamplerMipFilter::linear;
  sd.s_address_mode = sd.t_address_mode = gpu::SamplerAddressMode::repeat;
  std::vector<Ref<gpu::SamplerState>> samplers;
  for (uint32_t anisotropy : {1u, 8u}) {
    sd.max_anisotropy = anisotropy;
    samplers.push_back(testing::device().new_sampler_state(sd));
  }
  const gpu::SwizzleChannels swapped = {gpu::Swizzle::blue, gpu::Swizzle::green, gpu::Swizzle::red, gpu::Swizzle::alpha};
  // The far edge has w 8, so the level of detail runs over the whole chain.
  const auto v = [](float x, float y, float u, float t) {
    return at_window(x, y, 64, 64, kWhite, 0.5f, y == 0 ? 8 : 1, {u, t});
  };
  const std::vector<Vertex> floor = {v(0, 0, 0, 0), v(64, 0, 6, 0), v(0, 64, 0, 6),
                                     v(64, 0, 6, 0), v(64, 64, 6, 6), v(0, 64, 0, 6)};
  const auto p = testing::pipeline({.fragment = "fs_texture"});
  for (const auto& [texture, sampler] : {std::pair{testing::bgra_texture(kSize, kSize, bgra_levels), samplers[0]},
                                         std::pair{bc1, samplers[0]}, std::pair{bc1, samplers[1]}}) {
    SCOPED_TRACE(::testing::Message() << "format " << int(texture->pixel_format()) << ", sampler "
                                      << (sampler == samplers[0] ? "isotropic" : "anisotropic"));
    const Ref<gpu::Texture> view = texture->new_texture_view(texture->pixel_format(), gpu::TextureType::type_2d,
                                                             {0, kLevels}, {0, 1}, swapped);
    std::vector<uint32_t> pictures[2];
    for (int through_sampler = 0; through_sampler < 2; ++through_sampler) {
      Canvas canvas(64, 64);
      ASSERT_TRUE(canvas.draw(*p, floor, PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
        e.set_fragment_texture(through_sampler != 0 ? view.get() : texture.get(), 0);
        e.set_fragment_sampler_state(sampler.get(), 0);
      }));
      pictures[through_sampler] = canvas.pixels();
    }
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      const uint32_t a = pictures[0][i], b = pictures[1][i];
      ASSERT_NEAR(testing::red(a), testing::blue(b), 1) << i;
      ASSERT_NEAR(testing::green(a), testing::green(b), 1) << i;
      ASSERT_NEAR(testing::blue(a), testing::red(b), 1) << i;
    }
  }
}

TEST(RasterFragments, DerivativesAreDifferencesAcrossTheQuad) {
  const auto p = testing::pipeline({.fragment = "fs_derivatives"});
  Canvas canvas(64, 64);
  ASSERT_TRUE(canvas.draw(*p, square(0, 0, 64, 64, 64)));
  // u runs from 0 to 1 across the 64 pixels: d/dx is 1/64 everywhere and d/dy is 0.
  for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, testing::bgra(255, 128, 255));
}

TEST(RasterFragments, ADerivativeOfAValueMadeFromADerivative) {
  const auto p = testing::pipeline({.fragment = "fs_dependent_derivatives"});
  Canvas canvas(64, 64);
  ASSERT_TRUE(canvas.draw(*p, square(0, 0, 64, 64, 64)));
  for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, testing::bgra(0, 255, 0));
}

TEST(RasterFragments, FlatMembersComeFromTheFirstVertexOfEachTriangle) {
  // A strip of two triangles: (0, 1, 2) takes red, and the second, whose first vertex is
  // vertex 1, takes green.
  const Rgba colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  const std::vector<Vertex> strip = {at_window(0, 0, 16, 16, colours[0]), at_window(16, 0, 16, 16, colours[1]),
                                     at_window(0, 16, 16, 16, colours[2]), at_window(16, 16, 16, 16, colours[3])};
  Canvas canvas(16, 16);
  ASSERT_TRUE(canvas.draw(*testing::pipeline({.fragment = "fs_flat"}), strip, PrimitiveType::triangle_strip));
  EXPECT_EQ(canvas.pixel(2, 2), testing::bgra(255, 0, 0));
  EXPECT_EQ(canvas.pixel(13, 13), testing::bgra(0, 255, 0));
}

TEST(RasterFragments, StageInIsInterpolatedWithPerspectiveUnlessToldOtherwise) {
  // u runs from 0 on the left, where w is 1, to 1 on the right, where w is 3.
  const auto v = [](float x, float y, float u) { return at_window(x, y, 64, 4, kWhite, 0.5f, u == 0 ? 1 : 3, {u, 0}); };
  const std::vector<Vertex> quad = {v(0, 0, 0), v(64, 0, 1), v(0, 4, 0), v(64, 0, 1), v(64, 4, 1), v(0, 4, 0)};
  struct Case {
    const char* fragment;
    bool perspective;
  } cases[] = {{"fs_perspective", true}, {"fs_linear", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    Canvas canvas(64, 4);
    ASSERT_TRUE(canvas.draw(*testing::pipeline({.fragment = c.fragment}), quad));
    for (int x = 0; x < 64; x += 7) {
      const double s = (x + 0.5) / 64;  // the screen position across the quad
      const double u = c.perspective ? (s / 3) / ((1 - s) + s / 3) : s;
      EXPECT_NEAR(testing::red(canvas.pixel(x, 1)), u * 255, 1) << "column " << x;
    }
  }
}

TEST(RasterFragments, ADiscardedFragmentWritesNothing) {
  const auto p = testing::pipeline({.fragment = "fs_discard", .depth = true, .stencil = true});
  gpu::DepthStencilDescriptor d;
  d.depth_compare_function = gpu::CompareFunction::less;
  d.depth_write_enabled = true;
  const Ref<gpu::DepthStencilState> state = testing::device().new_depth_stencil_state(d);
  const auto use = [&](gpu::RenderCommandEncoder& e) { e.set_depth_stencil_state(state.get()); };
  Canvas canvas(16, 16, true);
  // Near and discarded on the left half, kept on the right; then farther, over everything.
  const Rgba clear = {0, 0, 0, 0}, solid = {0, 0, 1, 1}, behind = {0, 1, 0, 1};
  std::vector<Vertex> near = square(0, 0, 8, 16, 16, clear), right = square(8, 0, 8, 16, 16, solid);
  near.insert(near.end(), right.begin(), right.end());
  for (Vertex& v : near) v.position[2] = 0.25f;
  ASSERT_TRUE(canvas.draw(*p, near, PrimitiveType::triangle, use));
  ASSERT_TRUE(canvas.draw(*p, square(0, 0, 16, 16, 16, behind), PrimitiveType::triangle, use));
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(canvas.pixel(3, y), testing::bgra(0, 255, 0)) << "the discarded half wrote no depth";
    EXPECT_EQ(canvas.pixel(12, y), testing::bgra(0, 0, 255));
  }
}

}  // namespace
}  // namespace vl::gfx::soft
