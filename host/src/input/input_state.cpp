/*
 * Keeps one mutex-guarded record of mouse, keyboard, cursor and gamepad input, which setters write
 * and readers turn into GetKeyState values and DirectInput state blocks. Buttons and keys are held
 * as current levels, not events, so a press and release between two reads leaves at most a flipped
 * toggle, while motion and wheel add up until write_mouse_state takes them. The real pad and the
 * key script's overrides are stored apart and joined in pad_state; write_joystick_state formats
 * the snapshot it is given without touching the record.
 */
#include "vl/host/input/input_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vl::host::input {
namespace {

struct State {
  std::mutex mutex;
  double dx = 0;
  double dy = 0;
  int32_t wheel = 0;
  std::array<bool, 8> buttons{};
  std::array<bool, 256> keys{};
  std::array<bool, 256> vk_down{};
  std::array<bool, 256> vk_toggle{};
  int32_t cursor_x = 0;
  int32_t cursor_y = 0;
  PadState device_pad;
  PadState script_pad;  // its connected flag is never set
};

State& state() {
  static State instance;
  return instance;
}

// VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2 for buttons 0-4.
constexpr uint8_t kMouseVks[] = {1, 2, 4, 5, 6};

// The pad button reported as DirectInput joystick button i.
constexpr PadButton kJoyButtons[16] = {
    PadButton::b,    PadButton::a,  PadButton::x,     PadButton::y,
    PadButton::lt,   PadButton::rt, PadButton::lb,    PadButton::rb,
    PadButton::back, PadButton::ls, PadButton::rs,    PadButton::start,
    PadButton::up,   PadButton::right, PadButton::down, PadButton::left,
};

// Indexed by PadButton value, because pad_button_for_name casts the found position to the enum;
// both orders must change together.
constexpr std::string_view kPadNames[16] = {"a",    "b",     "x",  "y",  "lb", "rb",
                                            "lt",   "rt",    "back", "start", "ls", "rs",
                                            "up",   "down",  "left", "right"};

// Whole pixels of an accumulated motion, truncated toward zero and limited to the i32
// range (the lower limit is -2147483647); the rest stays in `value`. A motion that is
// not a number is dropped: it has no pixels to hand out.
int32_t take_whole(double& value) {
  if (std::isnan(value)) {
    value = 0;
    return 0;
  }
  const double whole = value < -2147483647.0 ? -2147483647.0
                                             : std::trunc(std::min(value, 2147483647.0));
  // 2.75 hands out 2 and keeps 0.75, and -2.75 hands out -2 and keeps -0.75, so slow motion adds
  // up over several reads.
  value -= whole;
  return int32_t(whole);
}

// NaN is caught first because std::clamp would pass it through, and its later conversion to an
// integer would be undefined.
float clamp_unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

// v in [-1, 1] scaled into the range, rounded to nearest with halves away from zero.
int32_t scale_axis(float v, AxisRange r) {
  // The span is taken in double since max - min can exceed the i32 range. With 0 to 65535, -1
  // gives 0, 0 gives 32767.5 rounded to 32768, and 1 gives 65535.
  const double span = double(r.max) - double(r.min);
  return int32_t(std::round((double(clamp_unit(v)) + 1.0) * 0.5 * span + r.min));
}

// Gives the same value as scale_axis for 0, so an unused axis rests exactly where a released stick
// does.
int32_t axis_centre(AxisRange r) {
  return int32_t(std::round(r.min + (double(r.max) - double(r.min)) * 0.5));
}

// A field that does not fit completely is skipped: with len 10, offsets 0 and 4 are written and
// offset 8 is not. memcpy lets dst be unaligned.
void put_i32(uint8_t* dst, size_t len, size_t offset, int32_t value) {
  if (len >= offset + 4) std::memcpy(dst + offset, &value, 4);
}

}  // namespace

void add_mouse_motion(double dx, double dy) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.dx += dx;
  s.dy += dy;
}

void add_mouse_wheel(int32_t delta) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.wheel = int32_t(uint32_t(s.wheel) + uint32_t(delta));  // wraps instead of overflowing
}

void set_mouse_button(uint32_t button, bool down) {
  if (button > 7) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.buttons[button] = down;
  if (button <= 4) s.vk_down[kMouseVks[button]] = down;
}

bool mouse_button(uint32_t button) {
  if (button > 7) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.buttons[button];
}

void set_key(uint8_t dik, bool down) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.keys[dik] = down;
}

void set_vk(uint8_t vk, bool down) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The old down state is tested before it is overwritten, so auto-repeated downs do not flip the
  // toggle again.
  if (down && !s.vk_down[vk]) s.vk_toggle[vk] = !s.vk_toggle[vk];
  s.vk_down[vk] = down;
}

bool vk_down(uint8_t vk) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.vk_down[vk];
}

int32_t key_state(uint8_t vk) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Down with the toggle set gives 0xFFFFFF81, which is -127, and down alone gives -128, so a
  // negative result means the key is held.
  return int32_t((s.vk_toggle[vk] ? 1u : 0u) | (s.vk_down[vk] ? 0xFFFFFF80u : 0u));
}

void set_cursor(int32_t x, int32_t y) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.cursor_x = x;
  s.cursor_y = y;
}

Cursor cursor() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return {s.cursor_x, s.cursor_y};
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.dx = s.dy = 0;
  s.wheel = 0;
  s.buttons.fill(false);
  s.keys.fill(false);
  s.vk_down.fill(false);
  s.script_pad = PadState{};
}

void set_device_pad(const PadState& pad) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.device_pad = pad;
}

void set_script_pad_button(PadButton button, bool down) {
  const uint32_t bit = 1u << uint32_t(button);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.script_pad.buttons = down ? s.script_pad.buttons | bit : s.script_pad.buttons & ~bit;
}

void set_script_pad_stick(uint32_t stick, float x, float y) {
  x = clamp_unit(x);
  y = clamp_unit(y);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (stick == 0) {
    s.script_pad.left_x = x;
    s.script_pad.left_y = y;
  } else {
    s.script_pad.right_x = x;
    s.script_pad.right_y = y;
  }
}

PadState pad_state() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Without a device, a leftover snapshot is ignored and the result stays disconnected even when
  // the script supplies buttons or sticks.
  PadState out = s.device_pad.connected ? s.device_pad : PadState{};
  const PadState& script = s.script_pad;
  out.buttons |= script.buttons;
  // A scripted axis at 0 lets the real stick through.
  if (script.left_x != 0) out.left_x = script.left_x;
  if (script.left_y != 0) out.left_y = script.left_y;
  if (script.right_x != 0) out.right_x = script.right_x;
  if (script.right_y != 0) out.right_y = script.right_y;
  return out;
}

std::optional<PadButton> pad_button_for_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kPadNames); ++i)
    if (kPadNames[i] == name) return PadButton(i);
  return std::nullopt;
}

void write_mouse_state(uint8_t* dst, size_t len) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const int32_t fields[3] = {take_whole(s.dx), take_whole(s.dy), s.wheel};
  std::memcpy(dst, fields, std::min<size_t>(len, sizeof fields));
  // The test keeps len - 12 from wrapping below zero. A length of 16 receives four buttons and 20
  // all eight; bytes past 20 are left alone.
  if (len > 12)
    for (size_t i = 0; i < std::min<size_t>(len - 12, 8); ++i)
      dst[12 + i] = s.buttons[i] ? 0x80 : 0;
  s.wheel = 0;
}

void write_keyboard_state(uint8_t* dst, size_t len) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (size_t i = 0; i < std::min<size_t>(len, 256); ++i) dst[i] = s.keys[i] ? 0x80 : 0;
}

void write_joystick_state(uint8_t* dst, size_t len, const PadState& pad,
                          const AxisRange (&ranges)[6]) {
  std::memset(dst, 0, len);
  // DirectInput's y axes grow downward.
  put_i32(dst, len, 0, scale_axis(pad.left_x, ranges[0]));
  // Negating turns pad up into the low end: left_y 1 in a range of 0 to 65535 is written as 0.
  put_i32(dst, len, 4, scale_axis(-pad.left_y, ranges[1]));
  put_i32(dst, len, 8, scale_axis(pad.right_x, ranges[2]));
  put_i32(dst, len, 12, axis_centre(ranges[3]));
  put_i32(dst, len, 16, axis_centre(ranges[4]));
  put_i32(dst, len, 20, scale_axis(-pad.right_y, ranges[5]));
  // The sliders (24-31) stay 0; the points of view are centred (the d-pad is buttons).
  for (size_t pov = 0; pov < 4; ++pov) put_i32(dst, len, 32 + 4 * pov, -1);
  // Each output byte looks up its pad button: with only PadButton::a pressed, bit 0 is set, and
  // since kJoyButtons[1] is a, byte 49 becomes 0x80.
  if (len > 48)
    for (size_t i = 0; i < std::min<size_t>(len - 48, 16); ++i)
      dst[48 + i] = (pad.buttons >> uint32_t(kJoyButtons[i]) & 1) != 0 ? 0x80 : 0;
}

}  // namespace vl::host::input
