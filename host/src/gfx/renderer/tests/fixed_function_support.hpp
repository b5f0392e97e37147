// What the fixed-function tests share: one point drawn through the renderer on the
// software GPU with the generated shaders of a Direct3D 9 state, read back pixel for
// pixel, and the Direct3D 9 values the tests compute their expectations with.
#pragma once

#include "renderer_test_support.hpp"
#include "vl/gfx/uniforms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace vl::gfx::test {

// Render states, texture-stage states and their values, by their Direct3D 9 numbers.
enum RenderState : uint32_t {
  kRsAlphaTestEnable = 15,
  kRsAlphaRef = 24,
  kRsAlphaFunc = 25,
  kRsFogEnable = 28,
  kRsSpecularEnable = 29,
  kRsFogColor = 34,
  kRsFogTableMode = 35,
  kRsFogStart = 36,
  kRsFogEnd = 37,
  kRsFogDensity = 38,
  kRsRangeFogEnable = 48,
  kRsTextureFactor = 60,
  kRsLighting = 137,
  kRsAmbient = 139,
  kRsFogVertexMode = 140,
  kRsLocalViewer = 142,
  kRsNormalizeNormals = 143,
};
enum StageState : uint32_t {
  kColorOp = 1,
  kColorArg1 = 2,
  kColorArg2 = 3,
  kAlphaOp = 4,
  kAlphaArg1 = 5,
  kAlphaArg2 = 6,
  kTexcoordIndex = 11,
  kTransformFlags = 24,
  kColorArg0 = 26,
  kAlphaArg0 = 27,
  kResultArg = 28,
  kStageConstant = 32,
};
enum Arg : uint32_t { kDiffuse = 0, kCurrent = 1, kTexture = 2, kFactor = 3, kSpecular = 4, kTemp = 5, kConstant = 6 };
inline constexpr uint32_t kComplement = 0x10, kAlphaReplicate = 0x20;

inline uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }

// A state with lighting off whose stage 0 passes the diffuse colour and alpha on.
inline FixedFunctionState plain_state() {
  FixedFunctionState state;
  reset_state(state);
  state.render_states[kRsLighting] = 0;
  uint32_t* s = state.stage_states[0];
  s[kColorOp] = 2;  // SELECTARG1
  s[kColorArg1] = kDiffuse;
  s[kAlphaOp] = 2;
  s[kAlphaArg1] = kDiffuse;
  state.stage_states[1][kColorOp] = 1;  // DISABLE
  state.stage_states[1][kAlphaOp] = 1;
  return state;
}

// One colour in 0-1, as Direct3D computes it.
struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
};

inline Colour colour_of(uint32_t argb) {
  return {float((argb >> 16) & 255) / 255, float((argb >> 8) & 255) / 255, float(argb & 255) / 255,
          float(argb >> 24) / 255};
}

inline float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The colour a BGRA8 target stores: each channel rounded to the nearest of 255 levels.
inline uint32_t stored(const Colour& c) {
  const auto level = [](float v) { return uint32_t(std::lround(saturate(v) * 255)); };
  return level(c.a) << 24 | level(c.r) << 16 | level(c.g) << 8 | level(c.b);
}

// Within one level in every channel.
inline ::testing::AssertionResult near_colour(uint32_t got, uint32_t expected) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = int((got >> shift) & 255), b = int((expected >> shift) & 255);
    if (std::abs(a - b) > 1)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", expected 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

// A pixel the point covered.
struct Hit {
  uint32_t x = 0, y = 0;
  uint32_t argb = 0;
};

// A 16 x 16 target, cleared to transparent black before each point; a pixel the point
// writes has a non-zero alpha (every test gives its colour an alpha of 1).
class FixedFunctionTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSize = 16;

  static void SetUpTestSuite() {
    renderer_ = Renderer::create_metal({}).release();
    target_ = renderer_->create_texture(target_info(kSize, kSize));
  }
  static void TearDownTestSuite() {
    renderer_->set_targets({}, nullptr);
    renderer_->destroy_texture(target_);
    delete renderer_;
    renderer_ = nullptr;
  }

  // Draws one vertex of the FVF as a point with the state and the textures of stages
  // 0-7 (point sampled, wrapping); gives the pixels it covered.
  std::vector<Hit> draw_point(FixedFunctionState state, uint32_t fvf, const std::vector<float>& vertex,
                              std::vector<GpuTexture*> textures = {}) {
    state.viewport = {0, 0, kSize, kSize, 0.0f, 1.0f};
    const uint16_t strides[8] = {uint16_t(fvf_stride(fvf))};
    TextureKind kinds[8] = {};
    DrawCall call;
    for (size_t i = 0; i < textures.size() && i < 8; ++i) {
      if (textures[i] == nullptr) continue;
      kinds[i] = textures[i]->info.cube ? TextureKind::cube : TextureKind::texture_2d;
      call.textures[i] = textures[i];
      call.samplers[i] = {1, 1, 1, 1, 1, 0, 1, false, 0};
    }
    EXPECT_EQ(vertex.size() * 4, fvf_stride(fvf));
    call.key = build_pipeline_key(state, layout_from_fvf(fvf), strides, kinds, true, false, nullptr, nullptr);
    build_uniforms(state, call.vertex_uniforms, call.fragment_uniforms);
    call.viewport = {0, 0, kSize, kSize, 0.0f, 1.0f};
    call.primitive = 1;  // point list
    call.cull = 1;
    call.streams[0].data = reinterpret_cast<const uint8_t*>(vertex.data());
    call.streams[0].length = uint32_t(vertex.size() * 4);
    call.vertex_count = 1;
    renderer_->set_targets({target_, 0, 0}, nullptr);
    renderer_->clear(1, {}, call.viewport, 0, 1, 0);
    renderer_->draw(call);
    std::vector<uint32_t> pixels(kSize * kSize);
    EXPECT_TRUE(renderer_->read_back({target_, 0, 0}, reinterpret_cast<uint8_t*>(pixels.data()), kSize * 4));
    std::vector<Hit> hits;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x)
        if ((pixels[y * kSize + x] >> 24) != 0) hits.push_back({x, y, pixels[y * kSize + x]});
    return hits;
  }

  // The colour of the one pixel the point covered; none when it left nothing.
  std::optional<uint32_t> point_colour(const FixedFunctionState& state, uint32_t fvf, const std::vector<float>& vertex,
                                       std::vector<GpuTexture*> textures = {}) {
    const std::vector<Hit> hits = draw_point(state, fvf, vertex, std::move(textures));
    EXPECT_LE(hits.size(), 1u);
    if (hits.empty()) return std::nullopt;
    return hits[0].argb;
  }

  // A texture of the size whose texel (x, y) of face f is A8R8G8B8 0xFF000000 | f << 16 |
  // y << 8 | x, x 4 apart and y 4 apart, so that the texel a sample read is told by its colour.
  static GpuTexture* coordinate_texture(uint32_t size, bool cube = false) {
    GpuTexture* t = renderer_->create_texture({size, size, 1, uint8_t(PixelKind::bgra8), cube, 0, 0});
    for (uint32_t face = 0; face < (cube ? 6u : 1u); ++face) {
      std::vector<uint32_t> texels(size * size);
      for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) texels[y * size + x] = 0xFF000000u | face * 40 << 16 | (y * 4) << 8 | x * 4;
      renderer_->upload(t, face, 0, reinterpret_cast<const uint8_t*>(texels.data()), size * 4);
    }
    return t;
  }

  static Renderer* renderer_;
  static GpuTexture* target_;
};

inline Renderer* FixedFunctionTest::renderer_ = nullptr;
inline GpuTexture* FixedFunctionTest::target_ = nullptr;

}  // namespace vl::gfx::test
