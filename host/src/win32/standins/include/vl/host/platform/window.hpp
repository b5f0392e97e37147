// The window layer, as far as process set-up uses it. This runtime has no window
// server: no host window exists, so no host event reaches the callbacks. The real
// window layer replaces this stand-in.
#pragma once

#include "vl/host/input.hpp"

#include <cstdint>
#include <functional>

namespace vl::host::platform {

using PostCallback = std::function<void(uint32_t hwnd, uint32_t message, uint32_t wparam,
                                        uint32_t lparam)>;

// How the window layer reports host input.
struct InputCallbacks {
  std::function<void(uint32_t hwnd, input::Key key, bool down, bool repeat)> key;
  std::function<void(uint32_t hwnd, int32_t x, int32_t y)> mouse_move;
  std::function<void(uint32_t hwnd, uint32_t button, bool down)> mouse_button;
  std::function<void(uint32_t hwnd, int32_t delta)> mouse_wheel;
  std::function<void(uint32_t hwnd, bool focused)> focus;
};

// Install, replacing any earlier ones.
void set_post_callback(PostCallback callback);
void set_input_callbacks(InputCallbacks callbacks);
// The installed callables (copies), as the event pump would call them.
PostCallback post_callback();
InputCallbacks input_callbacks();

// Whether a window-server session exists: never here.
bool has_window_server();

}  // namespace vl::host::platform
