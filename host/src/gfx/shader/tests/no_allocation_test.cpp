// The per-draw functions allocate nothing: every operator new of this program is counted.
#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/sm/program.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/testkit/allocation_counter.hpp"

#include <gtest/gtest.h>


namespace vl::gfx {
namespace {

TEST(PerDraw, NeitherKeysNorUniformsAllocate) {
  FixedFunctionState state;
  reset_state(state);
  // Enables lights 0, 3, 6, 9, 12 and 15, so the light slots have gaps to close up.
  for (int i = 0; i < 16; i += 3) state.light_enabled[i] = true;
  state.lights[3].type = 2;
  state.render_states[28] = 1;  // fog
  state.render_states[140] = 3;
  state.stage_states[1][1] = 4;
  const VertexLayout layout = layout_from_fvf(0x252);
  const uint16_t strides[8] = {44};
  const TextureKind textures[8] = {TextureKind::texture_2d, TextureKind::cube};
  sm::Program vs, ps;
  ps.pixel = true;
  ps.major = 2;
  ps.sampler_mask = 3;
  vs.out_texcoord_mask = 3;
  VertexUniforms vertex;
  FragmentUniforms fragment;

  // The count is read only after the state, layout and programs exist, so whatever their
  // construction allocates stays out of the difference.
  const uint64_t before = testkit::allocations();
  const sm::Program* vertex_programs[] = {nullptr, &vs};
  const sm::Program* pixel_programs[] = {nullptr, &ps};
  // Covers the four pairings of fixed function and program on both stages, since each takes
  // another path through the key.
  for (const sm::Program* v : vertex_programs)
    for (const sm::Program* p : pixel_programs) {
      const PipelineKey key = build_pipeline_key(state, layout, strides, textures, true, true, v, p);
      EXPECT_EQ(key.has_color, 1);
    }
  build_uniforms(state, vertex, fragment);
  // The passing EXPECT_EQ of the loop lies inside the counted span too, so it must not allocate
  // either.
  EXPECT_EQ(testkit::allocations() - before, 0u);
}

}  // namespace
}  // namespace vl::gfx
