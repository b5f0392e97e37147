// The registered coronas drawn as additive screen-aligned sprites through the game's 2D
// primitive, one batch of guest vertices per texture, and the moving things' drawing
// hook, which draws the searchlights after them.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

// The engine's render states that the drawing changes, and the values it sets.
enum RenderState : uint32_t {
  kTextureRaster = 1,
  kDepthTest = 6,
  kShadeMode = 7,
  kDepthWrite = 8,
  kSourceBlend = 10,
  kDestinationBlend = 11,
  kVertexAlpha = 12,
  kFog = 14,
  kCullMode = 20,
  kAlphaTestFunction = 29,
  kAlphaTestReference = 30,
};
inline constexpr uint32_t kBlendOne = 2, kCullNone = 1, kGreaterEqual = 7;

// A batch's block: kBatchVertices screen vertices of kScreenVertexSize bytes.
inline constexpr uint32_t kBatchVertices = 6'144;
inline constexpr uint32_t kScreenVertexSize = 28;

// Draws the lamp coronas (traffic false) or the distant-traffic coronas (traffic true);
// the number that counted as drawn.
uint32_t render_buffered(X86State& state, bool traffic);

// The mid hook that draws the moving things: the coronas, then the searchlights.
uint32_t p2_moving_things_render(X86State& state, uint32_t address);

}  // namespace vl::host::native::panorama
