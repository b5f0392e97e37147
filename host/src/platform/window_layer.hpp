// The window layer's state, shared by its window and input halves. Main thread only.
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

WindowLayer& window_layer();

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

// The input half: one keyboard, mouse or scroll event of a registered window.
void handle_input(uint32_t hwnd, WindowEntry& entry, const WindowEvent& event);

}  // namespace vl::host::platform
