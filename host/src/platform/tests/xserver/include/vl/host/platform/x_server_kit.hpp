// What the tests under an X server (xvfb-run) do as the user and the window manager
// would: find a client's window by its title, give it the keyboard focus, and press keys
// and buttons and move the pointer through the XTest extension, so that the events reach
// the client from the X server itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vl::host::platform {

class XServerKit {
 public:
  // The server of DISPLAY; valid() is false when it cannot be reached or lacks XTest.
  XServerKit();
  ~XServerKit();
  XServerKit(const XServerKit&) = delete;
  XServerKit& operator=(const XServerKit&) = delete;
  bool valid() const { return display_ != nullptr; }

  // The viewable top-level window with this title (WM_NAME), waiting up to `seconds`
  // for it to appear; 0 when none appeared.
  unsigned long wait_for_window(const std::string& title, double seconds);
  // The screen position of the window's top-left content pixel.
  std::pair<int, int> origin(unsigned long window);
  // The window's content size in pixels.
  std::pair<int, int> size(unsigned long window);
  // What the server shows of the window's content, row by row, a pixel as 0xRRGGBB;
  // empty when it cannot be read.
  std::vector<uint32_t> pixels(unsigned long window);
  void focus(unsigned long window);
  // The keyboard focus to the root window, as when another client takes it.
  void unfocus();
  // What a window manager sends for the window's close button (WM_DELETE_WINDOW).
  void close(unsigned long window);

  // Events injected through the server (each flushed at once).
  void move_to(int screen_x, int screen_y);
  void move_by(int dx, int dy);
  void key(unsigned long keysym, bool down);
  void tap(unsigned long keysym);
  // Each key pressed (true) or released, in order.
  void keys(std::initializer_list<std::pair<unsigned long, bool>> presses);
  void button(unsigned int x_button, bool down);
  void click(unsigned int x_button);

 private:
  void* display_ = nullptr;
};

}  // namespace vl::host::platform
