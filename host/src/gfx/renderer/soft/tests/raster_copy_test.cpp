// Draws that copy a texture are shaded without their fragment function: their pixels must
// be exactly those the fragment function gives. Each case draws the same triangles twice,
// once with a function that only returns the sample (the copy path) and once with one
// that keeps the sample in a variable first (shaded as any fragment function), and
// compares every pixel, for libraries compiled with and without fast math.
#include "library.hpp"
#include "raster_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;
using gpu::Ref;
using testing::Canvas;
using testing::Vertex;

// Texels of every value, in no order.
std::vector<uint32_t> noise(uint32_t width, uint32_t height) {
  std::vector<uint32_t> texels(size_t(width) * height);
  uint32_t state = 12345;
  for (uint32_t& t : texels) {
    state = state * 1664525u + 1013904223u;
    t = state ^ (state >> 13);
  }
  return texels;
}

enum class Shape : uint8_t { fitted, tilted, receding };

struct Case {
  const char* what;
  uint32_t source_width, source_height, width, height;
  gpu::SamplerMinMagFilter filter;
  gpu::SamplerAddressMode address;
  Shape shape;
  float w;  // clip w of every vertex; receding triangles have w, 2.5 w and 4 w
};

// The vertices of a case in clip space: the source fitted into the target between bars as
// the present fits it (a strip, drawn in the fitted viewport), or a tilted triangle.
std::vector<Vertex> vertices(const Case& c) {
  const bool receding = c.shape == Shape::receding;
  const auto vertex = [&](float x, float y, float u, float v, float depth) {
    const float w = c.w * (receding ? depth : 1);
    return Vertex{{x * w, y * w, 0.5f * w, w}, {1, 1, 1, 1}, {u, v}};
  };
  if (c.shape == Shape::fitted)
    return {vertex(-1, 1, 0, 0, 1), vertex(1, 1, 1, 0, 1), vertex(-1, -1, 0, 1, 1), vertex(1, -1, 1, 1, 1)};
  return {vertex(-0.9f, 0.8f, -0.3f, 0.1f, 1), vertex(0.95f, 0.3f, 1.4f, -0.2f, 2.5f),
          vertex(-0.2f, -0.97f, 0.2f, 1.3f, 4)};
}

std::vector<uint32_t> draw(const Case& c, gpu::RenderPipelineState& pipeline, SoftTexture& texture,
                           gpu::SamplerState& sampler) {
  Canvas canvas(c.width, c.height);
  canvas.clear(0xFF000000);
  const double W = c.width, H = c.height, w = c.source_width, h = c.source_height;
  const double s = std::min(W / w, H / h);
  const gpu::Viewport fitted{(W - s * w) / 2, (H - s * h) / 2, s * w, s * h, 0, 1};
  const bool strip = c.shape == Shape::fitted;
  EXPECT_TRUE(canvas.draw(pipeline, vertices(c), strip ? PrimitiveType::triangle_strip : PrimitiveType::triangle,
                          [&](gpu::RenderCommandEncoder& e) {
                            if (strip) e.set_viewport(fitted);
                            e.set_fragment_texture(&texture, 0);
                            e.set_fragment_sampler_state(&sampler, 0);
                          }));
  return canvas.pixels();
}

TEST(RasterCopies, GiveThePixelsTheFragmentFunctionGives) {
  using gpu::SamplerAddressMode;
  using gpu::SamplerMinMagFilter;
  constexpr SamplerMinMagFilter kLinear = SamplerMinMagFilter::linear, kNearest = SamplerMinMagFilter::nearest;
  constexpr SamplerAddressMode kClamp = SamplerAddressMode::clamp_to_edge, kRepeat = SamplerAddressMode::repeat;
  const Case cases[] = {
      {"a 1280 x 720 picture into 1920 x 1080", 1280, 720, 1920, 1080, kLinear, kClamp, Shape::fitted, 1},
      {"640 x 480 into 1920 x 1080, bars left and right", 640, 480, 1920, 1080, kLinear, kClamp, Shape::fitted, 1},
      {"1280 x 720 down to 640 x 360", 1280, 720, 640, 360, kLinear, kClamp, Shape::fitted, 1},
      {"odd sizes up, bars above and below", 37, 23, 301, 297, kLinear, kClamp, Shape::fitted, 1},
      {"odd sizes down", 333, 211, 101, 77, kLinear, kClamp, Shape::fitted, 1},
      {"nearest", 64, 48, 203, 150, kNearest, kClamp, Shape::fitted, 1},
      {"clip w of 3", 96, 64, 250, 170, kLinear, kClamp, Shape::fitted, 3},
      {"a tilted triangle, repeating", 50, 40, 160, 130, kLinear, kRepeat, Shape::tilted, 1},
      {"a tilted triangle, clamped", 50, 40, 160, 130, kLinear, kClamp, Shape::tilted, 2},
      {"a receding triangle", 50, 40, 160, 130, kLinear, kRepeat, Shape::receding, 1},
      {"a receding triangle, nearest", 50, 40, 160, 130, kNearest, kRepeat, Shape::receding, 1},
  };
  for (const gpu::MathMode math : {gpu::MathMode::fast, gpu::MathMode::safe}) {
    gpu::Library& library = testing::library(math);
    ASSERT_TRUE(static_cast<SoftFunction&>(*library.new_function("fs_texture")).returns_sample());
    ASSERT_FALSE(static_cast<SoftFunction&>(*library.new_function("fs_texture_kept")).returns_sample());
    const Ref<gpu::RenderPipelineState> copying = testing::pipeline({.fragment = "fs_texture", .math = math});
    const Ref<gpu::RenderPipelineState> shading = testing::pipeline({.fragment = "fs_texture_kept", .math = math});
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (math == gpu::MathMode::fast ? ", fast math" : ", safe math"));
      const Ref<SoftTexture> texture =
          testing::bgra_texture(c.source_width, c.source_height, {noise(c.source_width, c.source_height)});
      gpu::SamplerDescriptor d;
      d.min_filter = d.mag_filter = c.filter;
      d.s_address_mode = d.t_address_mode = c.address;
      const Ref<gpu::SamplerState> sampler = testing::device().new_sampler_state(d);
      const std::vector<uint32_t> want = draw(c, *shading, *texture, *sampler);
      const std::vector<uint32_t> got = draw(c, *copying, *texture, *sampler);
      size_t wrong = 0, drawn = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        wrong += got[i] != want[i];
        drawn += want[i] != 0xFF000000;
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_GT(drawn, want.size() / 4);
    }
  }
}

}  // namespace
}  // namespace vl::gfx::soft
