// The window layer's input: keyboard, mouse and scroll events of a game window turned
// into the installed callbacks and the shared input state, and the mouse capture.
#include "window_layer.hpp"

#include "vl/host/platform/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vl::host::platform {
namespace {

// Event motion is not added while raw motion arrived less than this long ago.
constexpr double kRawMotionHold = 0.25;
constexpr uint16_t kCapsLock = 57;

// Ties a modifier key's code to the flag bit of its own side, so that left and right Shift can be
// told apart.
struct SideMask {
  uint16_t mac_code;
  uint32_t mask;
};
constexpr SideMask kSideMasks[] = {
    {56, modifier::kLeftShift},   {58, modifier::kLeftOption},  {59, modifier::kLeftControl},
    {60, modifier::kRightShift},  {61, modifier::kRightOption}, {62, modifier::kRightControl},
};

WindowSystem& ws() { return *window_layer().system; }

void report_key(uint32_t hwnd, uint16_t mac_code, bool down, bool repeat) {
  const WindowLayer& l = window_layer();
  if (!l.user_input || !l.input.key) return;
  // A code the key table does not know is dropped without a report.
  if (const input::Key* key = input::key_for_mac(mac_code)) l.input.key(hwnd, *key, down, repeat);
}

// A flags change names the key but not its direction, which is read from the modifier state sent
// along with it.
void flags_changed(uint32_t hwnd, const WindowEvent& e) {
  WindowLayer& l = window_layer();
  if ((e.flags & modifier::kCommand) && l.capture.active) {
    // Without the suspension the update_capture at the end of the pump would take the mouse back
    // at once.
    l.capture.suspended = true;
    release_capture(true);
  }
  if (e.mac_code == kCapsLock) {
    // Caps Lock arrives as one change per tap, so press and release are reported together and the
    // key is not left held.
    report_key(hwnd, kCapsLock, true, false);
    report_key(hwnd, kCapsLock, false, false);
    return;
  }
  // Code 56 with the left Shift bit set is a press, and with the bit clear a release. Command's
  // codes are not in the table, so they report nothing.
  for (const SideMask& side : kSideMasks)
    if (side.mac_code == e.mac_code) report_key(hwnd, e.mac_code, (e.flags & side.mask) != 0, false);
}

// The largest pixel of a client dimension, 0 for an empty one.
double clamp_pixel(double v, uint32_t size) {
  // A width of 640 allows 0 to 639.
  return std::clamp(v, 0.0, size == 0 ? 0.0 : double(size - 1));
}

void mouse_moved(uint32_t hwnd, WindowEntry& entry, const WindowEvent& e) {
  WindowLayer& l = window_layer();
  // Turns the event's deltas from points into pixels.
  const double s = ws().scale(entry.id);
  if (e.raw && l.raw_motion) l.raw_motion(e.dx * s, e.dy * s);
  if (motion_allowed() && monotonic_seconds() - g_last_raw_motion.load() >= kRawMotionHold)
    input::add_mouse_motion(s * e.dx, s * e.dy);
  if (!l.capture.active) {
    const auto [px, py] = client_point(entry, e.x, e.y);
    // Floors instead of truncating: -0.3 becomes -1 and counts as outside, where a cast would give
    // pixel 0.
    const int32_t x = int32_t(std::floor(px)), y = int32_t(std::floor(py));
    const bool inside = x >= 0 && y >= 0 && x < int32_t(entry.client_width) &&
                        y < int32_t(entry.client_height);
    // Outside the client, motion is passed on only while a button is held, so a drag can run past
    // the edge.
    if (l.input.mouse_move && (inside || e.buttons_held)) l.input.mouse_move(hwnd, x, y);
    return;
  }
  if (l.capture.hwnd != hwnd) return;
  const PointRect view = ws().content(entry.id);
  const PointRect r = content_rect(entry, view.width, view.height);
  if (r.width > 0 && r.height > 0) {
    // Scales the motion from the shown picture to client pixels: with a 640 pixel client shown
    // 1280 points wide, a motion of 10 points moves the virtual cursor by 5. Fractions stay in the
    // capture, so slow motion adds up.
    l.capture.x = clamp_pixel(l.capture.x + e.dx * entry.client_width / r.width, entry.client_width);
    l.capture.y =
        clamp_pixel(l.capture.y + e.dy * entry.client_height / r.height, entry.client_height);
  }
  if (l.input.mouse_move) l.input.mouse_move(hwnd, int32_t(l.capture.x), int32_t(l.capture.y));
}

void button(uint32_t hwnd, WindowEntry& entry, const WindowEvent& e, bool down) {
  WindowLayer& l = window_layer();
  // The click that ends a Command release takes the capture back first and is then still reported
  // to the game as a button press.
  if (down && !l.capture.active && l.capture.suspended) {
    l.capture.suspended = false;
    update_capture();
  }
  // Without a callback the button goes into the shared input state instead, and no move is sent.
  if (!l.input.mouse_button) return input::set_mouse_button(e.button, down);
  if (!l.capture.active) {
    // A press holds its own button; a release holds only the buttons still down.
    WindowEvent at = e;
    // The move sent ahead puts the game's cursor where the click happened. Its deltas are cleared
    // and it is not marked raw, so it adds no motion of its own.
    at.dx = at.dy = 0;
    at.raw = false;
    at.buttons_held = down || e.buttons_held;
    mouse_moved(hwnd, entry, at);
  }
  l.input.mouse_button(hwnd, e.button, down);
}

// A precise delta (a trackpad's, a smooth wheel's) is in points: a tenth of a line each.
void scroll(uint32_t hwnd, WindowEntry& entry, const WindowEvent& e) {
  const WindowLayer& l = window_layer();
  const double lines = e.precise ? e.scroll / 10 : e.scroll;
  // One line is 120 units. A precise delta of 0.12 is 0.012 lines or 1.44 units: 1 is sent and
  // 0.44 kept for the next event. Truncation works towards zero, so scrolling the other way sends
  // -1 and keeps -0.44.
  const double c = lines * 120 + entry.wheel_remainder;
  const double n = std::trunc(c);
  entry.wheel_remainder = c - n;
  if (n == 0) return;
  if (l.input.mouse_wheel) l.input.mouse_wheel(hwnd, int32_t(n));
  else input::add_mouse_wheel(int32_t(n));
}

// Puts the real cursor on the centre of a client pixel.
void warp_to(const WindowEntry& entry, double x, double y) {
  const PointRect view = ws().content(entry.id);
  const PointRect r = content_rect(entry, view.width, view.height);
  const double cw = entry.client_width, ch = entry.client_height;
  if (cw == 0 || ch == 0) return ws().warp(entry.id, 0, 0);
  // With a 640 pixel client shown 1280 points wide, pixel 0 covers points 0 to 2 and the cursor
  // lands on 1, clear of rounding at the pixel's edge.
  ws().warp(entry.id, r.x + (x + 0.5) * r.width / cw, r.y + (y + 0.5) * r.height / ch);
}

}  // namespace

void handle_input(uint32_t hwnd, WindowEntry& entry, const WindowEvent& e) {
  if (!window_layer().user_input) return;
  switch (e.kind) {
    case WindowEvent::Kind::key_down:
      return report_key(hwnd, e.mac_code, true, e.repeat);
    case WindowEvent::Kind::key_up:
      return report_key(hwnd, e.mac_code, false, false);
    case WindowEvent::Kind::flags_changed:
      return flags_changed(hwnd, e);
    case WindowEvent::Kind::mouse_moved:
      return mouse_moved(hwnd, entry, e);
    case WindowEvent::Kind::button_down:
    case WindowEvent::Kind::button_up:
      return button(hwnd, entry, e, e.kind == WindowEvent::Kind::button_down);
    case WindowEvent::Kind::scroll:
      return scroll(hwnd, entry, e);
    default:
      return;
  }
}

bool eligible_for_capture(const WindowEntry& entry) {
  const WindowLayer& l = window_layer();
  return l.user_input && l.config.mouse_capture && l.cursor_hidden && !l.capture.suspended &&
         ws().active() && ws().key(entry.id) && entry.client_width != 0 &&
         entry.client_height != 0;
}

// Brings the capture in line with the current focus, settings and cursor state. It is cheap to
// repeat: a capture that still qualifies is left alone, and without one the first eligible window
// in HWND order gets it.
void update_capture() {
  WindowLayer& l = window_layer();
  Capture& c = l.capture;
  if (c.active) {
    const WindowEntry* entry = entry_of(c.hwnd);
    // The captured window is gone from the registry, so there is nowhere to warp to; only the
    // system's mouse state is restored.
    if (!entry) {
      c.active = false;
      ws().set_relative(false);
      ws().show_cursor(true);
      return;
    }
    if (eligible_for_capture(*entry)) return;
    // The cursor is put back at the game's position only while the window still has the focus;
    // otherwise it would be moved under another application.
    return release_capture(ws().active() && ws().key(entry->id));
  }
  if (c.suspended || !l.user_input || !l.cursor_hidden || !l.config.mouse_capture) return;
  for (const auto& [hwnd, entry] : l.windows) {
    if (!eligible_for_capture(entry)) continue;
    // The virtual cursor starts where the real one is, or in the centre when that is unknown or
    // outside the shown picture.
    double x = entry.client_width * 0.5, y = entry.client_height * 0.5;
    if (const auto at = ws().mouse_location(entry.id)) {
      const auto [px, py] = client_point(entry, at->first, at->second);
      if (px >= 0 && px < entry.client_width && py >= 0 && py < entry.client_height) {
        x = px;
        y = py;
      }
    }
    c = {.active = true, .suspended = false, .hwnd = hwnd, .x = x, .y = y};
    warp_to(entry, x, y);
    ws().set_relative(true);
    ws().show_cursor(false);
    std::fprintf(stderr, "[INPUT] mouse captured; press Command to release it\n");
    // Tells the game the starting position, since later moves are worked out from it.
    if (l.input.mouse_move) l.input.mouse_move(hwnd, int32_t(x), int32_t(y));
    return;
  }
}

void release_capture(bool warp) {
  Capture& c = window_layer().capture;
  if (!c.active) return;
  c.active = false;
  const WindowEntry* entry = entry_of(c.hwnd);
  if (warp && entry) warp_to(*entry, c.x, c.y);
  ws().set_relative(false);
  ws().show_cursor(true);
  std::fprintf(stderr, "[INPUT] mouse released\n");
}

// Switching input off does not end a capture here; the next update_capture finds the window no
// longer eligible and releases it.
void set_user_input(bool on) { window_layer().user_input = on; }
bool user_input_enabled() { return window_layer().user_input; }

void set_cursor_hidden(bool hidden) {
  WindowLayer& l = window_layer();
  if (l.cursor_hidden == hidden) return;
  l.cursor_hidden = hidden;
  // Without capture the cursor is only blank over the game's windows; the system hides
  // it over its windows alone.
  if (!l.config.mouse_capture && l.system) l.system->show_cursor(!hidden);
  // Before the application is set up only the flag is kept; the first pump after that acts on it.
  if (l.ready) update_capture();
}

bool cursor_hidden() { return window_layer().cursor_hidden; }
bool mouse_captured() { return window_layer().capture.active; }

void warp_cursor(uint32_t hwnd, int32_t x, int32_t y) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry) return;
  WindowLayer& l = window_layer();
  if (l.capture.active) {
    if (l.capture.hwnd != hwnd) return;
    // During a capture the game's warp moves just the virtual cursor, kept inside the client; the
    // real one stays put.
    l.capture.x = clamp_pixel(x, entry->client_width);
    l.capture.y = clamp_pixel(y, entry->client_height);
    return;
  }
  if (!l.user_input || !ws().active() || !ws().key(entry->id) || entry->client_width == 0 ||
      entry->client_height == 0)
    return;
  const auto at = ws().mouse_location(entry->id);
  const PointRect view = ws().content(entry->id);
  // The real cursor is moved only if it is already over the window's content, so the game cannot
  // pull it in from elsewhere on the desktop.
  if (!at || at->first < 0 || at->second < 0 || at->first >= view.width || at->second >= view.height)
    return;
  warp_to(*entry, x, y);
  ws().set_relative(false);
}

}  // namespace vl::host::platform
