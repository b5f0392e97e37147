// Draws that copy a texture: a fragment function that only returns one sample of a plain
// texture, through a sampler for which the level of detail does not matter, at an
// interpolated float2 input, into a colour target without blending, depth or stencil.
// Their triangles are shaded row by row, each pixel exactly as the fragment function
// shades it (the same coverage, the same interpolated coordinate, the same filter
// arithmetic, the same rounding into the target), without a call for every quad. The
// renderer's scaled copies, the present among them, are such draws.
#pragma once

#include "msl/vl_msl_abi.h"

#include <cstdint>
#include <optional>

namespace vl::gfx::soft {

struct DrawState;
struct PixelRect;
struct Primitive;
struct RenderTargets;

struct CopyDraw {
  const uint8_t* texels;  // level 0 of the plain texture, BGRA8
  uint32_t pitch;
  int32_t width, height;
  uint32_t plain;                          // the sampler's VL_MSL_PLAIN_* bits
  uint32_t u_plane, v_plane;               // of the coordinate, among a primitive's planes
  bool u_perspective, v_perspective;
  uint32_t written_bits;                   // of each pixel, by the write mask
  bool fused;  // the fragment function was compiled with fast math
};

// The copy a draw amounts to, or none when it is not such a draw.
std::optional<CopyDraw> find_copy_draw(const DrawState& draw, const RenderTargets& targets);

// Shades the pixels of a triangle of a copy draw inside `area`.
void shade_copy(const CopyDraw& copy, const Primitive& triangle, const PixelRect& area, const RenderTargets& targets);

}  // namespace vl::gfx::soft
