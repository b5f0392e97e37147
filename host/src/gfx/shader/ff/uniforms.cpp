// The uniform blocks of a draw. Direct3D gives lights in world space and the generated
// vertex stage lights in view space, so the lights move by the view matrix here.
#include "vl/gfx/uniforms.hpp"

#include "light_slots.hpp"
#include "row_vector.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace vl::gfx {
namespace {

// The kRs values index render_states and kTssConstant indexes one stage's row of stage_states, so
// they must stay below 256 and 33.
constexpr uint32_t kRsFogColor = 34, kRsFogStart = 36, kRsFogEnd = 37, kRsFogDensity = 38,
                   kRsAlphaRef = 24, kRsTextureFactor = 60, kRsLighting = 137, kRsAmbient = 139,
                   kTssConstant = 32;

Float4 color(uint32_t d3dcolor) {
  float c[4];
  color_to_float4(d3dcolor, c);
  return {c[0], c[1], c[2], c[3]};
}

Float4 color(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }

// Reinterprets the bits instead of converting the number: 0x3F800000 gives 1.0, where a cast would
// give 1065353216.
float state_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// The result goes to a separate array because row_times must not write over its input.
Float4 transform(float x, float y, float z, float w, const Matrix& m) {
  const float v[4] = {x, y, z, w};
  float r[4];
  row_times(v, m, r);
  return {r[0], r[1], r[2], r[3]};
}

LightU light_in_view(const D3DLIGHT9& light, const Matrix& view) {
  LightU u;
  u.diffuse = color(light.diffuse);
  u.specular = color(light.specular);
  u.ambient = color(light.ambient);
  const D3DVECTOR& p = light.position;
  // With w = 1 the view matrix's translation row moves the point; the direction below passes w =
  // 0, so only the upper rows act on it.
  u.position = transform(p.x, p.y, p.z, 1.0f, view);
  const D3DVECTOR& d = light.direction;
  u.direction = transform(d.x, d.y, d.z, 0.0f, view);
  Float4& dir = u.direction;
  // The view matrix may scale, so the length is taken after the transform: (0, 0, 2) becomes (0,
  // 0, 1). A zero direction stays zero instead of dividing by 0.
  const float length_squared = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
  if (length_squared > 0.0f) {
    const float length = std::sqrt(length_squared);
    dir.x /= length;
    dir.y /= length;
    dir.z /= length;
  }
  u.p0 = {light.range, light.falloff, light.attenuation0, light.attenuation1};
  // theta and phi span the whole cone, hence the halving: a theta of 1.57 stores cos(0.785), about
  // 0.707.
  u.p1 = {light.attenuation2, std::cos(light.theta / 2.0f), std::cos(light.phi / 2.0f), 0.0f};
  return u;
}

}  // namespace

void build_uniforms(const FixedFunctionState& state, VertexUniforms& vertex, FragmentUniforms& fragment) {
  const uint32_t* rs = state.render_states;
  // Vectors are rows, so the world matrix is the left factor, and wvp extends this product.
  vertex.wv = multiply(state.world, state.view);
  vertex.wvp = multiply(vertex.wv, state.projection);
  std::copy(std::begin(state.texture_transforms), std::end(state.texture_transforms), vertex.tex);
  const D3DVIEWPORT9& vp = state.viewport;
  // A width or height of 0 is raised to 1.
  vertex.viewport = {float(vp.x), float(vp.y), float(std::max(vp.width, 1u)), float(std::max(vp.height, 1u))};
  vertex.depth_range = {vp.min_z, vp.max_z, 0.0f, 0.0f};
  vertex.global_ambient = color(rs[kRsAmbient]);
  const D3DMATERIAL9& material = state.material;
  vertex.mat_diffuse = color(material.diffuse);
  vertex.mat_ambient = color(material.ambient);
  vertex.mat_specular = color(material.specular);
  vertex.mat_emissive = color(material.emissive);
  vertex.mat_power = {material.power, 0.0f, 0.0f, 0.0f};
  if (rs[kRsLighting] != 0) {
    const LightSlots slots = assign_light_slots(state.light_enabled);
    // A slot holds an index into state.lights, negative when empty; empty slots leave their
    // vertex.lights entry untouched, as does disabled lighting.
    for (int i = 0; i < 8; ++i)
      if (slots.light[i] >= 0) vertex.lights[i] = light_in_view(state.lights[slots.light[i]], state.view);
  }

  fragment.texture_factor = color(rs[kRsTextureFactor]);
  fragment.fog_color = color(rs[kRsFogColor]);
  // The alpha reference keeps its low 8 bits as 0-255, unscaled: 0x180 gives 128.
  fragment.fog = {state_float(rs[kRsFogStart]), state_float(rs[kRsFogEnd]), state_float(rs[kRsFogDensity]),
                  float(rs[kRsAlphaRef] & 0xFF)};
  for (int s = 0; s < 8; ++s) fragment.stage_constant[s] = color(state.stage_states[s][kTssConstant]);
}

}  // namespace vl::gfx
