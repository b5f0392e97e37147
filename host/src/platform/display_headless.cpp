// The display and user-input switches of the window layer on a host without a window
// server (this machine). There is no display unless one is set: then every display
// number reports the 0 x 0 size, and the switch only records whether user input would
// be acted on. A set display (tests, a headless run that wants a screen size) is the
// one main display, with its size in pixels and in points.
#include "vl/host/settings.hpp"

#include <atomic>
#include <mutex>

namespace vl::host::platform {

namespace {
std::atomic<bool> g_user_input{true};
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

void set_user_input(bool on) { g_user_input.store(on, std::memory_order_relaxed); }
bool user_input_enabled() { return g_user_input.load(std::memory_order_relaxed); }

}  // namespace vl::host::platform
