// Primitives set up for rasterisation: which pixels each covers, and how the depth, 1 / w
// and the fragment function's inputs vary across it.
#pragma once

#include "draw_state.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::gfx::soft {

// Window coordinates are snapped to 1/256 pixel for coverage.
constexpr int kSubpixelBits = 8;
constexpr int64_t kSubpixels = int64_t(1) << kSubpixelBits;

// A value across a primitive at the pixel centre (px, py):
// at + dx * (px - origin x) + dy * (py - origin y).
struct Plane {
  float at, dx, dy;
};

// Triangles: a pixel centre (X, Y), in subpixels, is covered when every
// a * X + b * Y + c >= 0 (the top-left rule is in c).
struct EdgeFunctions {
  int64_t a[3], b[3], c[3];
};

// Lines: one pixel per column (x_major) or row, for the columns or rows first to last;
// the other coordinate is floor(at + slope * (centre - from)).
struct LinePixels {
  bool x_major;
  int32_t first, last;
  float from, at, slope;
};

// Primitive setup writes what each kind reads, so a primitive is not zeroed when it is
// added to a batch. Its members leave no padding and it takes two whole cache lines.
struct alignas(64) Primitive {
  enum class Kind : uint8_t { triangle, line, point };

  Primitive() {}

  Kind kind;
  bool front_facing;
  float depth_offset;  // the depth bias
  const DrawState* draw;
  PixelRect bounds;  // inside the draw's region
  float origin_x, origin_y;
  // Planes of the window depth, of 1 / w and of each interpolated component (times 1 / w
  // where it is perspective-correct), in the layout's order; while set up, an offset into
  // the batch.
  union {
    const Plane* planes;
    uint64_t plane_offset;
  };
  // The provoking vertex's output, for the flat members; null when there are none. While
  // set up, an offset into the batch.
  union {
    const std::byte* provoking;
    uint64_t provoking_offset;
  };
  union {
    EdgeFunctions edges;  // triangles
    LinePixels pixels;    // lines
  };
};
static_assert(sizeof(Primitive) == 128);

// What one geometry job makes: its primitives in draw order, and what they point into.
struct GeometryBatch {
  std::vector<Primitive> primitives;
  std::vector<Plane> planes;
  std::vector<std::byte> outputs;

  void clear() {
    primitives.clear();
    planes.clear();
    outputs.clear();
  }
  // Turns the offsets of the primitives into pointers, once the batch is complete.
  void seal() {
    for (Primitive& p : primitives) {
      const uint64_t plane_offset = p.plane_offset, provoking_offset = p.provoking_offset;
      p.planes = planes.data() + plane_offset;
      p.provoking = provoking_offset == ~uint64_t(0) ? nullptr : outputs.data() + provoking_offset;
    }
  }
};

}  // namespace vl::gfx::soft
