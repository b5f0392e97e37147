// The window system on SDL2, for a host with a real window server.
#pragma once

#include "vl/host/platform/window_system.hpp"

#include <memory>

namespace vl::host::platform {

// SDL's video started on X11 or Wayland; null, with SDL's video left stopped, when
// neither DISPLAY nor WAYLAND_DISPLAY is set, and null when SDL's video does not start
// on a real window server (its offscreen fallback is none).
std::unique_ptr<WindowSystem> sdl_window_system();

}  // namespace vl::host::platform
