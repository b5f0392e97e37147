// The host's displays as the window system's screens give them.
#include "window_layer.hpp"

#include <cmath>

namespace vl::host::platform {

std::vector<DisplayInfo> displays() {
  std::vector<DisplayInfo> out;
  WindowSystem* ws = system();
  if (!ws) return out;
  const std::vector<Screen> screens = ws->screens();
  for (size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    // An unnamed screen is listed as "Display". The size is the safe area times the scale: 1512 x
    // 945 points at scale 2 give 3024 x 1890 pixels.
    out.push_back({.name = s.name.empty() ? "Display" : s.name,
                   .width = uint32_t(std::lround(s.safe.width * s.scale)),
                   .height = uint32_t(std::lround(s.safe.height * s.scale)),
                   .scale = s.scale,
                   .main = i == 0});
  }
  return out;
}

DisplayMode display_pixels(uint32_t display) {
  const std::vector<DisplayInfo> all = displays();
  if (all.empty()) return {0, 0};
  // An index past the end falls back to the first display, as target_screen does for new windows.
  const DisplayInfo& d = display < all.size() ? all[display] : all[0];
  return {d.width, d.height};
}

DisplayMode display_points() {
  const std::vector<DisplayInfo> all = displays();
  if (all.empty()) return {0, 0};
  // Undoes the scaling of displays() for the first display: 3024 pixels at scale 2 are 1512
  // points.
  return {uint32_t(std::lround(all[0].width / all[0].scale)),
          uint32_t(std::lround(all[0].height / all[0].scale))};
}

}  // namespace vl::host::platform
