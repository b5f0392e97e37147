#include "clipping.hpp"

#include "draw_state.hpp"

#include <algorithm>

namespace vl::gfx::soft {
namespace {

// The point where the edge from `inside` to `outside` meets the plane. Always made from the
// inside end, so that two triangles sharing the edge make the same point.
void intersect(const float* inside, float d_inside, const float* outside, float d_outside, size_t stride, float* out) {
  const float t = d_inside / (d_inside - d_outside);
  for (size_t i = 0; i < stride; ++i) out[i] = inside[i] + t * (outside[i] - inside[i]);
}

}  // namespace

// A window coordinate u = offset + scale * c / w stays within [-G, G] when
// scale * c + (offset + G) * w >= 0 and -scale * c + (G - offset) * w >= 0.
ClipVolume::ClipVolume(const DrawState& d)
    : planes_{{{0, 0, 1, 0},
               {0, 0, -1, 1},
               {d.scale_x, 0, 0, d.offset_x + kGuardBand},
               {-d.scale_x, 0, 0, kGuardBand - d.offset_x},
               {0, d.scale_y, 0, d.offset_y + kGuardBand},
               {0, -d.scale_y, 0, kGuardBand - d.offset_y}}} {}

uint32_t ClipVolume::outcode(const float* v) const {
  uint32_t code = 0;
  for (int p = 0; p < 6; ++p)
    if (!(distance(p, v) >= 0)) code |= 1u << p;  // NaN is outside
  return code;
}

size_t ClipVolume::clip_polygon(const float* const* in, size_t count, size_t stride, float* scratch,
                                const float** out) const {
  const float* a[9];
  const float* b[9];
  const float** from = a;
  const float** to = b;
  for (size_t i = 0; i < count; ++i) from[i] = in[i];
  size_t made = 0;
  for (int p = 0; p < 6 && count >= 3; ++p) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      const float* v = from[i];
      const float* next = from[(i + 1) % count];
      const float dv = distance(p, v), dn = distance(p, next);
      const bool v_in = dv >= 0, n_in = dn >= 0;
      if (v_in) to[kept++] = v;
      if (v_in != n_in && made < 12 && kept < 9) {
        float* point = scratch + made++ * stride;
        if (v_in)
          intersect(v, dv, next, dn, stride, point);
        else
          intersect(next, dn, v, dv, stride, point);
        to[kept++] = point;
      }
    }
    count = kept;
    std::swap(from, to);
  }
  if (count < 3) return 0;
  for (size_t i = 0; i < count; ++i) out[i] = from[i];
  return count;
}

bool ClipVolume::clip_segment(const float** a, const float** b, size_t stride, float* scratch) const {
  float t0 = 0, t1 = 1;
  for (int p = 0; p < 6; ++p) {
    const float da = distance(p, *a), db = distance(p, *b);
    if (da >= 0 && db >= 0) continue;
    if (!(da >= 0) && !(db >= 0)) return false;
    const float t = da / (da - db);
    if (da < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 >= t1) return false;
  const float* from = *a;
  const float* to = *b;
  if (t0 > 0) {
    for (size_t i = 0; i < stride; ++i) scratch[i] = from[i] + t0 * (to[i] - from[i]);
    *a = scratch;
  }
  if (t1 < 1) {
    float* end = scratch + stride;
    for (size_t i = 0; i < stride; ++i) end[i] = from[i] + t1 * (to[i] - from[i]);
    *b = end;
  }
  return true;
}

}  // namespace vl::gfx::soft
