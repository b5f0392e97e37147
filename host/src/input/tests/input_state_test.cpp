// The shared input state and its DirectInput state-block writers.
#include "vl/host/input/input_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace vl::host::input {
namespace {

// Every test starts from released keys and buttons, no motion, no pad and the cursor
// at (0, 0); toggle states carry over, so tests that read them compare before and after.
class InputState : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    set_device_pad({});
    set_cursor(0, 0);
  }
};

struct MouseState {
  int32_t x, y, z;
  uint8_t buttons[8];
};

MouseState read_mouse(size_t len = sizeof(MouseState)) {
  MouseState m;
  std::memset(&m, 0xAB, sizeof m);
  write_mouse_state(reinterpret_cast<uint8_t*>(&m), len);
  return m;
}

TEST_F(InputState, MotionIsHandedOutInWholePixelsAndTheFractionCarriesOver) {
  add_mouse_motion(0.6, 0);
  add_mouse_motion(0.6, 0);
  EXPECT_EQ(read_mouse().x, 1);
  add_mouse_motion(0.8, 0);  // 0.2 left over + 0.8
  EXPECT_EQ(read_mouse().x, 1);
  EXPECT_EQ(read_mouse().x, 0);

  add_mouse_motion(-1.5, 2.25);
  MouseState m = read_mouse();
  EXPECT_EQ(m.x, -1);  // toward zero
  EXPECT_EQ(m.y, 2);
  add_mouse_motion(-0.5, 0.75);  // -0.5 - 0.5 and 0.25 + 0.75
  m = read_mouse();
  EXPECT_EQ(m.x, -1);
  EXPECT_EQ(m.y, 1);
}

TEST_F(InputState, MotionBeyondTheI32RangeIsHandedOutInPieces) {
  add_mouse_motion(3e9, -3e9);
  MouseState m = read_mouse();
  EXPECT_EQ(m.x, 2147483647);
  EXPECT_EQ(m.y, -2147483647);
  m = read_mouse();
  EXPECT_EQ(m.x, 3000000000 - 2147483647);
  EXPECT_EQ(m.y, -(3000000000 - 2147483647));
  add_mouse_motion(std::nan(""), 1);  // a bad host delta is dropped, not stuck
  m = read_mouse();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 1);
  add_mouse_motion(2, 0);
  EXPECT_EQ(read_mouse().x, 2);
}

TEST_F(InputState, MouseStateLengths) {
  set_mouse_button(0, true);
  set_mouse_button(3, true);
  set_mouse_button(5, true);
  add_mouse_wheel(120);
  add_mouse_wheel(-240);
  add_mouse_motion(4, 5);

  // DIMOUSESTATE2: eight buttons.
  MouseState m = read_mouse(20);
  EXPECT_EQ(m.x, 4);
  EXPECT_EQ(m.y, 5);
  EXPECT_EQ(m.z, -120);
  EXPECT_EQ(std::vector<uint8_t>(m.buttons, m.buttons + 8),
            (std::vector<uint8_t>{0x80, 0, 0, 0x80, 0, 0x80, 0, 0}));
  EXPECT_EQ(read_mouse(20).z, 0);  // the wheel is handed out once

  // DIMOUSESTATE: four buttons, the rest untouched.
  m = read_mouse(16);
  EXPECT_EQ(std::vector<uint8_t>(m.buttons, m.buttons + 8),
            (std::vector<uint8_t>{0x80, 0, 0, 0x80, 0xAB, 0xAB, 0xAB, 0xAB}));

  // Eight bytes: lX and lY only, but motion and wheel are consumed all the same.
  add_mouse_motion(7, 8);
  add_mouse_wheel(120);
  m = read_mouse(8);
  EXPECT_EQ(m.x, 7);
  EXPECT_EQ(m.y, 8);
  EXPECT_EQ(uint32_t(m.z), 0xABABABABu);
  m = read_mouse();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.z, 0);
}

TEST_F(InputState, MouseButtonsAndTheirVirtualKeys) {
  struct Case {
    uint32_t button;
    int vk;  // -1: none
  };
  for (const Case c : {Case{0, 1}, {1, 2}, {2, 4}, {3, 5}, {4, 6}, {5, -1}, {7, -1}}) {
    SCOPED_TRACE(c.button);
    const int32_t toggle = c.vk < 0 ? 0 : key_state(uint8_t(c.vk)) & 1;
    set_mouse_button(c.button, true);
    EXPECT_TRUE(mouse_button(c.button));
    for (int vk : {1, 2, 4, 5, 6}) EXPECT_EQ(vk_down(uint8_t(vk)), vk == c.vk) << vk;
    if (c.vk >= 0) {
      EXPECT_EQ(key_state(uint8_t(c.vk)) & 1, toggle);  // no toggle change
    }
    set_mouse_button(c.button, false);
    EXPECT_FALSE(mouse_button(c.button));
    if (c.vk >= 0) {
      EXPECT_FALSE(vk_down(uint8_t(c.vk)));
    }
  }
  set_mouse_button(8, true);  // ignored
  EXPECT_FALSE(mouse_button(8));
  for (uint32_t b = 0; b < 8; ++b) EXPECT_FALSE(mouse_button(b));
}

TEST_F(InputState, VirtualKeyTogglesFlipOnEachPress) {
  const int32_t before = key_state(0x14) & 1;
  set_vk(0x14, true);
  set_vk(0x14, true);  // held, no second flip
  EXPECT_EQ(key_state(0x14), int32_t(0xFFFFFF80u | uint32_t(before ^ 1)));
  EXPECT_EQ(key_state(0x14) & 0xFFFF, before ? 0xFF80 : 0xFF81);
  set_vk(0x14, false);
  EXPECT_EQ(key_state(0x14), before ^ 1);
  set_vk(0x14, true);
  set_vk(0x14, false);
  EXPECT_EQ(key_state(0x14), before);  // press, release, press: two flips

  set_vk(0x90, false);  // a release of a key that is up flips nothing
  const int32_t numlock = key_state(0x90);
  set_vk(0x90, false);
  EXPECT_EQ(key_state(0x90), numlock);
}

TEST_F(InputState, ResetClearsWhatCouldStickButKeepsTogglesCursorAndPad) {
  const int32_t caps = key_state(0x14) & 1;
  set_vk(0x14, true);
  set_vk(0x41, true);
  set_key(0x1E, true);
  set_mouse_button(1, true);
  add_mouse_motion(3.5, 1);
  add_mouse_wheel(120);
  set_cursor(-4, 9);
  const PadState pad{true, 0.5f, 0, 0, 0, 0x3};
  set_device_pad(pad);
  set_script_pad_button(PadButton::start, true);
  set_script_pad_stick(1, 0.25f, 0.5f);

  reset();
  EXPECT_FALSE(vk_down(0x14));
  EXPECT_FALSE(vk_down(0x41));
  EXPECT_FALSE(vk_down(2));
  EXPECT_FALSE(mouse_button(1));
  uint8_t keys[256];
  write_keyboard_state(keys, sizeof keys);
  EXPECT_EQ(keys[0x1E], 0);
  const MouseState m = read_mouse();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.z, 0);
  EXPECT_EQ(key_state(0x14), caps ^ 1);  // Caps Lock's toggle stays
  EXPECT_EQ(cursor(), (Cursor{-4, 9}));
  EXPECT_EQ(pad_state(), pad);  // the script's overrides are gone, the snapshot stays
}

TEST_F(InputState, KeyboardStateBlock) {
  set_key(0x1E, true);
  set_key(0xC8, true);
  set_key(0xC8, false);
  set_key(0xFF, true);
  std::vector<uint8_t> block(300, 0xAB);
  write_keyboard_state(block.data(), block.size());
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(block[i], i == 0x1E || i == 0xFF ? 0x80 : 0) << i;
  EXPECT_EQ(block[256], 0xAB);  // beyond 256: untouched
  std::vector<uint8_t> short_block(16, 0xAB);
  write_keyboard_state(short_block.data(), 8);
  EXPECT_EQ(short_block[7], 0);
  EXPECT_EQ(short_block[8], 0xAB);
}

TEST_F(InputState, PadStateMergesTheScriptOverrides) {
  // No gamepad: the script alone, not connected.
  set_script_pad_stick(0, 0.5f, -1.0f);
  PadState p = pad_state();
  EXPECT_FALSE(p.connected);
  EXPECT_EQ(p.left_x, 0.5f);
  EXPECT_EQ(p.left_y, -1.0f);

  // A real stick at (0.3, 0.3) and a scripted (0, 0.8): the zero lets the real x through.
  set_device_pad({true, 0.3f, 0.3f, -0.2f, 0.1f, 1u << 0});
  set_script_pad_stick(0, 0, 0.8f);
  set_script_pad_button(PadButton::y, true);
  set_script_pad_button(PadButton::a, true);
  set_script_pad_button(PadButton::a, false);
  p = pad_state();
  EXPECT_TRUE(p.connected);
  EXPECT_EQ(p.left_x, 0.3f);
  EXPECT_EQ(p.left_y, 0.8f);
  EXPECT_EQ(p.right_x, -0.2f);
  EXPECT_EQ(p.buttons, 0x9u);  // the pad's A (the script released only its own) and Y

  // A snapshot that is not connected counts as no pad.
  set_device_pad({false, 0.9f, 0.9f, 0.9f, 0.9f, 0xFFFF});
  p = pad_state();
  EXPECT_EQ(p.left_x, 0.0f);
  EXPECT_EQ(p.right_x, 0.0f);
  EXPECT_EQ(p.buttons, 0x8u);

  // Stick values are clamped; any stick other than 0 is the right one.
  set_script_pad_stick(7, 3.0f, -2.0f);
  p = pad_state();
  EXPECT_EQ(p.right_x, 1.0f);
  EXPECT_EQ(p.right_y, -1.0f);
}

TEST(PadButtons, NamesAreExactAndCaseSensitive) {
  const char* names[] = {"a",     "b",  "x",  "y",  "lb", "rb",   "lt",   "rt",
                         "back", "start", "ls", "rs", "up", "down", "left", "right"};
  for (uint32_t bit = 0; bit < 16; ++bit)
    EXPECT_EQ(pad_button_for_name(names[bit]), PadButton(bit)) << names[bit];
  for (const char* bad : {"A", "Start", "", "pad.a", "select", "l"})
    EXPECT_EQ(pad_button_for_name(bad), std::nullopt) << bad;
}

struct JoyState {
  int32_t axes[6];
  int32_t sliders[2];
  uint32_t pov[4];
  uint8_t buttons[32];
};
static_assert(sizeof(JoyState) == 80);

JoyState joystick(const PadState& pad, AxisRange range, size_t len = sizeof(JoyState)) {
  JoyState j;
  std::memset(&j, 0xAB, sizeof j);
  const AxisRange ranges[6] = {range, range, range, range, range, range};
  write_joystick_state(reinterpret_cast<uint8_t*>(&j), len, pad, ranges);
  return j;
}

TEST(JoystickState, AxesScaleIntoTheRange) {
  struct Case {
    float v;
    AxisRange range;
    int32_t lx;  // left_x = v
    int32_t ly;  // left_y = v, reported downward
  };
  const Case cases[] = {
      {-1, {0, 0xFFFF}, 0, 65535},
      {0, {0, 0xFFFF}, 32768, 32768},  // 32767.5 rounds away from zero
      {1, {0, 0xFFFF}, 65535, 0},
      {1, {-1000, 1000}, 1000, -1000},
      {0.5f, {-1000, 1000}, 500, -500},
      {0, {-3, 0}, -2, -2},              // -1.5 away from zero
      {4, {0, 100}, 100, 0},             // clamped
      {-1, {-2147483647 - 1, 2147483647}, -2147483647 - 1, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    const JoyState j = joystick({true, c.v, c.v, c.v, c.v, 0}, c.range);
    EXPECT_EQ(j.axes[0], c.lx);
    EXPECT_EQ(j.axes[1], c.ly);
    EXPECT_EQ(j.axes[2], c.lx);  // right x
    EXPECT_EQ(j.axes[5], c.ly);  // right y
  }
  JoyState j = joystick({}, {0, 0xFFFF});
  EXPECT_EQ(j.axes[3], 32768);  // lRx and lRy: the centres
  EXPECT_EQ(j.axes[4], 32768);
  j = joystick({}, {-1000, 1000});
  EXPECT_EQ(j.axes[3], 0);
}

TEST(JoystickState, LayoutPovsButtonsAndShortBlocks) {
  const uint32_t b = 1u << uint32_t(PadButton::b);
  const uint32_t a = 1u << uint32_t(PadButton::a);
  const uint32_t left = 1u << uint32_t(PadButton::left);
  JoyState j = joystick({true, 0, 0, 0, 0, b | a | left}, {0, 0xFFFF});
  EXPECT_EQ(j.sliders[0], 0);
  EXPECT_EQ(j.sliders[1], 0);
  for (uint32_t pov : j.pov) EXPECT_EQ(pov, 0xFFFFFFFFu);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(j.buttons[i], i == 0 || i == 1 || i == 15 ? 0x80 : 0) << i;

  // Joystick button i reports these pad buttons.
  const PadButton order[16] = {PadButton::b,    PadButton::a,  PadButton::x,     PadButton::y,
                               PadButton::lt,   PadButton::rt, PadButton::lb,    PadButton::rb,
                               PadButton::back, PadButton::ls, PadButton::rs,    PadButton::start,
                               PadButton::up,   PadButton::right, PadButton::down, PadButton::left};
  for (int i = 0; i < 16; ++i) {
    j = joystick({true, 0, 0, 0, 0, 1u << uint32_t(order[i])}, {0, 0xFFFF});
    for (int k = 0; k < 16; ++k) EXPECT_EQ(j.buttons[k], k == i ? 0x80 : 0) << i << " " << k;
  }

  // Fields only when the length reaches their end; the rest of the length is zeroed.
  j = joystick({true, 1, 0, 0, 0, a}, {0, 0xFFFF}, 6);
  EXPECT_EQ(j.axes[0], 65535);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&j);
  EXPECT_EQ(bytes[4], 0);
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[6], 0xAB);
  j = joystick({true, 0, 0, 0, 0, a}, {0, 0xFFFF}, 40);
  EXPECT_EQ(j.pov[1], 0xFFFFFFFFu);
  EXPECT_EQ(j.pov[2], 0xABABABABu);
  j = joystick({true, 0, 0, 0, 0, a}, {0, 0xFFFF}, 50);
  EXPECT_EQ(j.buttons[1], 0x80);
  EXPECT_EQ(j.buttons[2], 0xAB);
}

TEST_F(InputState, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) {
        add_mouse_motion(1, -1);
        add_mouse_wheel(1);
      }
    });
  for (auto& t : threads) t.join();
  const MouseState m = read_mouse();
  EXPECT_EQ(m.x, 40000);
  EXPECT_EQ(m.y, -40000);
  EXPECT_EQ(m.z, 40000);
}

}  // namespace
}  // namespace vl::host::input
