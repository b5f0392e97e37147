// The water-block scan under the camera's view polygon, in place of the game's, which
// misses blocks at the sides of a widened view: every block that the convex hull of the
// polygon touches is handed to the game's callback. Input it cannot handle goes to the
// game's own routine unchanged.
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_water.hpp"

#include <algorithm>
#include <cmath>

namespace vl::host::native {
namespace {

constexpr uint32_t kPolygonPoints = 5;

// Twice the signed area of a, b, p: positive when p is left of a -> b.
double cross(const WaterPoint& a, const WaterPoint& b, const WaterPoint& p) {
  return std::fma(b.x - a.x, p.y - a.y, -((p.x - a.x) * (b.y - a.y)));
}

// Whether block (x, y) lies at least partly inside the hull: for every edge, the block's
// corner furthest to the inside is not outside.
bool block_touches(std::span<const WaterPoint> hull, int32_t x, int32_t y) {
  for (size_t i = 0; i < hull.size(); ++i) {
    const WaterPoint& p = hull[i];
    const WaterPoint& q = hull[(i + 1) % hull.size()];
    const double cx = double(float(q.y < p.y ? x + 1 : x));
    const double cy = double(float(q.x > p.x ? y + 1 : y));
    if ((q.x - p.x) * (cy - p.y) - (cx - p.x) * (q.y - p.y) < -0.000001) return false;
  }
  return true;
}

}  // namespace

size_t water_hull(std::span<const WaterPoint, 5> points, std::span<WaterPoint, 10> hull) {
  WaterPoint sorted[kPolygonPoints];
  std::copy(points.begin(), points.end(), sorted);
  std::sort(std::begin(sorted), std::end(sorted),
            [](const WaterPoint& a, const WaterPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  const size_t n = size_t(std::unique(std::begin(sorted), std::end(sorted),
                                      [](const WaterPoint& a, const WaterPoint& b) {
                                        return a.x == b.x && a.y == b.y;
                                      }) -
                          std::begin(sorted));
  if (n < 3) return 0;
  // Monotone chain: the lower chain left to right, then the upper one back.
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], sorted[i]) <= 0) --k;
    hull[k++] = sorted[i];
  }
  const size_t lower = k + 1;
  for (size_t i = n - 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], sorted[i]) <= 0) --k;
    hull[k++] = sorted[i];
  }
  const size_t vertices = k - 1;  // the last repeats the first
  return vertices >= 3 ? vertices : 0;
}

Memory* ws_scan_water(X86State& state, uint32_t, Memory* memory) {
  SavedRegisters saved(state);
  const uint32_t points = arg_word(state, 1), count = arg_word(state, 2), callback = arg_word(state, 3);
  const auto fall_back = [&] {
    state.gpr.eax.value = call_original(state, {points, count, callback}, kCdecl);
    return_popping(state, 0);
    return memory;
  };
  if (count != kPolygonPoints) return fall_back();
  float xs[kPolygonPoints], ys[kPolygonPoints];
  WaterPoint polygon[kPolygonPoints];
  for (uint32_t i = 0; i < kPolygonPoints; ++i) {
    xs[i] = mem::read<float>(points + 8 * i);
    ys[i] = mem::read<float>(points + 8 * i + 4);
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return fall_back();
    polygon[i] = {double(xs[i]), double(ys[i])};
  }
  WaterPoint hull_points[2 * kPolygonPoints];
  const size_t vertices = water_hull(polygon, hull_points);
  if (vertices == 0) return fall_back();
  const auto [min_x, max_x] = std::minmax_element(std::begin(xs), std::end(xs));
  const auto [min_y, max_y] = std::minmax_element(std::begin(ys), std::end(ys));
  if (!(*min_x >= -32768.0f && *min_y >= -32768.0f && *max_x < 32767.0f && *max_y < 32767.0f)) return fall_back();

  const std::span<const WaterPoint> hull(hull_points, vertices);
  for (auto x = int32_t(std::floor(*min_x)); x <= int32_t(std::floor(*max_x)); ++x)
    for (auto y = int32_t(std::floor(*min_y)); y <= int32_t(std::floor(*max_y)); ++y)
      if (block_touches(hull, x, y)) call_game(state, callback, {uint32_t(x), uint32_t(y)}, kCdecl);
  state.gpr.eax.value = 0;
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
