#include "primitive_setup.hpp"

#include "bgra_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vl::gfx::soft {
namespace {

// The pixels x whose centre x + 0.5 lies in [low, high], both in subpixels.
int32_t first_centre(int64_t low) {
  const int64_t shifted = low - kSubpixels / 2;
  return int32_t(shifted >= 0 ? (shifted + kSubpixels - 1) / kSubpixels : -((-shifted) / kSubpixels));
}
int32_t last_centre(int64_t high) {
  const int64_t shifted = high - kSubpixels / 2;
  return int32_t(shifted >= 0 ? shifted / kSubpixels : -((-shifted + kSubpixels - 1) / kSubpixels));
}

bool finite(const WindowVertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// True when a triangle whose bounds are a few pixels covers none of their centres, so that
// it is dropped before its planes are made. The edge functions are those the rasteriser
// steps, so the answer is exact.
bool misses_every_centre(const PixelRect& bounds, const EdgeFunctions& edges) {
  const int64_t *a = edges.a, *b = edges.b, *c = edges.c;
  if (bounds.x1 - bounds.x0 > 2 || bounds.y1 - bounds.y0 > 2) return false;
  for (int32_t y = bounds.y0; y < bounds.y1; ++y) {
    const int64_t cy = int64_t(y) * kSubpixels + kSubpixels / 2;
    for (int32_t x = bounds.x0; x < bounds.x1; ++x) {
      const int64_t cx = int64_t(x) * kSubpixels + kSubpixels / 2;
      if (a[0] * cx + b[0] * cy + c[0] >= 0 && a[1] * cx + b[1] * cy + c[1] >= 0 && a[2] * cx + b[2] * cy + c[2] >= 0)
        return false;
    }
  }
  return true;
}

// A triangle's corners 1 and 2 from corner 0, in pixels, and the inverse of the
// determinant that makes its planes' slopes.
struct PlaneDeltas {
  float d1x, d1y, d2x, d2y, inverse;
};
PlaneDeltas plane_deltas(float d1x, float d1y, float d2x, float d2y) {
  return {d1x, d1y, d2x, d2y, 1.0f / (d1x * d2y - d2x * d1y)};
}

// The slopes of the plane through the values f0, f1 and f2 at the corners: for one value,
// or for four at once with the same operations in each lane.
template <class T>
void plane_slopes(T f0, T f1, T f2, const PlaneDeltas& d, T& dx, T& dy) {
  const T df1 = f1 - f0, df2 = f2 - f0;
  dx = (df1 * d.d2y - df2 * d.d1y) * d.inverse;
  dy = (d.d1x * df2 - d.d2x * df1) * d.inverse;
}

Vec4 load4(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends the count planes of a triangle from the plane values of its corners.
void append_triangle_planes(const float* f0, const float* f1, const float* f2, size_t count, const PlaneDeltas& d,
                            std::vector<Plane>& out) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const Vec4 at = load4(f0 + i);
    Vec4 dx, dy;
    plane_slopes(at, load4(f1 + i), load4(f2 + i), d, dx, dy);
    for (int k = 0; k < 4; ++k) out.push_back({at[k], dx[k], dy[k]});
  }
  for (; i < count; ++i) {
    Plane& plane = out.emplace_back();
    plane.at = f0[i];
    plane_slopes(f0[i], f1[i], f2[i], d, plane.dx, plane.dy);
  }
}

int32_t floor_to_int(float v) { return int32_t(std::floor(v)); }

}  // namespace

void make_setup_vertex(const DrawState& d, const float* clip, float* plane_values, SetupVertex& v) {
  const float q = 1.0f / clip[3];
  v.window = {d.offset_x + d.scale_x * clip[0] * q, d.offset_y + d.scale_y * clip[1] * q,
              d.offset_z + d.scale_z * clip[2] * q, q, clip + 4};
  v.finite = finite(v.window);
  v.sx = v.finite ? std::llrint(double(v.window.x) * kSubpixels) : 0;
  v.sy = v.finite ? std::llrint(double(v.window.y) * kSubpixels) : 0;
  plane_values[0] = v.window.z;
  plane_values[1] = q;
  const std::vector<StageInLayout::Interpolated>& components = d.pipeline->stage_in_layout().interpolated;
  for (size_t i = 0; i < components.size(); ++i)
    plane_values[2 + i] = components[i].perspective ? v.window.values[i] * q : v.window.values[i];
  v.plane_values = plane_values;
}

PrimitiveSetup::PrimitiveSetup(const DrawState& draw, GeometryBatch& batch)
    : draw_(draw), batch_(batch), layout_(draw.pipeline->stage_in_layout()) {}

// Metal's rule for a Depth32Float target: the bias counts in units of the smallest step of
// a float at the primitive's largest depth, the slope scale multiplies its steepest depth
// slope, and a clamp other than 0 bounds the sum.
float PrimitiveSetup::depth_offset(float max_depth, float slope) const {
  const RasterState& r = draw_.raster;
  if (r.depth_bias == 0 && r.slope_scale == 0) return 0;
  const int exponent = max_depth > 0 ? std::ilogb(max_depth) : -126;
  float bias = r.depth_bias * std::ldexp(1.0f, exponent - 23) + r.slope_scale * slope;
  if (r.bias_clamp > 0) bias = std::min(bias, r.bias_clamp);
  if (r.bias_clamp < 0) bias = std::max(bias, r.bias_clamp);
  return std::isfinite(bias) ? bias : 0;
}

Primitive& PrimitiveSetup::add(Primitive::Kind kind, bool front_facing, const PixelRect& bounds, float origin_x,
                               float origin_y, uint64_t provoking) {
  Primitive& p = batch_.primitives.emplace_back();
  p.kind = kind;
  p.front_facing = front_facing;
  p.draw = &draw_;
  p.bounds = bounds;
  p.origin_x = origin_x;
  p.origin_y = origin_y;
  p.plane_offset = batch_.planes.size();
  p.provoking_offset = provoking;
  p.depth_offset = 0;
  return p;
}

void PrimitiveSetup::add_planes(const WindowVertex* const* v, size_t count, float d1x, float d1y, float d2x,
                                float d2y) {
  const float inverse = 1.0f / (d1x * d2y - d2x * d1y);
  auto plane = [&](float f0, float f1, float f2) {
    const float df1 = count > 1 ? f1 - f0 : 0, df2 = count > 2 ? f2 - f0 : 0;
    batch_.planes.push_back({f0, (df1 * d2y - df2 * d1y) * inverse, (d1x * df2 - d2x * df1) * inverse});
  };
  const WindowVertex& a = *v[0];
  const WindowVertex& b = count > 1 ? *v[1] : a;
  const WindowVertex& c = count > 2 ? *v[2] : a;
  plane(a.z, b.z, c.z);
  plane(a.q, b.q, c.q);
  for (size_t i = 0; i < layout_.interpolated.size(); ++i) {
    if (layout_.interpolated[i].perspective)
      plane(a.values[i] * a.q, b.values[i] * b.q, c.values[i] * c.q);
    else
      plane(a.values[i], b.values[i], c.values[i]);
  }
}

void PrimitiveSetup::polygon(const SetupVertex* const* v, size_t count, uint64_t provoking) {
  for (size_t i = 0; i < count; ++i)
    if (!v[i]->finite) return;
  // Twice the signed area of each triangle of the fan and of the whole, positive for a
  // polygon that turns clockwise on the screen.
  int64_t fan[7];
  int64_t area = 0;
  for (size_t i = 1; i + 1 < count; ++i) {
    const SetupVertex &o = *v[0], &b = *v[i], &c = *v[i + 1];
    fan[i - 1] = (b.sx - o.sx) * (c.sy - o.sy) - (c.sx - o.sx) * (b.sy - o.sy);
    area += fan[i - 1];
  }
  if (area == 0) return;
  const bool front = (area > 0) == (draw_.raster.front_facing == gpu::Winding::clockwise);
  const gpu::CullMode cull = draw_.raster.cull;
  if ((cull == gpu::CullMode::front && front) || (cull == gpu::CullMode::back && !front)) return;

  if (draw_.raster.fill == gpu::TriangleFillMode::lines) return edges(v, count, front, provoking);
  for (size_t i = 1; i + 1 < count; ++i) {
    if (fan[i - 1] == 0) continue;
    const SetupVertex* t[3] = {v[0], v[i], v[i + 1]};
    triangle(t, fan[i - 1], front, provoking);
  }
}

// The edges take the slope of the polygon's plane, from its first three vertices.
void PrimitiveSetup::edges(const SetupVertex* const* v, size_t count, bool front_facing, uint64_t provoking) {
  const WindowVertex &a = v[0]->window, &b = v[1]->window, &c = v[2]->window;
  const float d1x = b.x - a.x, d1y = b.y - a.y, d2x = c.x - a.x, d2y = c.y - a.y;
  const float det = d1x * d2y - d2x * d1y;
  const float dz1 = b.z - a.z, dz2 = c.z - a.z;
  const float slope = det == 0 ? 0
                               : std::max(std::fabs((dz1 * d2y - dz2 * d1y) / det),
                                          std::fabs((d1x * dz2 - d2x * dz1) / det));
  for (size_t i = 0; i < count; ++i) line(v[i]->window, v[(i + 1) % count]->window, provoking, slope, front_facing);
}

void PrimitiveSetup::triangle(const SetupVertex* const* v, int64_t area, bool front_facing, uint64_t provoking) {
  // Wound so that the edge functions are positive inside.
  const SetupVertex* w[3] = {v[0], area < 0 ? v[2] : v[1], area < 0 ? v[1] : v[2]};
  const int64_t min_x = std::min({w[0]->sx, w[1]->sx, w[2]->sx}), max_x = std::max({w[0]->sx, w[1]->sx, w[2]->sx});
  const int64_t min_y = std::min({w[0]->sy, w[1]->sy, w[2]->sy}), max_y = std::max({w[0]->sy, w[1]->sy, w[2]->sy});
  const PixelRect bounds = PixelRect{first_centre(min_x), first_centre(min_y), last_centre(max_x) + 1,
                                     last_centre(max_y) + 1}
                               .intersect(draw_.region);
  if (bounds.empty()) return;

  EdgeFunctions edges;
  for (int e = 0; e < 3; ++e) {
    const SetupVertex& from = *w[e];
    const SetupVertex& to = *w[(e + 1) % 3];
    const int64_t a = from.sy - to.sy, b = to.sx - from.sx;
    // Pixels on a top edge (horizontal, inside below) or a left edge are covered.
    const bool top_left = a > 0 || (a == 0 && b > 0);
    edges.a[e] = a;
    edges.b[e] = b;
    edges.c[e] = -(a * from.sx + b * from.sy) - (top_left ? 0 : 1);
  }
  if (misses_every_centre(bounds, edges)) return;

  const float x0 = float(w[0]->sx) / kSubpixels, y0 = float(w[0]->sy) / kSubpixels;
  Primitive& t = add(Primitive::Kind::triangle, front_facing, bounds, x0, y0, provoking);
  t.edges = edges;
  const PlaneDeltas d = plane_deltas(float(w[1]->sx - w[0]->sx) / kSubpixels, float(w[1]->sy - w[0]->sy) / kSubpixels,
                                     float(w[2]->sx - w[0]->sx) / kSubpixels, float(w[2]->sy - w[0]->sy) / kSubpixels);
  append_triangle_planes(w[0]->plane_values, w[1]->plane_values, w[2]->plane_values, plane_count(layout_), d,
                         batch_.planes);
  const Plane& depth = batch_.planes[t.plane_offset];
  const float max_depth = std::max({std::fabs(w[0]->window.z), std::fabs(w[1]->window.z), std::fabs(w[2]->window.z)});
  t.depth_offset = depth_offset(max_depth, std::max(std::fabs(depth.dx), std::fabs(depth.dy)));
}

// A pixel of each column the line crosses (x_major) or of each row, the column or row of
// its start included and that of its end left out, so that the lines of a strip meet
// without drawing a pixel twice.
void PrimitiveSetup::line(const WindowVertex& a, const WindowVertex& b, uint64_t provoking, float slope,
                          bool front_facing) {
  if (!finite(a) || !finite(b)) return;
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (dx == 0 && dy == 0) return;
  const bool x_major = std::fabs(dx) >= std::fabs(dy);
  const float from = x_major ? a.x : a.y, to = x_major ? b.x : b.y;
  const float at = x_major ? a.y : a.x;
  const float step = x_major ? dy / dx : dx / dy;
  const int32_t first = from < to ? int32_t(std::ceil(from - 0.5f)) : floor_to_int(to - 0.5f) + 1;
  const int32_t last = from < to ? int32_t(std::ceil(to - 0.5f)) - 1 : floor_to_int(from - 0.5f);
  if (first > last) return;
  const int32_t across_first = floor_to_int(at + step * (float(first) + 0.5f - from));
  const int32_t across_last = floor_to_int(at + step * (float(last) + 0.5f - from));
  const int32_t low = std::min(across_first, across_last), high = std::max(across_first, across_last) + 1;
  const PixelRect span = x_major ? PixelRect{first, low, last + 1, high} : PixelRect{low, first, high, last + 1};
  const PixelRect bounds = span.intersect(draw_.region);
  if (bounds.empty()) return;

  Primitive& l = add(Primitive::Kind::line, front_facing, bounds, a.x, a.y, provoking);
  l.pixels = {x_major, first, last, from, at, step};
  const WindowVertex* ends[2] = {&a, &b};
  add_planes(ends, 2, dx, dy, -dy, dx);
  l.depth_offset = depth_offset(std::max(std::fabs(a.z), std::fabs(b.z)), slope);
}

// The pixel whose centre lies in the pixel-sized square around the point, its left and top
// edges included.
void PrimitiveSetup::point(const WindowVertex& v, uint64_t provoking) {
  if (!finite(v)) return;
  const int32_t x = int32_t(std::ceil(v.x - 1.0f)), y = int32_t(std::ceil(v.y - 1.0f));
  const PixelRect bounds = PixelRect{x, y, x + 1, y + 1}.intersect(draw_.region);
  if (bounds.empty()) return;
  Primitive& p = add(Primitive::Kind::point, true, bounds, v.x, v.y, provoking);
  const WindowVertex* one[1] = {&v};
  add_planes(one, 1, 1, 0, 0, 1);
  p.depth_offset = depth_offset(std::fabs(v.z), 0);
}

}  // namespace vl::gfx::soft
