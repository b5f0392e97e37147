// The per-draw constant blocks of the generated shaders, byte for byte the MSL structs
// VSU (vertex function) and FSU (fragment function), filled from the device state.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"

#include <cstddef>

namespace vl::gfx {

struct alignas(16) Float4 {
  float x, y, z, w;
};

// One light in view space (MSL LightU).
struct LightU {
  Float4 diffuse, specular, ambient;
  Float4 position;   // (position, 1) x view
  Float4 direction;  // (direction, 0) x view, x, y, z normalised
  Float4 p0;         // (range, falloff, attenuation0, attenuation1)
  Float4 p1;         // (attenuation2, cos(theta / 2), cos(phi / 2), 0)
};

// MSL VSU. The matrices are Direct3D's, stored unchanged (row-major, row vectors).
struct VertexUniforms {
  Matrix wvp;  // world x view x projection
  Matrix wv;   // world x view
  Matrix tex[8];
  Float4 viewport;     // x, y, width, height (width and height at least 1)
  Float4 depth_range;  // min_z, max_z, 2D x offset (set by the draw), 0
  Float4 global_ambient;
  Float4 mat_diffuse, mat_ambient, mat_specular, mat_emissive;
  Float4 mat_power;  // (power, 0, 0, 0)
  LightU lights[8];
};

// MSL FSU.
struct FragmentUniforms {
  Float4 texture_factor;
  Float4 fog_color;
  Float4 fog;  // fog start, fog end, fog density, alpha reference 0-255
  Float4 stage_constant[8];
};

static_assert(sizeof(LightU) == 112 && offsetof(VertexUniforms, viewport) == 640 &&
              offsetof(VertexUniforms, lights) == 768 && sizeof(VertexUniforms) == 1664);
static_assert(offsetof(FragmentUniforms, stage_constant) == 48 && sizeof(FragmentUniforms) == 176);

// Fills both blocks from the state, except the depth_range's 2D offset (set to 0 for the
// draw to overwrite) and the light slots that no enabled light fills, which keep their
// contents; with lighting off no light slot is written. Allocates nothing.
void build_uniforms(const FixedFunctionState& state, VertexUniforms& vertex, FragmentUniforms& fragment);

}  // namespace vl::gfx
