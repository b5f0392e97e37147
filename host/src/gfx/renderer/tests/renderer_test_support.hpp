// What the renderer's tests share: draws whose keys and uniforms come from the shader
// generator's builders, vertices of FVF 0x144, and a renderer over the GPU double.
#pragma once

#include "metal_renderer.hpp"
#include "vl/gfx/testkit/fake_gpu.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vl::gfx::test {

constexpr uint32_t kFvf = 0x144;  // XYZRHW, DIFFUSE, TEX1
constexpr uint32_t kLighting = 137;

// One vertex of FVF 0x144: a position in pixels.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(Vertex) == 28);

// A draw of triangles into size x size pixels with lighting off; its streams are left to
// the test.
inline DrawCall draw_call(uint32_t size = 64, uint32_t fvf = kFvf, bool has_colour = true, bool has_depth = false) {
  FixedFunctionState state;
  reset_state(state);
  state.render_states[kLighting] = 0;
  state.viewport = {0, 0, size, size, 0.0f, 1.0f};
  const uint16_t strides[8] = {uint16_t(fvf_stride(fvf))};
  const TextureKind textures[8] = {};
  DrawCall call;
  call.key = build_pipeline_key(state, layout_from_fvf(fvf), strides, textures, has_colour, has_depth, nullptr,
                                nullptr);
  build_uniforms(state, call.vertex_uniforms, call.fragment_uniforms);
  call.viewport = {0, 0, size, size, 0.0f, 1.0f};
  call.primitive = 4;  // triangle list
  call.cull = 1;       // none
  return call;
}

// The call draws these vertices, staged.
inline void stage_vertices(DrawCall& call, const std::vector<Vertex>& vertices) {
  call.streams[0].data = reinterpret_cast<const uint8_t*>(vertices.data());
  call.streams[0].length = uint32_t(vertices.size() * sizeof(Vertex));
  call.vertex_count = uint32_t(vertices.size());
}

inline TextureInfo target_info(uint32_t width, uint32_t height, PixelKind kind = PixelKind::bgra8) {
  return {width, height, 1, uint8_t(kind), false, kTextureRenderTarget, 0};
}

// A renderer over a fresh GPU double whose command buffers complete when the test says.
class FakeGpuTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gpu->set_auto_complete(true);
    renderer.reset();
  }
  // A 64 x 64 colour target, bound.
  GpuTexture* bind_target() {
    GpuTexture* t = renderer->create_texture(target_info(64, 64));
    renderer->set_targets({t, 0, 0}, nullptr);
    return t;
  }

  // A draw of three staged vertices that the fixture holds.
  DrawCall triangle() {
    DrawCall call = draw_call();
    stage_vertices(call, triangle_vertices);
    return call;
  }

  const std::vector<Vertex> triangle_vertices = std::vector<Vertex>(3);
  gpu::Ref<testkit::FakeGpu> gpu = gpu::make_ref<testkit::FakeGpu>();
  std::unique_ptr<MetalRenderer> renderer = std::make_unique<MetalRenderer>(PresentOptions{}, gpu);
};

}  // namespace vl::gfx::test
