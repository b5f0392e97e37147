// The narrow interface the window layer drives a window system through: screens,
// windows, their events, the cursor and each window's surface. Geometry is in points
// with the origin at the top left (of the screen space, of a window's content); a
// point is backing-scale pixels. The SDL implementation serves the runtime; tests drive
// the layer through a fake one.
#pragma once

#include "vl/host/platform/presentable_surface.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl::host::platform {

struct PointRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PointRect&) const = default;
};

struct Screen {
  std::string name{};   // empty when the system gives none
  PointRect frame{};    // the whole screen
  PointRect visible{};  // the part windows may use (without bars and docks)
  PointRect safe{};     // the part a view can really show (without a camera housing)
  double scale = 1;     // pixels per point
};

using WindowId = uint64_t;

// Modifier flags of an event, in the layer's own bit layout: the side-specific device
// bits of the modifier keys and the generic Command bit.
namespace modifier {
constexpr uint32_t kLeftControl = 0x1, kLeftShift = 0x2, kRightShift = 0x4,
                   kLeftOption = 0x20, kRightOption = 0x40, kRightControl = 0x2000,
                   kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                   kCommand = 0x100000;
}

// One input or window event, on the window it belongs to.
struct WindowEvent {
  enum class Kind {
    key_down, key_up,  // a key (mac_code) with the modifier flags after it
    flags_changed,     // a modifier key (mac_code) changed the flags
    mouse_moved,       // position (x, y) in content points, delta (dx, dy) in points
    button_down, button_up,  // button 0 left, 1 right, 2 and up the others
    scroll,            // scroll lines (positive away from the user), or points when precise
    close,             // the user asked to close the window
    focus_gained, focus_lost,
    quit,              // the user asked to quit the application
    screen_changed,
  };
  Kind kind = Kind::key_down;
  WindowId window = 0;
  uint16_t mac_code = 0;
  uint32_t flags = 0;
  bool repeat = false;
  double x = 0, y = 0, dx = 0, dy = 0;
  bool buttons_held = false;  // any mouse button down during a motion, or after a button event
  bool raw = false;           // dx, dy are also the device's relative motion
  uint32_t button = 0;
  double scroll = 0;
  bool precise = false;  // a trackpad's or smooth wheel's scroll, in points
};

struct WindowSpec {
  std::string title{};
  std::optional<size_t> screen{};  // the screen it opens on, none without screens
  PointRect content{};           // position (centred by the layer) and size
  bool borderless = false;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual std::vector<Screen> screens() = 0;

  // The new window, or 0 when the system cannot make one; `why` then gets the system's
  // reason (empty when it gives none).
  virtual WindowId create(const WindowSpec& spec, std::string& why) = 0;
  virtual void destroy(WindowId window) = 0;
  virtual void show(WindowId window, bool shown) = 0;
  virtual bool visible(WindowId window) = 0;
  virtual void set_title(WindowId window, const std::string& title) = 0;
  virtual PointRect content(WindowId window) = 0;
  virtual void set_content(WindowId window, PointRect content) = 0;
  virtual bool fullscreen(WindowId window) = 0;
  virtual void toggle_fullscreen(WindowId window) = 0;
  // The screen the window is on, none when unknown.
  virtual std::optional<size_t> screen_of(WindowId window) = 0;
  virtual double scale(WindowId window) = 0;
  // Whether the window has the keyboard focus, and the application is active.
  virtual bool key(WindowId window) = 0;
  virtual bool active() = 0;

  // The next pending event without waiting; false when none is left.
  virtual bool next_event(WindowEvent& event) = 0;

  // The mouse position in the window's content points.
  virtual std::optional<std::pair<double, double>> mouse_location(WindowId window) = 0;
  virtual void warp(WindowId window, double x, double y) = 0;
  // Frozen cursor with relative motion (captured) or the free cursor.
  virtual void set_relative(bool on) = 0;
  virtual void show_cursor(bool shown) = 0;

  // The window's surface, with the content's pixel size.
  virtual PresentableSurface* surface(WindowId window) = 0;
};

}  // namespace vl::host::platform
