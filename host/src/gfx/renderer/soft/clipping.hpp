// Clipping in clip space, against the planes that bound what the rasteriser draws: the
// depth range 0 <= z <= w, and a guard band of window coordinates far outside any target
// (which also keeps w above 0), so that what is left can be snapped to fixed point. A
// vertex is its clip-space position followed by the values interpolated with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::gfx::soft {

struct DrawState;

// Window coordinates stay within +-kGuardBand pixels.
constexpr float kGuardBand = 524288.0f;

class ClipVolume {
 public:
  explicit ClipVolume(const DrawState& draw);

  // Bit i is set when the vertex is outside plane i.
  uint32_t outcode(const float* vertex) const;

  // Clips a convex polygon of count vertices, each `stride` floats, into out (room for 9
  // vertices); new vertices are made in scratch (room for 12). Returns how many vertices
  // are left: 0, or at least 3.
  size_t clip_polygon(const float* const* in, size_t count, size_t stride, float* scratch, const float** out) const;
  // Clips a segment in place: its ends may come to point into scratch (room for 2).
  // False when nothing of it is left.
  bool clip_segment(const float** a, const float** b, size_t stride, float* scratch) const;

 private:
  float distance(int plane, const float* v) const {
    const std::array<float, 4>& p = planes_[plane];
    return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3];
  }

  std::array<std::array<float, 4>, 6> planes_;
};

}  // namespace vl::gfx::soft
