// Rasterisation and fragment processing of one tile of a pass: the primitives that touch
// the tile are covered in draw order, pixel centres by pixel centre, and every 2 x 2 quad
// with a covered pixel runs through the depth and stencil tests, the fragment function
// (perspective-correct stage_in, derivatives across the quad, discard) and blending. Only
// the tile's own pixels are written, so tiles can be shaded at once on many threads, and
// each pixel sees its primitives in the same order whatever the number of threads.
#pragma once

#include "bgra_pixels.hpp"
#include "output_merger.hpp"
#include "primitives.hpp"
#include "quad_shader.hpp"

#include <cstdint>
#include <vector>

namespace vl::gfx::soft {

// Tiles are squares of this many pixels, from the target's top-left corner.
constexpr int32_t kTileSize = 64;

// Each thread has one; they are kept apart in memory, so that threads never share a cache
// line of what they write for every quad.
class alignas(64) TileShader {
 public:
  explicit TileShader(const RenderTargets& targets) : targets_(targets) {}

  void run(const PixelRect& tile, const std::vector<const Primitive*>& primitives);

 private:
  void triangle(const Primitive& p, const PixelRect& area);
  void line(const Primitive& p, const PixelRect& area);
  // The quad whose top-left pixel is (x, y), both even; bit i of covered is lane i (left
  // to right, top to bottom).
  void quad(const Primitive& p, int32_t x, int32_t y, uint32_t covered);
  // The lanes of `covered` whose depth passes the test against the stored depths.
  uint32_t depth_test(int32_t x, int32_t y, uint32_t covered, const Vec4& depth) const;
  void interpolate(const Primitive& p, int32_t x, int32_t y, const Vec4& depth);
  void prepare(const DrawState& draw);

  const RenderTargets& targets_;
  const DrawState* draw_ = nullptr;
  // Of the draw being shaded.
  BlendState blend_;
  const gpu::StencilDescriptor* stencil_[2] = {};  // back and front faces; null: no test
  bool stencil_failures_write_[2] = {};            // a failed fragment changes the stencil
  bool depth_write_ = false;
  bool fragment_reads_builtins_ = false;
  // The stage_in member that holds the fragment's position; negative without one.
  int64_t position_member_ = -1;
  size_t stage_in_stride_ = 0;
  std::vector<std::byte> stage_in_;  // one per lane
  QuadLaneInputs lanes_{};
  QuadShader shader_;
  float colour_[4][4] = {};
};

}  // namespace vl::gfx::soft
