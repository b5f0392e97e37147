// Callbacks that write what the game would receive from the window layer as text lines:
// "key HWND NAME down|up" (with " repeat" for an auto-repeat), "move HWND X Y", "button HWND B down|up", "wheel HWND D",
// "focus HWND true|false" and, for posted messages, "post HWND MESSAGE".
#pragma once

#include "vl/host/platform/window.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>

namespace vl::host::platform {

using Recorder = std::function<void(std::string line)>;

inline void record_window_layer(Recorder got) {
  set_post_callback([got](uint32_t hwnd, uint32_t msg, uint32_t, uint32_t) {
    got(fmt::format("post {} {:#x}", hwnd, msg));
  });
  set_input_callbacks({
      .key = [got](uint32_t hwnd, input::Key key, bool down, bool repeat) {
        got(fmt::format("key {} {} {}{}", hwnd, key.name, down ? "down" : "up", repeat ? " repeat" : ""));
      },
      .mouse_move = [got](uint32_t hwnd, int32_t x,
                           int32_t y) { got(fmt::format("move {} {} {}", hwnd, x, y)); },
      .mouse_button = [got](uint32_t hwnd, uint32_t b,
                             bool down) { got(fmt::format("button {} {} {}", hwnd, b, down ? "down" : "up")); },
      .mouse_wheel = [got](uint32_t hwnd, int32_t d) { got(fmt::format("wheel {} {}", hwnd, d)); },
      .focus = [got](uint32_t hwnd, bool f) { got(fmt::format("focus {} {}", hwnd, f)); },
  });
}

inline void stop_recording_window_layer() {
  set_post_callback({});
  set_input_callbacks({});
}

}  // namespace vl::host::platform
