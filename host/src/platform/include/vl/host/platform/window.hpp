// The window layer, as the Win32 modules and the program use it. This runtime has no
// window server: it is headless. No host event ever reaches the callbacks, and a host
// window is a record of what the layer was told (title, client size, visibility), so the
// guest's windows can be followed without a screen. The real window layer replaces the
// headless one (window_headless.cpp).
#pragma once

#include "vl/host/input.hpp"

#include <cstdint>
#include <functional>
#include <optional>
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

// Install, replacing any earlier ones.
void set_post_callback(PostCallback callback);
void set_input_callbacks(InputCallbacks callbacks);
// The installed callables (copies), as the event pump would call them.
PostCallback post_callback();
InputCallbacks input_callbacks();

// Drains the pending host events: a headless layer has none.
void pump_events();

// Whether a window-server session exists: never here, unless a headless session is
// switched on, in which case host windows are kept as records.
bool has_window_server();
void set_headless_window_server(bool on);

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

// Moves the cursor to a client position of the window. Headless: only recorded.
void warp_cursor(uint32_t hwnd, int32_t x, int32_t y);

// Switches acting on the user's keyboard and mouse events on or off (on at start).
void set_user_input(bool on);
bool user_input_enabled();

// What the headless layer keeps.
struct HostWindow {
  uint32_t hwnd = 0;
  std::string title;
  uint32_t width = 0;
  uint32_t height = 0;
  bool visible = false;
  bool operator==(const HostWindow&) const = default;
};
// The host windows in HWND order.
std::vector<HostWindow> host_windows();

struct CursorWarp {
  uint32_t hwnd = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CursorWarp&) const = default;
};
// The last cursor move and how many there were.
std::optional<CursorWarp> last_cursor_warp();
uint64_t cursor_warps();

}  // namespace vl::host::platform
