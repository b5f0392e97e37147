// A window system for tests: screens and focus as the test sets them, windows as records
// of what the layer asked for, events queued by the test, and surfaces that keep the
// last picture shown.
#pragma once

#include "vl/host/platform/window_system.hpp"

#include <deque>
#include <map>

namespace vl::host::platform {

class FakeSurface : public PresentableSurface {
 public:
  SurfaceSize size;
  std::vector<uint8_t> picture;  // the last one shown, rows packed
  SurfaceSize drawable_size() const override { return size; }
  void show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) override;
};

struct FakeWindow {
  WindowSpec spec;
  PointRect content;
  bool visible = false;
  bool fullscreen = false;
  size_t toggles = 0;  // full-screen toggles asked for
  FakeSurface surface;
};

struct FakeWarp {
  WindowId window = 0;
  double x = 0, y = 0;
  bool operator==(const FakeWarp&) const = default;
};

class FakeWindowSystem : public WindowSystem {
 public:
  std::vector<Screen> screen_list;
  std::map<WindowId, FakeWindow> windows;
  std::deque<WindowEvent> events;
  WindowId key_window = 0;  // 0: none has the focus
  bool app_active = true;
  std::optional<std::pair<double, double>> mouse;  // in the key window's content points
  std::vector<FakeWarp> warps;
  bool relative = false;
  bool cursor_shown = true;
  std::optional<std::string> refusal;  // set: no window is made, for this reason

  // The window the layer made last.
  WindowId last() const { return next_id_ - 1; }

  std::vector<Screen> screens() override { return screen_list; }
  WindowId create(const WindowSpec& spec, std::string& why) override;
  void destroy(WindowId window) override { windows.erase(window); }
  void show(WindowId window, bool shown) override { windows.at(window).visible = shown; }
  bool visible(WindowId window) override { return windows.at(window).visible; }
  void set_title(WindowId window, const std::string& title) override {
    windows.at(window).spec.title = title;
  }
  PointRect content(WindowId window) override { return windows.at(window).content; }
  void set_content(WindowId window, PointRect content) override;
  bool fullscreen(WindowId window) override { return windows.at(window).fullscreen; }
  void toggle_fullscreen(WindowId window) override;
  std::optional<size_t> screen_of(WindowId window) override { return windows.at(window).spec.screen; }
  double scale(WindowId window) override;
  bool key(WindowId window) override { return app_active && key_window == window; }
  bool active() override { return app_active; }
  bool next_event(WindowEvent& event) override;
  std::optional<std::pair<double, double>> mouse_location(WindowId) override { return mouse; }
  void warp(WindowId window, double x, double y) override { warps.push_back({window, x, y}); }
  void set_relative(bool on) override { relative = on; }
  void show_cursor(bool shown) override { cursor_shown = shown; }
  PresentableSurface* surface(WindowId window) override { return &windows.at(window).surface; }

 private:
  WindowId next_id_ = 1;
};

}  // namespace vl::host::platform
