// The quit protocol: the first request closes the game's first window through the game
// itself, a second one (or one without a window) ends the process at once.
#include "window_layer.hpp"

#include <unistd.h>

#include <cstdio>

namespace vl::host::platform {

void quit_requested() {
  WindowLayer& l = window_layer();
  if (!l.quit_requested && !l.windows.empty()) {
    l.quit_requested = true;
    std::fprintf(stderr, "[WINDOW] quit requested; closing the game window\n");
    post_to_guest(l.windows.begin()->first, kWmClose);
    return;
  }
  std::fprintf(stderr, "[WINDOW] quitting immediately\n");
  if (l.quit_work) l.quit_work();
  std::fflush(stderr);
  _exit(0);
}

}  // namespace vl::host::platform
