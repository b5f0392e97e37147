// Host input as window messages: each function updates the shared input state first,
// then posts what a real system would, with the wParam and lParam layouts the game
// expects. The window table's lock is taken only for window lookups and released before
// posting.
#include "user32_windows.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/user32.hpp"

namespace vl::host::win32 {
namespace {

// Windows virtual-key codes. The Shift, Control and Alt codes here are the generic ones, which
// stand for either side of the keyboard.
constexpr uint8_t kVkShift = 0x10;
constexpr uint8_t kVkControl = 0x11;
constexpr uint8_t kVkMenu = 0x12;  // Alt
constexpr uint8_t kVkF10 = 0x79;

constexpr uint32_t kWmActivate = 0x06;
constexpr uint32_t kWmSetFocus = 0x07;
constexpr uint32_t kWmKillFocus = 0x08;
constexpr uint32_t kWmActivateApp = 0x1C;
constexpr uint32_t kWmKeyDown = 0x100;
constexpr uint32_t kWmKeyUp = 0x101;
constexpr uint32_t kWmSysKeyDown = 0x104;
constexpr uint32_t kWmSysKeyUp = 0x105;
constexpr uint32_t kWmMouseMove = 0x200;
constexpr uint32_t kWmMouseWheel = 0x20A;

// WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, WM_MBUTTONDOWN/UP for buttons 0-2.
constexpr uint32_t kButtonDown[3] = {0x201, 0x204, 0x207};
constexpr uint32_t kButtonUp[3] = {0x202, 0x205, 0x208};

// A zero hwnd means the caller names no window, so one is picked from the table. The result is
// still 0 when the table is empty.
uint32_t target(uint32_t hwnd) { return hwnd != 0 ? hwnd : input_window(); }

// MK_LBUTTON, MK_RBUTTON, MK_SHIFT, MK_CONTROL, MK_MBUTTON from the input state.
uint32_t mouse_key_flags() {
  // Reads the state as it is now, so callers update it first: a left press carries 0x01 in its own
  // down message, and the matching release no longer does.
  return (input::mouse_button(0) ? 0x01u : 0) | (input::mouse_button(1) ? 0x02u : 0) |
         (input::vk_down(kVkShift) ? 0x04u : 0) | (input::vk_down(kVkControl) ? 0x08u : 0) |
         (input::mouse_button(2) ? 0x10u : 0);
}

// x is masked so that the sign bits of a negative value don't run into y's half; y's own upper
// bits are shifted out. (-1, 2) gives 0x0002FFFF.
uint32_t pack_point(int32_t x, int32_t y) {
  return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF);
}

// The window's position, (0, 0) for a missing window.
input::Cursor window_origin(uint32_t hwnd) {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  const auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? input::Cursor{} : input::Cursor{it->second.x, it->second.y};
}

}  // namespace

// Picks the window for input that names none: focus, then foreground, then a visible window
// without a parent, then the lowest handle, or 0 with no windows. The focus and foreground handles
// count only while the table still holds them.
uint32_t input_window() {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  if (r.focus != 0 && r.windows.contains(r.focus)) return r.focus;
  if (r.foreground != 0 && r.windows.contains(r.foreground)) return r.foreground;
  for (const auto& [hwnd, w] : r.windows)
    if (w.visible && w.parent == 0) return hwnd;
  return r.windows.empty() ? 0 : r.windows.begin()->first;
}

void key_event(uint32_t hwnd, input::Key key, bool down, bool repeat) {
  hwnd = target(hwnd);
  const uint8_t specific = key.side_vk != 0 ? key.side_vk : key.vk;
  // Must be read before set_vk below overwrites it; a second press without a release then sets bit
  // 30 even if the caller passes repeat as false.
  const bool was_down = input::vk_down(specific);
  // Also read before the update, so that releasing Alt still counts as Alt held and goes out as
  // WM_SYSKEYUP. The second term covers the press of Alt itself.
  const bool alt_held = input::vk_down(kVkMenu) || (key.vk == kVkMenu && down);

  input::set_key(input::dik(key), down);
  input::set_vk(specific, down);
  if (key.side_vk != 0) {
    // The generic key stays down while the other side is still held.
    if (down)
      input::set_vk(key.vk, true);
    else if (const uint8_t other = input::other_side(key.side_vk); other == 0 || !input::vk_down(other))
      input::set_vk(key.vk, false);
  }

  // Control is read after the update, so pressing it under Alt already gives WM_KEYDOWN, as
  // Ctrl+Alt combinations do. F10 is a system key even without Alt, but then bit 29 stays clear.
  const bool system = key.vk == kVkF10 || (alt_held && !input::vk_down(kVkControl));
  const uint32_t message = down ? (system ? kWmSysKeyDown : kWmKeyDown)
                                : (system ? kWmSysKeyUp : kWmKeyUp);
  const bool previous = !down || repeat || was_down;
  // Repeat count 1, scan code from bit 16, extended key in bit 24, Alt in 29, previous state in
  // 30, release in 31. With scan code 0x1E and no Alt, a first press gives 0x001E0001 and the
  // release 0xC01E0001.
  const uint32_t lparam = 1u | uint32_t(key.scan) << 16 | (key.extended ? 1u << 24 : 0) |
                          (system && alt_held ? 1u << 29 : 0) | (previous ? 1u << 30 : 0) |
                          (down ? 0 : 1u << 31);
  post_message(hwnd, message, key.vk, lparam);
}

void mouse_move(uint32_t hwnd, int32_t x, int32_t y) {
  hwnd = target(hwnd);
  input::set_cursor(x, y);
  post_message(hwnd, kWmMouseMove, mouse_key_flags(), pack_point(x, y));
}

void mouse_button(uint32_t hwnd, uint32_t button, bool down) {
  hwnd = target(hwnd);
  input::set_mouse_button(button, down);
  // Other buttons reach the input state but post no message; the check also keeps the index inside
  // the two message arrays.
  if (button > 2) return;
  const input::Cursor at = input::cursor();
  post_message(hwnd, down ? kButtonDown[button] : kButtonUp[button], mouse_key_flags(),
               pack_point(at.x, at.y));
}

void mouse_wheel(uint32_t hwnd, int32_t delta) {
  hwnd = target(hwnd);
  input::add_mouse_wheel(delta);
  const input::Cursor at = input::cursor();
  // The stored cursor is relative to the window, while WM_MOUSEWHEEL carries screen coordinates,
  // so the origin is added back.
  const input::Cursor origin = window_origin(hwnd);
  // Screen coordinates, each taken to 16 bits.
  const uint32_t lparam = ((uint32_t(at.y) + uint32_t(origin.y)) & 0xFFFF) << 16 |
                          ((uint32_t(at.x) + uint32_t(origin.x)) & 0xFFFF);
  // The delta fills the high word and the key flags the low one: -120 becomes 0xFF880000.
  post_message(hwnd, kWmMouseWheel, mouse_key_flags() | uint32_t(delta) << 16, lparam);
}

// Losing focus posts the messages in the reverse order of gaining it. The window table's own focus
// field is not touched here.
void focus_event(uint32_t hwnd, bool focused) {
  hwnd = target(hwnd);
  if (focused) {
    post_message(hwnd, kWmActivateApp, 1, 0);
    post_message(hwnd, kWmActivate, 1, 0);
    post_message(hwnd, kWmSetFocus, 0, 0);
  } else {
    input::reset();  // nothing stays stuck down while the game is away
    post_message(hwnd, kWmKillFocus, 0, 0);
    post_message(hwnd, kWmActivate, 0, 0);
    post_message(hwnd, kWmActivateApp, 0, 0);
  }
}

void set_cursor_pos(ApiCall& c) {
  const uint32_t hwnd = input_window();
  const input::Cursor origin = window_origin(hwnd);
  // Turns screen coordinates into window-relative ones: with the window at (100, 50), a request
  // for (300, 200) becomes (200, 150). The unsigned subtraction wraps where a signed one could
  // overflow.
  const int32_t x = int32_t(uint32_t(c.arg(0)) - uint32_t(origin.x));
  const int32_t y = int32_t(uint32_t(c.arg(1)) - uint32_t(origin.y));
  // A request for the current position moves nothing and posts no message, yet still reports
  // success.
  if (input::cursor() != input::Cursor{x, y}) {
    platform::warp_cursor(hwnd, x, y);
    mouse_move(hwnd, x, y);
  }
  c.set_result(1);
}

}  // namespace vl::host::win32
