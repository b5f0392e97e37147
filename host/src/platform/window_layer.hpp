// The window layer's state and the functions its files share: the registry (window.cpp),
// placement, displays, the event pump, the key equivalents, the quit protocol and the
// input (window_input.cpp). Main thread only.
#pragma once

#include "vl/host/platform/raw_mouse.hpp"
#include "vl/host/platform/window.hpp"

#include <map>

namespace vl::host::platform {

struct WindowEntry {
  WindowId id = 0;
  uint32_t client_width = 0;
  uint32_t client_height = 0;
  double wheel_remainder = 0;  // fractional wheel motion carried between scroll events
};

struct Capture {
  bool active = false;
  bool suspended = false;  // released with Command: no re-capture until a click or focus
  uint32_t hwnd = 0;
  double x = 0, y = 0;     // the virtual cursor in client pixels
};

struct WindowLayer {
  std::unique_ptr<WindowSystem> system;
  bool probed = false;
  std::unique_ptr<WindowSystem> (*probe)() = nullptr;
  WindowConfig config;
  void (*quit_work)() = nullptr;
  PostCallback post;
  InputCallbacks input;
  bool user_input = true;
  bool cursor_hidden = false;
  Capture capture;
  std::map<uint32_t, WindowEntry> windows;  // by HWND; the first is the lowest
  bool ready = false;                       // the application is set up
  bool quit_requested = false;
  RawMotionHandler raw_motion = nullptr;
};

inline constexpr uint32_t kWmClose = 0x10;

WindowLayer& window_layer();
// The installed window system, the probe's on first use; null without a window server.
WindowSystem* system();
// Posts a message without parameters through the post callback, when one is installed.
void post_to_guest(uint32_t hwnd, uint32_t message);

// The screen a new window opens on: the configured display, the first one past the end.
std::optional<size_t> target_screen(const std::vector<Screen>& screens);
// The content size in points of a width x height pixel client on the screen, fitted
// into its visible frame; the pixel size without a screen.
std::pair<double, double> fitted_size(const Screen* screen, uint32_t width, uint32_t height);
// A content rectangle of that size centred in the screen's visible frame.
PointRect centred(const Screen* screen, double width, double height);

// The part of the view that shows the game, in content points (aspect fit, centred).
PointRect content_rect(const WindowEntry& entry, double view_width, double view_height);
// A content point in client pixels (not floored).
std::pair<double, double> client_point(const WindowEntry& entry, double x, double y);

WindowEntry* entry_of(uint32_t hwnd);
// Whether mouse motion may reach DirectInput: user input on, a game window with the
// keyboard focus and the application active.
bool motion_allowed();
bool eligible_for_capture(const WindowEntry& entry);
void update_capture();
void release_capture(bool warp);
void quit_requested();

// Toggles full screen and logs the change.
void toggle_fullscreen(WindowId window);
// A key pressed with Command: one of the menu's key equivalents, never the game's.
void key_equivalent(const WindowEvent& event, WindowId window);

// The input half: one keyboard, mouse or scroll event of a registered window.
void handle_input(uint32_t hwnd, WindowEntry& entry, const WindowEvent& event);

}  // namespace vl::host::platform
