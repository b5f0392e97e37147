// The uniform blocks filled from the device state.
#include "vl/gfx/uniforms.hpp"

#include "ff_cases.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace vl::gfx {
namespace {

// The comparison is exact, without a tolerance, so expected values are written as the same float
// expression, such as 0x33 / 255.0f, rather than a rounded decimal.
void expect_float4(const Float4& v, float x, float y, float z, float w) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
  EXPECT_EQ(v.w, w);
}

// Comparing bytes is stricter than comparing floats: 0.0f and -0.0f count as different, so a
// matrix product must also give the expected sign of zero.
bool same_bytes(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using test::default_state;
using test::translation;

// Blocks filled with a pattern first, so that unwritten members show.
struct Blocks {
  VertexUniforms vertex;
  FragmentUniforms fragment;
  // Each float becomes 0x7F7F7F7F, a huge finite number that matches none of the values expected
  // here. A member that build_uniforms skips therefore fails its check instead of passing as a
  // lucky zero.
  Blocks() {
    std::memset(&vertex, 0x7F, sizeof vertex);
    std::memset(&fragment, 0x7F, sizeof fragment);
  }
};

// Rebuilds the fill that the Blocks constructor writes, so the byte 0x7F must stay the same in
// both places. True means that no byte of the light differs from that fill.
bool untouched(const LightU& light) {
  LightU pattern;
  std::memset(&pattern, 0x7F, sizeof pattern);
  return std::memcmp(&light, &pattern, sizeof light) == 0;
}

TEST(BuildUniforms, DefaultState) {
  Blocks b;
  build_uniforms(default_state(), b.vertex, b.fragment);
  EXPECT_TRUE(same_bytes(b.vertex.wvp, kIdentity));
  EXPECT_TRUE(same_bytes(b.vertex.wv, kIdentity));
  for (const Matrix& m : b.vertex.tex) EXPECT_TRUE(same_bytes(m, kIdentity));
  expect_float4(b.vertex.viewport, 0, 0, 1, 1);
  expect_float4(b.vertex.depth_range, 0, 1, 0, 0);
  expect_float4(b.vertex.global_ambient, 0, 0, 0, 0);
  for (const Float4* m : {&b.vertex.mat_diffuse, &b.vertex.mat_ambient, &b.vertex.mat_specular,
                          &b.vertex.mat_emissive, &b.vertex.mat_power})
    expect_float4(*m, 0, 0, 0, 0);
  for (const LightU& light : b.vertex.lights) EXPECT_TRUE(untouched(light));  // no light is enabled
  expect_float4(b.fragment.texture_factor, 1, 1, 1, 1);
  expect_float4(b.fragment.fog_color, 0, 0, 0, 0);
  expect_float4(b.fragment.fog, 0, 1, 1, 0);
  for (const Float4& c : b.fragment.stage_constant) expect_float4(c, 0, 0, 0, 0);
}

TEST(BuildUniforms, TransformsViewportMaterialAndFragmentValues) {
  FixedFunctionState state = default_state();
  state.world = translation(1, 2, 3);
  // A scale that differs per axis makes the order of multiplication visible in the result; with
  // pure translations both orders would agree.
  state.view = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}};
  state.projection = translation(0, 0, 1);
  state.texture_transforms[5] = translation(7, 8, 9);
  state.viewport = {10, 20, 640, 480, 0.25f, 0.75f};
  state.material = {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, 17.5f};
  uint32_t* rs = state.render_states;
  // Colours are packed as alpha, red, green, blue from the top byte down: 0xFF336699 must come out
  // as red 0x33, green 0x66, blue 0x99 and alpha 1.
  rs[139] = 0xFF336699;                       // AMBIENT
  rs[60] = 0x80FF0000;                        // TEXTUREFACTOR
  rs[34] = 0x00010203;                        // FOGCOLOR
  // Render states are 32-bit integers, so the fog floats are stored by their bit pattern; a plain
  // conversion would store 12 for 12.5f.
  rs[36] = std::bit_cast<uint32_t>(12.5f);    // FOGSTART
  rs[37] = std::bit_cast<uint32_t>(300.0f);   // FOGEND
  rs[38] = std::bit_cast<uint32_t>(0.125f);   // FOGDENSITY
  // 0x180 & 0xFF is 0x80, which arrives as 128.0f in fog.w: the reference stays on the 0-255 scale
  // and is not divided by 255.
  rs[24] = 0x180;                             // ALPHAREF: only bits 0-7 count
  state.stage_states[3][32] = 0xFF000000;     // CONSTANT of stage 3
  Blocks b;
  build_uniforms(state, b.vertex, b.fragment);

  // World then view: the translation is scaled; projection then moves z by 1.
  Matrix wv = state.view;
  // Vectors are rows and the translation sits in row 3. Scaling (1, 2, 3) by (2, 3, 4) gives (2,
  // 6, 12); with view applied before world it would have stayed (1, 2, 3).
  wv.m[3][0] = 2;
  wv.m[3][1] = 6;
  wv.m[3][2] = 12;
  EXPECT_TRUE(same_bytes(b.vertex.wv, wv));
  Matrix wvp = wv;
  wvp.m[3][2] = 13;
  EXPECT_TRUE(same_bytes(b.vertex.wvp, wvp));
  EXPECT_TRUE(same_bytes(b.vertex.tex[5], translation(7, 8, 9)));
  // The neighbour of the changed stage must keep its default, which catches a transform written to
  // the wrong index.
  EXPECT_TRUE(same_bytes(b.vertex.tex[4], kIdentity));
  expect_float4(b.vertex.viewport, 10, 20, 640, 480);
  expect_float4(b.vertex.depth_range, 0.25f, 0.75f, 0, 0);
  expect_float4(b.vertex.global_ambient, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1);
  expect_float4(b.vertex.mat_diffuse, 0.1f, 0.2f, 0.3f, 0.4f);
  expect_float4(b.vertex.mat_ambient, 1, 2, 3, 4);
  expect_float4(b.vertex.mat_specular, 5, 6, 7, 8);
  expect_float4(b.vertex.mat_emissive, 9, 10, 11, 12);
  expect_float4(b.vertex.mat_power, 17.5f, 0, 0, 0);

  expect_float4(b.fragment.texture_factor, 1, 0, 0, 128 / 255.0f);
  expect_float4(b.fragment.fog_color, 1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 0);
  expect_float4(b.fragment.fog, 12.5f, 300.0f, 0.125f, 128.0f);
  expect_float4(b.fragment.stage_constant[3], 0, 0, 0, 1);
  expect_float4(b.fragment.stage_constant[2], 0, 0, 0, 0);
}

TEST(BuildUniforms, LightsInViewSpace) {
  FixedFunctionState state = default_state();
  state.world = translation(100, 100, 100);  // lights are in world space: the world matrix does not apply
  state.view = translation(10, 20, 30);
  state.view.m[0][3] = 5;  // a w column shows that direction.w is kept as computed
  D3DLIGHT9& spot = state.lights[0];
  // The initialiser follows the member order of D3DLIGHT9: type, diffuse, specular, ambient,
  // position, direction, range, falloff, three attenuations, theta, phi.
  spot = {2, {0.5f, 0.25f, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 2, 3}, {3, 0, 4}, 50, 1.5f, 0.1f, 0.2f, 0.3f,
          0.5f, 1.0f};
  state.lights[1].direction = {0, 0, 0};
  state.light_enabled[0] = state.light_enabled[1] = true;
  Blocks b;
  build_uniforms(state, b.vertex, b.fragment);

  const LightU& u = b.vertex.lights[0];
  expect_float4(u.diffuse, 0.5f, 0.25f, 1, 1);
  expect_float4(u.specular, 1, 0, 0, 1);
  expect_float4(u.ambient, 0, 1, 0, 1);
  // The view moves (1, 2, 3) by (10, 20, 30). The w column adds x times 5 to the position's own w
  // of 1, which gives 6.
  expect_float4(u.position, 11, 22, 33, 1 + 5);
  // The length is 5 and comes from x, y and z alone; w is not divided by it. The view's
  // translation must not show up here, since a direction only takes the upper rows.
  expect_float4(u.direction, 0.6f, 0, 0.8f, 15);  // (3, 0, 4) normalised, w = 3 x 5
  expect_float4(u.p0, 50, 1.5f, 0.1f, 0.2f);
  // The cone angles are halved before the cosine: theta 0.5 gives cos(0.25) and phi 1.0 gives
  // cos(0.5).
  expect_float4(u.p1, 0.3f, std::cos(0.25f), std::cos(0.5f), 0);
  expect_float4(b.vertex.lights[1].direction, 0, 0, 0, 0);  // a zero direction is not divided
}

TEST(BuildUniforms, LightSlots) {
  for (const test::LightSlotCase& row : test::kLightSlotCases) {
    FixedFunctionState state = default_state();
    // The range serves as a tag: it is copied to p0.x, so each filled slot tells which of the
    // sixteen lights went into it.
    for (int i = 0; i < 16; ++i) state.lights[i].range = float(i);
    for (int i : row.enabled) state.light_enabled[i] = true;
    Blocks b;
    build_uniforms(state, b.vertex, b.fragment);
    for (int slot = 0; slot < 8; ++slot) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " of " << testing::PrintToString(row.enabled));
      // A negative entry in the table marks a slot that must stay unwritten; other entries are the
      // index of the light expected there.
      if (row.slots[slot] < 0)
        EXPECT_TRUE(untouched(b.vertex.lights[slot]));
      else
        EXPECT_EQ(b.vertex.lights[slot].p0.x, float(row.slots[slot]));
    }
  }
}

TEST(BuildUniforms, LightingOffLeavesTheLights) {
  FixedFunctionState state = default_state();
  state.render_states[137] = 0;
  // Enabling all lights makes sure that the untouched blocks result from render state 137 being
  // zero and not from a lack of enabled lights, as in DefaultState.
  for (bool& enabled : state.light_enabled) enabled = true;
  Blocks b;
  build_uniforms(state, b.vertex, b.fragment);
  for (const LightU& light : b.vertex.lights) EXPECT_TRUE(untouched(light));
}

}  // namespace
}  // namespace vl::gfx
