// The shared input state: what the emulated Windows input functions report. Relative
// mouse motion and wheel not yet handed out, eight mouse buttons, the 256 DirectInput
// key states, the 256 virtual-key down and toggle states behind GetKeyState, the last
// client cursor position, and the gamepad as its last snapshot plus the key script's
// overrides. Every operation takes one mutex, so each call is atomic against all
// others; none calls out while holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::host::input {

// One gamepad snapshot.
struct PadState {
  bool connected = false;  // a gamepad is attached and this is its snapshot
  float left_x = 0;        // -1 (left) ... 1 (right)
  float left_y = 0;        // -1 (down) ... 1 (up)
  float right_x = 0;
  float right_y = 0;       // up positive
  uint32_t buttons = 0;    // bit n while PadButton n is pressed

  bool operator==(const PadState&) const = default;
};
static_assert(sizeof(PadState) == 24);

// Bit numbers of the pad buttons in PadState::buttons; the names are the key
// script's names after "pad.".
enum class PadButton : uint8_t {
  a = 0, b, x, y, lb, rb, lt, rt, back, start, ls, rs, up, down, left, right,
};

// The reporting range of one joystick axis.
struct AxisRange {
  int32_t min = 0;
  int32_t max = 0xFFFF;
};

struct Cursor {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Cursor&) const = default;
};

// Mouse motion and wheel, handed out by write_mouse_state.
void add_mouse_motion(double dx, double dy);
void add_mouse_wheel(int32_t delta);

// Buttons 0-7 (0 left, 1 right, 2 middle, 3 and 4 the side buttons); higher numbers are
// ignored. Buttons 0-4 also set the down state (not the toggle) of the virtual keys
// VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1 and VK_XBUTTON2.
void set_mouse_button(uint32_t button, bool down);
bool mouse_button(uint32_t button);

// The DirectInput key state of a DIK code.
void set_key(uint8_t dik, bool down);

// A virtual key's down state; each change from up to down flips its toggle state.
void set_vk(uint8_t vk, bool down);
bool vk_down(uint8_t vk);
// The GetKeyState value: the toggle state in bit 0, or'ed with 0xFFFFFF80 while down.
int32_t key_state(uint8_t vk);

// The last cursor position in client coordinates.
void set_cursor(int32_t x, int32_t y);
Cursor cursor();

// Clears motion, wheel, buttons, the DirectInput keys, the virtual-key down states and
// the key script's pad overrides. Toggle states, the cursor and the gamepad snapshot
// stay. Called when the game window loses focus, so nothing stays stuck down.
void reset();

// The gamepad's last snapshot.
void set_device_pad(const PadState& pad);
// The key script's pad overrides: a button, or a stick (0 the left one, any other
// value the right one) with both axes clamped to [-1, 1].
void set_script_pad_button(PadButton button, bool down);
void set_script_pad_stick(uint32_t stick, float x, float y);
// The gamepad snapshot (or a disconnected, centred pad) with the key script's buttons
// added and each of its non-zero stick axes in place of the snapshot's.
PadState pad_state();

// The button of an exact, case-sensitive name ("a", "lb", "start", "up" ...).
std::optional<PadButton> pad_button_for_name(std::string_view name);

// DIMOUSESTATE / DIMOUSESTATE2 {i32 lX, lY, lZ, u8 buttons[4 or 8]}, at most len bytes:
// the whole pixels of the motion (the fraction stays for the next read), the wheel
// (then cleared) and the buttons as 0x80 or 0. Motion and wheel are consumed whatever
// len is.
void write_mouse_state(uint8_t* dst, size_t len);
// 256 bytes of DIK key states (0x80 or 0), at most len; bytes beyond 256 untouched.
void write_keyboard_state(uint8_t* dst, size_t len);
// DIJOYSTATE {i32 lX, lY, lZ, lRx, lRy, lRz, i32 sliders[2], u32 pov[4], u8 buttons[32]}
// of the given snapshot, len bytes (zeroed first; a field is written only when len
// reaches its end): the sticks scaled into the axis ranges (lRx, lRy centred), the
// points of view centred and the pad buttons in DirectInput's joystick order. Takes no
// lock.
void write_joystick_state(uint8_t* dst, size_t len, const PadState& pad,
                          const AxisRange (&ranges)[6]);

}  // namespace vl::host::input
