#include "primitive_setup.hpp"

#include <algorithm>
#include <cmath>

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

int32_t floor_to_int(float v) { return int32_t(std::floor(v)); }

}  // namespace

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

void PrimitiveSetup::polygon(const WindowVertex* v, size_t count, uint64_t provoking) {
  Snapped s[9];
  for (size_t i = 0; i < count; ++i) {
    if (!finite(v[i])) return;
    s[i] = {std::llrint(double(v[i].x) * kSubpixels), std::llrint(double(v[i].y) * kSubpixels)};
  }
  // Twice the signed area, positive for a polygon that turns clockwise on the screen.
  int64_t area = 0;
  for (size_t i = 1; i + 1 < count; ++i)
    area += (s[i].x - s[0].x) * (s[i + 1].y - s[0].y) - (s[i + 1].x - s[0].x) * (s[i].y - s[0].y);
  if (area == 0) return;
  const bool front = (area > 0) == (draw_.raster.front_facing == gpu::Winding::clockwise);
  const gpu::CullMode cull = draw_.raster.cull;
  if ((cull == gpu::CullMode::front && front) || (cull == gpu::CullMode::back && !front)) return;

  if (draw_.raster.fill == gpu::TriangleFillMode::lines) {
    // The edges take the slope of the polygon's plane, from its first three vertices.
    const float d1x = v[1].x - v[0].x, d1y = v[1].y - v[0].y, d2x = v[2].x - v[0].x, d2y = v[2].y - v[0].y;
    const float det = d1x * d2y - d2x * d1y;
    const float dz1 = v[1].z - v[0].z, dz2 = v[2].z - v[0].z;
    const float slope = det == 0 ? 0
                                 : std::max(std::fabs((dz1 * d2y - dz2 * d1y) / det),
                                            std::fabs((d1x * dz2 - d2x * dz1) / det));
    for (size_t i = 0; i < count; ++i) line(v[i], v[(i + 1) % count], provoking, slope, front);
    return;
  }
  for (size_t i = 1; i + 1 < count; ++i) {
    const WindowVertex* t[3] = {&v[0], &v[i], &v[i + 1]};
    const Snapped ts[3] = {s[0], s[i], s[i + 1]};
    triangle(t, ts, front, provoking);
  }
}

void PrimitiveSetup::triangle(const WindowVertex* v[3], const Snapped s[3], bool front_facing, uint64_t provoking) {
  int64_t area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
  if (area == 0) return;
  const WindowVertex* w[3] = {v[0], v[1], v[2]};
  Snapped p[3] = {s[0], s[1], s[2]};
  if (area < 0) {  // so that the edge functions are positive inside
    std::swap(w[1], w[2]);
    std::swap(p[1], p[2]);
  }
  const int64_t min_x = std::min({p[0].x, p[1].x, p[2].x}), max_x = std::max({p[0].x, p[1].x, p[2].x});
  const int64_t min_y = std::min({p[0].y, p[1].y, p[2].y}), max_y = std::max({p[0].y, p[1].y, p[2].y});
  const PixelRect bounds = PixelRect{first_centre(min_x), first_centre(min_y), last_centre(max_x) + 1,
                                     last_centre(max_y) + 1}
                               .intersect(draw_.region);
  if (bounds.empty()) return;

  const float x0 = float(p[0].x) / kSubpixels, y0 = float(p[0].y) / kSubpixels;
  Primitive& t = add(Primitive::Kind::triangle, front_facing, bounds, x0, y0, provoking);
  for (int e = 0; e < 3; ++e) {
    const Snapped& from = p[e];
    const Snapped& to = p[(e + 1) % 3];
    const int64_t a = from.y - to.y, b = to.x - from.x;
    // Pixels on a top edge (horizontal, inside below) or a left edge are covered.
    const bool top_left = a > 0 || (a == 0 && b > 0);
    t.edge_a[e] = a;
    t.edge_b[e] = b;
    t.edge_c[e] = -(a * from.x + b * from.y) - (top_left ? 0 : 1);
  }
  const float d1x = float(p[1].x - p[0].x) / kSubpixels, d1y = float(p[1].y - p[0].y) / kSubpixels;
  const float d2x = float(p[2].x - p[0].x) / kSubpixels, d2y = float(p[2].y - p[0].y) / kSubpixels;
  const size_t depth_plane = batch_.planes.size();
  add_planes(w, 3, d1x, d1y, d2x, d2y);
  const Plane& z = batch_.planes[depth_plane];
  const float max_depth = std::max({std::fabs(w[0]->z), std::fabs(w[1]->z), std::fabs(w[2]->z)});
  t.depth_offset = depth_offset(max_depth, std::max(std::fabs(z.dx), std::fabs(z.dy)));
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
  l.x_major = x_major;
  l.first = first;
  l.last = last;
  l.line_from = from;
  l.line_at = at;
  l.line_slope = step;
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
