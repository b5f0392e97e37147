// Primitive setup: vertices in window coordinates become the primitives the rasteriser
// covers, by Metal's rules: coverage of pixel centres with the top-left rule, facing by
// the signed area in window coordinates (y down), culling, lines for triangles drawn in
// the lines fill mode, one-pixel lines and points, and the depth bias.
#pragma once

#include "pixel_loops.hpp"
#include "primitives.hpp"

#include <cstddef>
#include <cstdint>

namespace vl::gfx::soft {

// A vertex after the viewport transform: window x, y and depth, 1 / w, and the values of
// the stage_in layout's interpolated components.
struct WindowVertex {
  float x, y, z, q;
  const float* values;
};

// A vertex as triangle setup takes it, made once for each vertex a job shades: its window
// position, the position snapped to subpixels, and the values its planes are made from.
struct SetupVertex {
  WindowVertex window;
  bool finite;     // x, y and z are finite; only then is the position snapped
  int64_t sx, sy;  // x and y in subpixels
  // Window depth, 1 / w, then each interpolated component (times 1 / w where it is
  // perspective-correct): plane_count(layout) values.
  const float* plane_values;
};

// How many planes a primitive of the layout has.
inline size_t plane_count(const StageInLayout& layout) { return 2 + layout.interpolated.size(); }

// Makes v from the clip-space vertex (its position, then the interpolated values), writing
// its plane values to plane_values.
void make_setup_vertex(const DrawState& draw, const float* clip, float* plane_values, SetupVertex& v);

// Where the flat members of a primitive come from: an offset into the batch's outputs.
constexpr uint64_t kNoProvoking = ~uint64_t(0);

class PrimitiveSetup {
 public:
  PrimitiveSetup(const DrawState& draw, GeometryBatch& batch);

  // A triangle, or what clipping left of it: a convex polygon in order.
  void polygon(const SetupVertex* const* vertices, size_t count, uint64_t provoking);
  // The bias and facing of a line come from the triangle it is an edge of.
  void line(const WindowVertex& a, const WindowVertex& b, uint64_t provoking, float slope = 0,
            bool front_facing = true);
  void point(const WindowVertex& v, uint64_t provoking);

 private:
  // area is twice the triangle's signed area in subpixels, not 0.
  VL_PIXEL_LOOP void triangle(const SetupVertex* const* v, int64_t area, bool front_facing, uint64_t provoking);
  // The lines of a polygon drawn in the lines fill mode.
  void edges(const SetupVertex* const* v, size_t count, bool front_facing, uint64_t provoking);
  // Appends the planes of depth, 1 / w and every component of a line or point, for values
  // that move by value(1) - value(0) over (d1x, d1y) and value(2) - value(0) over (d2x, d2y).
  VL_PIXEL_LOOP void add_planes(const WindowVertex* const* v, size_t count, float d1x, float d1y, float d2x, float d2y);
  Primitive& add(Primitive::Kind kind, bool front_facing, const PixelRect& bounds, float origin_x, float origin_y,
                 uint64_t provoking);
  float depth_offset(float max_depth, float slope) const;

  const DrawState& draw_;
  GeometryBatch& batch_;
  const StageInLayout& layout_;
};

}  // namespace vl::gfx::soft
