// The displays on a host without a window server (this machine): none unless one is
// set; every display number then reports the one set display.
#include "vl/host/platform/display.hpp"

#include <mutex>

namespace vl::host::platform {

namespace {
std::mutex g_display_mutex;
DisplayMode g_pixels{0, 0};
DisplayMode g_points{0, 0};
}  // namespace

DisplayMode display_pixels(uint32_t /*display*/) {
  std::lock_guard lock(g_display_mutex);
  return g_pixels;
}

DisplayMode display_points() {
  std::lock_guard lock(g_display_mutex);
  return g_points;
}

void set_headless_display(DisplayMode pixels, DisplayMode points) {
  std::lock_guard lock(g_display_mutex);
  g_pixels = pixels;
  g_points = points;
}

}  // namespace vl::host::platform
