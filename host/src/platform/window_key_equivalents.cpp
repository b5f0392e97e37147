// The key equivalents of the menu the Mac has (SDL2 has no menu bar): Command-Q asks to
// quit, Control-Command-F toggles full screen outside borderless mode.
#include "window_layer.hpp"

#include <cstdio>

namespace vl::host::platform {
namespace {

constexpr uint16_t kKeyQ = 12, kKeyF = 3;

}  // namespace

// SDL tells of no full-screen change itself: the layer says what changed.
void toggle_fullscreen(WindowId id) {
  WindowSystem* ws = system();
  const bool was = ws->fullscreen(id);
  ws->toggle_fullscreen(id);
  if (ws->fullscreen(id) == was) return;
  if (was) {
    std::fprintf(stderr, "[WINDOW] left full screen\n");
  } else {
    const SurfaceSize drawable = ws->surface(id)->drawable_size();
    std::fprintf(stderr, "[WINDOW] entered full screen, drawable %ux%u\n", drawable.width, drawable.height);
  }
}

void key_equivalent(const WindowEvent& event, WindowId window) {
  if (event.mac_code == kKeyQ) return quit_requested();
  if (event.mac_code == kKeyF && (event.flags & modifier::kControl) &&
      window_layer().config.mode != WindowMode::borderless)
    toggle_fullscreen(window);
}

}  // namespace vl::host::platform
