// Prints what the per-draw work of shader generation costs: the pipeline key and the
// uniform blocks of a lit, fogged draw with two textured stages; and what writing its
// shader source costs, which the renderer pays once per key. Figures only.
#include "vl/gfx/generate_msl.hpp"
#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/uniforms.hpp"

#include "measure.hpp"

#include <bit>

namespace {

using namespace vl::gfx;

FixedFunctionState lit_fogged_two_stages() {
  FixedFunctionState state;
  reset_state(state);
  const uint32_t types[] = {3, 1, 2, 1};  // directional, point, spot, point
  for (int i = 0; i < 4; ++i) {
    D3DLIGHT9& light = state.lights[i];
    light.type = types[i];
    light.position = {float(i), 10, -5};
    light.direction = {0.3f, -1, 0.2f};
    light.range = 100;
    light.attenuation1 = 0.05f;
    light.theta = 0.4f;
    light.phi = 0.9f;
    state.light_enabled[i] = true;
  }
  state.view.m[3][2] = 20;
  state.projection.m[2][3] = 1;
  state.render_states[28] = 1;    // FOGENABLE
  state.render_states[140] = 3;   // FOGVERTEXMODE: LINEAR
  state.render_states[36] = std::bit_cast<uint32_t>(10.0f);
  state.render_states[37] = std::bit_cast<uint32_t>(500.0f);
  state.render_states[27] = 1;    // ALPHABLENDENABLE
  state.render_states[19] = 5;    // SRCALPHA
  state.render_states[20] = 6;    // INVSRCALPHA
  state.render_states[15] = 1;    // ALPHATESTENABLE
  state.render_states[25] = 5;    // GREATER
  state.stage_states[1][1] = 4;   // stage 1 MODULATE
  state.stage_states[1][11] = 1;  // with texture coordinates 1
  return state;
}

}  // namespace

int main() {
  const FixedFunctionState state = lit_fogged_two_stages();
  const VertexLayout layout = layout_from_fvf(0x252);  // XYZ, NORMAL, DIFFUSE, TEX2
  const uint16_t strides[8] = {uint16_t(fvf_stride(0x252))};
  const TextureKind textures[8] = {TextureKind::texture_2d, TextureKind::texture_2d};
  VertexUniforms vertex;
  FragmentUniforms fragment;
  volatile uint8_t sink = 0;

  constexpr uint32_t kDraws = 2'000'000;
  vl::host::bench::measure("pipeline key and uniforms, per draw", kDraws, [&](uint32_t) {
    const PipelineKey key = build_pipeline_key(state, layout, strides, textures, true, true, nullptr, nullptr);
    build_uniforms(state, vertex, fragment);
    sink = sink + key.shader.stage_count + uint8_t(vertex.lights[2].p1.y);
  });
  vl::host::bench::measure("  of which build_pipeline_key", kDraws, [&](uint32_t) {
    const PipelineKey key = build_pipeline_key(state, layout, strides, textures, true, true, nullptr, nullptr);
    sink = sink + key.shader.stage_count;
  });
  vl::host::bench::measure("  of which build_uniforms", kDraws, [&](uint32_t) {
    build_uniforms(state, vertex, fragment);
    sink = sink + uint8_t(vertex.lights[2].p1.y);
  });
  const ShaderKey key = build_pipeline_key(state, layout, strides, textures, true, true, nullptr, nullptr).shader;
  vl::host::bench::measure("generate_msl, per key", 20'000, [&](uint32_t) { sink = sink + uint8_t(generate_msl(key).size()); });
  return 0;
}
