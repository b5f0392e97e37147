// The window layer: a host window for each top-level guest window, placed and sized by
// the run's window mode and display, its events turned into the game's input through
// callbacks, the user's close and quit requests turned into guest messages, and the
// mouse captured while the game hides its cursor. It drives a window system (the SDL
// one in the runtime, a fake one in tests); without one the host has no window server,
// no host windows are made and there are no displays.
#pragma once

#include "vl/host/input.hpp"
#include "vl/host/platform/display.hpp"
#include "vl/host/platform/window_system.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What the run's settings say about windows.
struct WindowConfig {
  WindowMode mode = WindowMode::windowed;
  uint32_t display = 0;
  bool mouse_capture = true;
};
void set_window_config(const WindowConfig& config);

// The work that runs before an immediate quit ends the process.
void set_quit_work(void (*work)());

// Installs the window system (null: none) and with it whether a window server exists.
// The runtime's probe runs on the first has_window_server() when none was installed.
void set_window_system(std::unique_ptr<WindowSystem> system);
void set_window_system_probe(std::unique_ptr<WindowSystem> (*probe)());
bool has_window_server();

// Install, replacing any earlier ones.
void set_post_callback(PostCallback callback);
void set_input_callbacks(InputCallbacks callbacks);
// The installed callables (copies), as the event pump would call them.
PostCallback post_callback();
InputCallbacks input_callbacks();

// Drains the pending host events, then updates the mouse capture. Nothing before the
// first host window.
void pump_events();

// The host window that shows a top-level guest window, with its client size in pixels.
void create_window(uint32_t hwnd, std::string_view title, uint32_t width, uint32_t height);
// Forgets the host window; nothing for an HWND without one.
void destroy_window(uint32_t hwnd);
void show_window(uint32_t hwnd, bool visible);
// Nothing for an HWND without a host window.
void set_title(uint32_t hwnd, std::string_view title);
// Ignored for a zero size or an HWND without a host window.
void set_client_pixels(uint32_t hwnd, uint32_t width, uint32_t height);

// Whether the game hides its cursor.
void set_cursor_hidden(bool hidden);
bool cursor_hidden();

// Moves the cursor to a client position of the window (the virtual cursor while the
// window holds the capture).
void warp_cursor(uint32_t hwnd, int32_t x, int32_t y);
bool mouse_captured();

// The window's surface; null for an HWND without a host window.
PresentableSurface* metal_layer(uint32_t hwnd);

// One display of the host.
struct DisplayInfo {
  std::string name{};   // "Display" when the system gives none
  uint32_t width = 0;   // usable pixels
  uint32_t height = 0;
  double scale = 1;
  bool main = false;
  bool operator==(const DisplayInfo&) const = default;
};
std::vector<DisplayInfo> displays();

// Switches acting on the user's keyboard and mouse events on or off (on at start).
void set_user_input(bool on);
bool user_input_enabled();

}  // namespace vl::host::platform
