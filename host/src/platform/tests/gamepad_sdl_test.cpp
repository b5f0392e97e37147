// The gamepad bridge with SDL's virtual game controllers, in a process without a display:
// DirectInput8Create starts it through the composition root, and the controller device
// reads what the bridge's thread copied into the input state. The virtual controllers get
// SDL's "Virtual Controller" mapping: a b0, b b1, x b2, y b3, back b4, start b6, sticks
// a0-a3, triggers a4 and a5 over the full axis range (-32768 released).
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/platform/gamepad.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vl::host::platform {
namespace {

using win32::testing::call_import;
using win32::testing::call_method;
using win32::testing::scratch;

constexpr uint32_t kCreateDevice = 3, kAcquire = 7, kGetDeviceState = 9;
constexpr uint32_t kWmKeyDown = 0x100, kWmKeyUp = 0x101;

// Joystick buttons and axes of the virtual controller's mapping.
constexpr int kButtonA = 0, kButtonB = 1, kButtonX = 2, kButtonY = 3, kButtonStart = 6;
constexpr int kLeftX = 0, kLeftY = 1, kRightX = 2, kLeftTrigger = 4;

constexpr uint32_t bit(input::PadButton b) { return 1u << uint32_t(b); }

// Waits for the bridge's thread to bring the input state there; false after five seconds.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool pad_has(uint32_t buttons) { return (input::pad_state().buttons & buttons) == buttons; }

// One SDL virtual game controller, detached when it goes.
class VirtualPad {
 public:
  VirtualPad() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    id_ = SDL_JoystickGetDeviceInstanceID(index);
    joystick_ = SDL_JoystickOpen(index);
  }
  ~VirtualPad() { detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  void button(int button, bool down) { SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0); }
  void axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }

  void detach() {
    if (joystick_ == nullptr) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
  }

 private:
  SDL_JoystickID id_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

class GamepadTest : public win32::testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    input::reset();
    const uint32_t out = scratch(4);
    ASSERT_EQ(call_import("DINPUT8.dll", "DirectInput8Create", {0x400000, 0x800, 0, out, 0}).eax, 0u);
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u) << "DirectInput8Create starts the gamepads";
    const uint32_t guid = scratch(16);  // the controller's instance GUID
    mem::write_u32(guid, 0x564C434A);
    mem::write<uint16_t>(guid + 4, 0x0001);
    mem::write<uint16_t>(guid + 6, 0x11F0);
    const uint8_t tail[] = {0x80, 0x00, 0x56, 0x65, 0x6C, 0x6D, 0x6F, 0x72};
    for (int i = 0; i < 8; ++i) mem::write<uint8_t>(guid + 8 + i, tail[i]);
    ASSERT_EQ(call_method(mem::read_u32(out), kCreateDevice, {guid, out, 0}).eax, 0u);
    controller_ = mem::read_u32(out);
    ASSERT_EQ(call_method(controller_, kAcquire).eax, 0u);
    state_ = scratch(80);
    drain_queue();
  }

  // An 80-byte DIJOYSTATE read.
  void read_state() { ASSERT_EQ(call_method(controller_, kGetDeviceState, {80, state_}).eax, 0u); }
  int32_t axis(uint32_t offset) const { return mem::read<int32_t>(state_ + offset); }
  uint8_t joystick_button(uint32_t n) const { return mem::read<uint8_t>(state_ + 48 + n); }

  // Every queued message through PeekMessageA: {message, wParam, lParam}.
  static std::vector<std::array<uint32_t, 3>> drain_queue() {
    const uint32_t msg = scratch(28);
    std::vector<std::array<uint32_t, 3>> out;
    while (call_import("USER32.dll", "PeekMessageA", {msg, 0, 0, 0, 1}).eax != 0)
      out.push_back({mem::read_u32(msg + 4), mem::read_u32(msg + 8), mem::read_u32(msg + 12)});
    return out;
  }

  // SDL's video must not find a display here: the bridge never starts it anyway.
  testkit::ScopedEnv no_display_{"DISPLAY", nullptr};
  testkit::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", nullptr};
  uint32_t controller_ = 0;
  uint32_t state_ = 0;
};

TEST_F(GamepadTest, SticksAndButtonsReachTheControllerState) {
  ::testing::internal::CaptureStderr();
  VirtualPad pad;
  ASSERT_TRUE(eventually([] { return input::pad_state().connected; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INPUT] controller connected: Virtual Controller\n");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  pad.axis(kLeftX, 32767);
  pad.axis(kLeftY, -32768);  // up in SDL's orientation
  pad.axis(kRightX, 32767);
  pad.button(kButtonB, true);
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::b)); }));
  read_state();
  EXPECT_EQ(axis(0), 65535);
  EXPECT_EQ(axis(4), 0) << "the stick up is lY at its minimum";
  EXPECT_EQ(axis(8), 65535);
  EXPECT_EQ(joystick_button(0), 0x80) << "B";
  EXPECT_EQ(joystick_button(1), 0);

  pad.button(kButtonB, false);
  pad.button(kButtonA, true);
  ASSERT_TRUE(eventually([] { return input::pad_state().buttons == bit(input::PadButton::a); }));
  read_state();
  EXPECT_EQ(joystick_button(0), 0);
  EXPECT_EQ(joystick_button(1), 0x80) << "A";
}

TEST_F(GamepadTest, StartHeldAcrossAReadIsOneEscapeDownThenOneUp) {
  VirtualPad pad;
  pad.button(kButtonStart, true);
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::start)); }));
  read_state();
  read_state();  // still held: nothing more
  EXPECT_EQ(joystick_button(11), 0x80);
  EXPECT_EQ(drain_queue(), (std::vector<std::array<uint32_t, 3>>{{kWmKeyDown, 0x1B, 0x00010001}}));
  EXPECT_TRUE(input::vk_down(0x1B));

  pad.button(kButtonStart, false);
  ASSERT_TRUE(eventually([] { return !pad_has(bit(input::PadButton::start)); }));
  read_state();
  EXPECT_EQ(drain_queue(), (std::vector<std::array<uint32_t, 3>>{{kWmKeyUp, 0x1B, 0xC0010001}}));
  EXPECT_FALSE(input::vk_down(0x1B));
}

TEST_F(GamepadTest, StartPressedAndReleasedBetweenReadsIsNoEscape) {
  VirtualPad pad;
  ASSERT_TRUE(eventually([] { return input::pad_state().connected; }));
  read_state();
  pad.button(kButtonStart, true);
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::start)); }));
  pad.button(kButtonStart, false);
  ASSERT_TRUE(eventually([] { return !pad_has(bit(input::PadButton::start)); }));
  read_state();
  EXPECT_TRUE(drain_queue().empty());
}

TEST_F(GamepadTest, ATriggerCountsAsPressedFromHalfItsTravel) {
  VirtualPad pad;
  // X marks that the bridge has seen the trigger value set before it.
  pad.axis(kLeftTrigger, Sint16(-32768 + 65535 * 3 / 10));
  pad.button(kButtonX, true);
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::x)); }));
  EXPECT_FALSE(pad_has(bit(input::PadButton::lt))) << "30 % of the travel";

  pad.axis(kLeftTrigger, Sint16(-32768 + 65535 * 6 / 10));
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::lt)); })) << "60 % of the travel";
  read_state();
  EXPECT_EQ(joystick_button(4), 0x80) << "lt";
}

TEST_F(GamepadTest, TheNextControllerTakesOverWithItsHeldButtons) {
  VirtualPad first;
  ASSERT_TRUE(eventually([] { return input::pad_state().connected; }));
  VirtualPad second;
  second.button(kButtonY, true);
  first.button(kButtonA, true);  // seen after the second pad came
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::a)); }));
  EXPECT_FALSE(pad_has(bit(input::PadButton::y))) << "the second pad waits";

  ::testing::internal::CaptureStderr();
  first.detach();
  ASSERT_TRUE(eventually([] { return input::pad_state().buttons == bit(input::PadButton::y); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] controller disconnected: Virtual Controller\n"
            "[INPUT] controller connected: Virtual Controller\n");
  EXPECT_TRUE(input::pad_state().connected);
}

TEST_F(GamepadTest, DetachingTheLastControllerLeavesTheZeroPadAndTheScript) {
  VirtualPad pad;
  pad.axis(kLeftX, 20000);
  pad.button(kButtonA, true);
  ASSERT_TRUE(eventually([] { return pad_has(bit(input::PadButton::a)); }));
  input::set_script_pad_button(input::PadButton::rb, true);
  pad.detach();
  ASSERT_TRUE(eventually([] { return !input::pad_state().connected; }));
  EXPECT_EQ(input::pad_state(), (input::PadState{.buttons = bit(input::PadButton::rb)}));
}

// Starts the bridge, then sends itself Ctrl+C: the default action must end it.
[[noreturn]] void interrupt_after_starting() {
  start_gamepads();
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) std::_Exit(2);
  std::raise(SIGINT);
  std::_Exit(0);
}

TEST(GamepadDeathTest, StartingTheBridgeLeavesCtrlCItsDefaultAction) {
  EXPECT_EXIT(interrupt_after_starting(), ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace vl::host::platform
