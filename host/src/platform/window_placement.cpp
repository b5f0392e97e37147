// Where the window layer puts a window: the target screen, the content size fitted into
// a screen's visible frame and centred on it, and the part of a view that shows the game.
#include "window_layer.hpp"

#include <algorithm>
#include <cmath>

namespace vl::host::platform {
namespace {

// Room left for the title bar when a window is fitted into a screen's visible frame.
constexpr double kTitleBarRoom = 32;

}  // namespace

std::optional<size_t> target_screen(const std::vector<Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  const uint32_t display = window_layer().config.display;
  return display < screens.size() ? display : 0;
}

std::pair<double, double> fitted_size(const Screen* screen, uint32_t width, uint32_t height) {
  if (!screen) return {double(width), double(height)};
  const double w = width / screen->scale, h = height / screen->scale;
  const double f =
      std::min({1.0, screen->visible.width / w, (screen->visible.height - kTitleBarRoom) / h});
  return {w * f, h * f};
}

PointRect centred(const Screen* screen, double width, double height) {
  if (!screen) return {0, 0, width, height};
  const PointRect& v = screen->visible;
  return {std::round(v.x + (v.width - width) * 0.5), std::round(v.y + (v.height - height) * 0.5),
          width, height};
}

PointRect content_rect(const WindowEntry& entry, double bw, double bh) {
  const double cw = entry.client_width, ch = entry.client_height;
  if (cw > 0 && ch > 0 && bw > 0 && bh > 0) {
    const double k = std::min(bw / cw, bh / ch);
    return {(bw - k * cw) / 2, (bh - k * ch) / 2, k * cw, k * ch};
  }
  return {0, 0, std::max(bw, 0.0), std::max(bh, 0.0)};
}

std::pair<double, double> client_point(const WindowEntry& entry, double x, double y) {
  const PointRect view = system()->content(entry.id);
  const PointRect r = content_rect(entry, view.width, view.height);
  if (r.width <= 0 || r.height <= 0) return {0, 0};
  return {(x - r.x) / r.width * entry.client_width, (y - r.y) / r.height * entry.client_height};
}

}  // namespace vl::host::platform
