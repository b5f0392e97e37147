// The Direct3D 9 fixed-function pipeline state as one plain record, with the Direct3D
// structures it holds in their API layouts, the 4x4 matrix and its product, and the
// D3DCOLOR conversion. The device's state calls write the record verbatim; every draw
// reads it to build its keys and uniform blocks.
#pragma once

#include <cstdint>

namespace vl::gfx {

// Direct3D 9 structures, byte for byte as the guest hands them over.
struct D3DCOLORVALUE {
  float r, g, b, a;
};

struct D3DVECTOR {
  float x, y, z;
};

struct D3DLIGHT9 {
  uint32_t type;  // D3DLIGHTTYPE: 1 point, 2 spot, 3 directional
  D3DCOLORVALUE diffuse, specular, ambient;
  D3DVECTOR position, direction;
  float range, falloff;
  float attenuation0, attenuation1, attenuation2;
  float theta, phi;  // spot cone angles in radians
};

struct D3DMATERIAL9 {
  D3DCOLORVALUE diffuse, ambient, specular, emissive;
  float power;
};

struct D3DVIEWPORT9 {
  uint32_t x, y, width, height;
  float min_z, max_z;
};

struct RECT {
  int32_t left, top, right, bottom;
};

static_assert(sizeof(D3DLIGHT9) == 104);
static_assert(sizeof(D3DMATERIAL9) == 68);
static_assert(sizeof(D3DVIEWPORT9) == 24);
static_assert(sizeof(RECT) == 16);

// Sixteen floats in Direct3D row-major order, m[row][column], for row vectors (p x M).
// Read unchanged as an MSL float4x4 (column by column), M * v equals Direct3D's v x M.
struct Matrix {
  float m[4][4];
};

inline constexpr Matrix kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// The state every draw is built from. A new record holds zero everywhere except: all
// lights directional with diffuse (1, 1, 1, 0) and direction (0, 0, 1), identity
// matrices, and a viewport max_z of 1. It has no padding and is copied as plain bytes.
struct FixedFunctionState {
  uint32_t render_states[256]{};       // by D3DRENDERSTATETYPE; floats as bit patterns
  uint32_t stage_states[8][33]{};      // [stage][D3DTEXTURESTAGESTATETYPE]
  uint32_t sampler_states[16][14]{};   // [sampler][D3DSAMPLERSTATETYPE]
  D3DLIGHT9 lights[16];
  bool light_enabled[16]{};
  D3DMATERIAL9 material{};
  Matrix world = kIdentity;       // D3DTS_WORLD (256)
  Matrix view = kIdentity;        // D3DTS_VIEW (2)
  Matrix projection = kIdentity;  // D3DTS_PROJECTION (3)
  Matrix texture_transforms[8];   // D3DTS_TEXTURE0-7 (16-23)
  D3DVIEWPORT9 viewport{0, 0, 0, 0, 0.0f, 1.0f};
  RECT scissor{};

  FixedFunctionState();
};

static_assert(sizeof(FixedFunctionState) ==
              (256 + 8 * 33 + 16 * 14) * 4 + 16 * 104 + 16 + 68 + 11 * 64 + 24 + 16);

// Replaces the whole record by a new one and stores the Direct3D default states.
void reset_state(FixedFunctionState& state);

// a x b, each element accumulated as fused multiply-adds in k order from 0, so the
// product is the same bits whatever the compiler does with floating point.
Matrix multiply(const Matrix& a, const Matrix& b);

// A D3DCOLOR (A8R8G8B8) as r, g, b, a in 0-1.
void color_to_float4(uint32_t color, float out[4]);

}  // namespace vl::gfx
