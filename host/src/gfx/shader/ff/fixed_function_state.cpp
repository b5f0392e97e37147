// The fixed-function state's initial values and Direct3D defaults, the matrix product and
// the D3DCOLOR conversion.
#include "vl/gfx/fixed_function_state.hpp"

#include "row_vector.hpp"

#include <cmath>

namespace vl::gfx {
namespace {

// Directional, white diffuse, shining along +z; everything else 0.
constexpr D3DLIGHT9 initial_light() {
  D3DLIGHT9 light{};
  light.type = 3;
  light.diffuse = {1, 1, 1, 0};
  light.direction = {0, 0, 1};
  return light;
}

struct Default {
  uint16_t state;
  uint32_t value;
};

// Render states whose Direct3D default is not 0.
constexpr Default kRenderStateDefaults[] = {
    {7, 1},             // ZENABLE: D3DZB_TRUE
    {8, 3},             // FILLMODE: SOLID
    {9, 2},             // SHADEMODE: GOURAUD
    {14, 1},            // ZWRITEENABLE
    {16, 1},            // LASTPIXEL
    {19, 2},            // SRCBLEND: ONE
    {20, 1},            // DESTBLEND: ZERO
    {22, 3},            // CULLMODE: CCW
    {23, 4},            // ZFUNC: LESSEQUAL
    {25, 8},            // ALPHAFUNC: ALWAYS
    {37, 0x3F800000},   // FOGEND: 1.0
    {38, 0x3F800000},   // FOGDENSITY: 1.0
    {53, 1},            // STENCILFAIL: KEEP
    {54, 1},            // STENCILZFAIL: KEEP
    {55, 1},            // STENCILPASS: KEEP
    {56, 8},            // STENCILFUNC: ALWAYS
    {58, 0xFFFFFFFF},   // STENCILMASK
    {59, 0xFFFFFFFF},   // STENCILWRITEMASK
    {60, 0xFFFFFFFF},   // TEXTUREFACTOR
    {136, 1},           // CLIPPING
    {137, 1},           // LIGHTING
    {141, 1},           // COLORVERTEX
    {142, 1},           // LOCALVIEWER
    {145, 1},           // DIFFUSEMATERIALSOURCE: COLOR1
    {146, 2},           // SPECULARMATERIALSOURCE: COLOR2
    {154, 0x3F800000},  // POINTSIZE: 1.0
    {155, 0x3F800000},  // POINTSIZE_MIN: 1.0
    {161, 1},           // MULTISAMPLEANTIALIAS
    {162, 0xFFFFFFFF},  // MULTISAMPLEMASK
    {166, 0x42800000},  // POINTSIZE_MAX: 64.0
    {168, 0xF},         // COLORWRITEENABLE
    {171, 1},           // BLENDOP: ADD
    {190, 0xF},         // COLORWRITEENABLE1
    {191, 0xF},         // COLORWRITEENABLE2
    {192, 0xF},         // COLORWRITEENABLE3
    {193, 0xFFFFFFFF},  // BLENDFACTOR
    {207, 2},           // SRCBLENDALPHA: ONE
    {208, 1},           // DESTBLENDALPHA: ZERO
    {209, 1},           // BLENDOPALPHA: ADD
};

// Texture-stage states whose default is not 0 and the same on every stage (COLOROP,
// ALPHAOP and TEXCOORDINDEX depend on the stage).
constexpr Default kStageStateDefaults[] = {
    {2, 2},   // COLORARG1: TEXTURE
    {3, 1},   // COLORARG2: CURRENT
    {5, 2},   // ALPHAARG1: TEXTURE
    {6, 1},   // ALPHAARG2: CURRENT
    {26, 1},  // COLORARG0: CURRENT
    {27, 1},  // ALPHAARG0: CURRENT
    {28, 1},  // RESULTARG: CURRENT
};

// Sampler states whose default is not 0.
constexpr Default kSamplerStateDefaults[] = {
    {1, 1},   // ADDRESSU: WRAP
    {2, 1},   // ADDRESSV: WRAP
    {3, 1},   // ADDRESSW: WRAP
    {5, 1},   // MAGFILTER: POINT
    {6, 1},   // MINFILTER: POINT
    {10, 1},  // MAXANISOTROPY
};

}  // namespace

FixedFunctionState::FixedFunctionState() {
  for (D3DLIGHT9& light : lights) light = initial_light();
  for (Matrix& matrix : texture_transforms) matrix = kIdentity;
}

void reset_state(FixedFunctionState& state) {
  state = FixedFunctionState{};
  for (const Default& d : kRenderStateDefaults) state.render_states[d.state] = d.value;
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t* stage = state.stage_states[s];
    for (const Default& d : kStageStateDefaults) stage[d.state] = d.value;
    stage[1] = s == 0 ? 4 : 1;  // COLOROP: MODULATE on stage 0, else DISABLE
    stage[4] = s == 0 ? 2 : 1;  // ALPHAOP: SELECTARG1 on stage 0, else DISABLE
    stage[11] = s;              // TEXCOORDINDEX
  }
  for (uint32_t (&sampler)[14] : state.sampler_states)
    for (const Default& d : kSamplerStateDefaults) sampler[d.state] = d.value;
}

// std::fma gives the same bits everywhere; on x86-64 it is a library call unless the
// code is built for FMA, so the product gets a clone for CPUs that have it. Not under
// ThreadSanitizer: the clone's resolver runs while the program is relocated, before the
// sanitizer's runtime is up, and its instrumented code crashes there.
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
void row_times(const float v[4], const Matrix& m, float out[4]) {
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) sum[j] = std::fma(v[k], m.m[k][j], sum[j]);
  for (int j = 0; j < 4; ++j) out[j] = sum[j];
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 4; ++i) row_times(a.m[i], b, r.m[i]);
  return r;
}

void color_to_float4(uint32_t color, float out[4]) {
  out[0] = float((color >> 16) & 0xFF) / 255.0f;
  out[1] = float((color >> 8) & 0xFF) / 255.0f;
  out[2] = float(color & 0xFF) / 255.0f;
  out[3] = float(color >> 24) / 255.0f;
}

}  // namespace vl::gfx
