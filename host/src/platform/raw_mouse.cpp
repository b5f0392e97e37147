// The raw-mouse bridge and the two atomics it shares with the window layer.
#include "vl/host/platform/raw_mouse.hpp"

#include "vl/host/input.hpp"
#include "vl/host/platform/clock.hpp"

#include <cstdio>

namespace vl::host::platform {

std::atomic<bool> g_raw_motion_allowed{false};
std::atomic<double> g_last_raw_motion{-1e9};

namespace {

// SDL's y grows downward, as the input state's does: no sign changes.
void raw_motion(double dx, double dy) {
  if (!g_raw_motion_allowed.load()) return;
  g_last_raw_motion.store(monotonic_seconds());
  input::add_mouse_motion(dx, dy);
}

}  // namespace

RawMotionHandler watch_mouse() {
  std::fprintf(stderr, "[INPUT] raw mouse connected: mouse\n");
  return raw_motion;
}

}  // namespace vl::host::platform
