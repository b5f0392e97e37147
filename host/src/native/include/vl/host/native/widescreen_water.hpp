// The convex hull of the camera's view polygon, which the water-block scan walks.
#pragma once

#include <cstddef>
#include <span>

namespace vl::host::native {

struct WaterPoint {
  double x, y;
};

// The counter-clockwise hull of the five points without collinear points, starting at
// the lowest x (then y); its vertex count, or 0 when fewer than three remain (duplicates
// removed, or all on one line).
size_t water_hull(std::span<const WaterPoint, 5> points, std::span<WaterPoint, 10> hull);

}  // namespace vl::host::native
