// Host input as window messages: key, mouse, wheel and focus events, the window that
// receives input, and SetCursorPos.
#include "user32_fixture.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/platform/fake_window_system.hpp"
#include "vl/host/platform/window.hpp"

#include <optional>

namespace vl::host::win32 {
namespace {

using testing::create_window;
using testing::drain_queue;
using testing::ensure_class;
using testing::Msg;
using testing::user32;
using testing::user32_eax;

class HostInputTest : public testing::User32Test {
 protected:
  void SetUp() override {
    testing::User32Test::SetUp();
    ensure_class("Game Window");
    hwnd_ = create_window("Game Window", "GTA: San Andreas", 100, 50, 640, 480);
    drain_queue();
  }
  uint32_t hwnd_ = 0;
};

// Keys as the key table has them.
constexpr input::Key kA{.name = "a", .vk = 0x41, .scan = 0x1E};
constexpr input::Key kW{.name = "w", .vk = 0x57, .scan = 0x11};
constexpr input::Key kF4{.name = "f4", .vk = 0x73, .scan = 0x3E};
constexpr input::Key kF10{.name = "f10", .vk = 0x79, .scan = 0x44};
constexpr input::Key kLeftAlt{.name = "lalt", .vk = 0x12, .side_vk = 0xA4, .scan = 0x38};
constexpr input::Key kLeftCtrl{.name = "lctrl", .vk = 0x11, .side_vk = 0xA2, .scan = 0x1D};
constexpr input::Key kRightCtrl{
    .name = "rctrl", .vk = 0x11, .side_vk = 0xA3, .scan = 0x1D, .extended = true};
constexpr input::Key kLeftShift{.name = "lshift", .vk = 0x10, .side_vk = 0xA0, .scan = 0x2A};
constexpr input::Key kRightShift{.name = "rshift", .vk = 0x10, .side_vk = 0xA1, .scan = 0x36};

bool dik_down(uint8_t dik) {
  uint8_t keys[256];
  input::write_keyboard_state(keys, sizeof keys);
  return keys[dik] == 0x80;
}

TEST_F(HostInputTest, KeyMessagesAndTheirLParams) {
  key_event(hwnd_, kA, true, false);
  key_event(hwnd_, kA, true, true);   // auto-repeat
  key_event(hwnd_, kA, true, false);  // pressed again while down: previous state set
  EXPECT_TRUE(input::vk_down(0x41));
  EXPECT_TRUE(dik_down(0x1E));
  key_event(hwnd_, kA, false, false);
  key_event(hwnd_, kA, false, false);  // a release of a key that is up still says "was down"
  EXPECT_FALSE(input::vk_down(0x41));
  EXPECT_FALSE(dik_down(0x1E));
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x100, 0x41, 0x001E0001},
                                             {hwnd_, 0x100, 0x41, 0x401E0001},
                                             {hwnd_, 0x100, 0x41, 0x401E0001},
                                             {hwnd_, 0x101, 0x41, 0xC01E0001},
                                             {hwnd_, 0x101, 0x41, 0xC01E0001}}));
}

TEST_F(HostInputTest, SystemKeys) {
  struct Step {
    input::Key key;
    bool down;
    std::optional<Msg> expected;  // when this step's message is checked
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"Alt alone",
       {{kLeftAlt, true, Msg{0, 0x104, 0x12, 0x20380001}},
        {kLeftAlt, false, Msg{0, 0x105, 0x12, 0xE0380001}}}},
      {"Alt+F4",
       {{kLeftAlt, true, {}},
        {kF4, true, Msg{0, 0x104, 0x73, 0x203E0001}},
        {kF4, false, Msg{0, 0x105, 0x73, 0xE03E0001}},
        {kLeftAlt, false, {}}}},
      {"Ctrl+Alt+F4",
       {{kLeftCtrl, true, Msg{0, 0x100, 0x11, 0x001D0001}},
        {kLeftAlt, true, Msg{0, 0x100, 0x12, 0x00380001}},
        {kF4, true, Msg{0, 0x100, 0x73, 0x003E0001}},
        {kF4, false, {}},
        {kLeftAlt, false, {}},
        {kLeftCtrl, false, {}}}},
      {"F10 alone",
       {{kF10, true, Msg{0, 0x104, 0x79, 0x00440001}},
        {kF10, false, Msg{0, 0x105, 0x79, 0xC0440001}}}},
      {"F10 with Alt",
       {{kLeftAlt, true, {}}, {kF10, true, Msg{0, 0x104, 0x79, 0x20440001}}, {kLeftAlt, false, {}},
        {kF10, false, Msg{0, 0x105, 0x79, 0xC0440001}}}},
      {"Right Ctrl is extended",
       {{kRightCtrl, true, Msg{0, 0x100, 0x11, 0x011D0001}},
        {kRightCtrl, false, Msg{0, 0x101, 0x11, 0xC11D0001}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) {
      key_event(hwnd_, step.key, step.down, false);
      const std::vector<Msg> posted = drain_queue();
      ASSERT_EQ(posted.size(), 1u);
      if (step.expected) {
        Msg expected = *step.expected;
        expected[0] = hwnd_;
        EXPECT_EQ(posted[0], expected) << step.key.name << (step.down ? " down" : " up");
      }
    }
    for (uint8_t vk : {0x10, 0x11, 0x12, 0xA2, 0xA3, 0xA4}) EXPECT_FALSE(input::vk_down(vk)) << vk;
  }
  key_event(hwnd_, kRightCtrl, true, false);
  EXPECT_TRUE(dik_down(0x9D));  // scan code with 0x80 for an extended key
  EXPECT_FALSE(dik_down(0x1D));
  key_event(hwnd_, kRightCtrl, false, false);
}

TEST_F(HostInputTest, GenericKeyStaysDownWhileEitherSideIs) {
  key_event(hwnd_, kLeftShift, true, false);
  key_event(hwnd_, kRightShift, true, false);
  EXPECT_TRUE(input::vk_down(0x10));
  EXPECT_TRUE(input::vk_down(0xA0));
  EXPECT_TRUE(input::vk_down(0xA1));
  key_event(hwnd_, kLeftShift, false, false);
  EXPECT_FALSE(input::vk_down(0xA0));
  EXPECT_TRUE(input::vk_down(0x10));
  key_event(hwnd_, kRightShift, false, false);
  EXPECT_FALSE(input::vk_down(0x10));
  // Each side's press is a fresh press of its own key, though Shift was already down.
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x100, 0x10, 0x002A0001},
                                             {hwnd_, 0x100, 0x10, 0x00360001},
                                             {hwnd_, 0x101, 0x10, 0xC02A0001},
                                             {hwnd_, 0x101, 0x10, 0xC0360001}}));
}

TEST_F(HostInputTest, MouseMovesAndButtons) {
  mouse_move(hwnd_, -5, 300);
  EXPECT_EQ(input::cursor(), (input::Cursor{-5, 300}));
  mouse_move(hwnd_, 7, 8);  // coalesces with the previous move
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x200, 0, 0x00080007}}));
  mouse_move(hwnd_, -5, 300);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x200, 0, 0x012CFFFB}}));

  struct Case {
    uint32_t button;
    bool down;
    std::optional<Msg> expected;  // wParam: the flags after the change
  };
  const Case cases[] = {
      {0, true, Msg{0, 0x201, 0x01, 0}},  {1, true, Msg{0, 0x204, 0x03, 0}},
      {2, true, Msg{0, 0x207, 0x13, 0}},  {3, true, {}},
      {4, true, {}},                      {0, false, Msg{0, 0x202, 0x12, 0}},
      {1, false, Msg{0, 0x205, 0x10, 0}}, {2, false, Msg{0, 0x208, 0x00, 0}},
      {3, false, {}},
  };
  mouse_move(hwnd_, 30, 40);
  drain_queue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    mouse_button(hwnd_, c.button, c.down);
    EXPECT_EQ(input::mouse_button(c.button), c.down);
    std::vector<Msg> expected;
    if (c.expected)  // at the stored cursor
      expected.push_back({hwnd_, (*c.expected)[1], (*c.expected)[2], 0x0028001E});
    EXPECT_EQ(drain_queue(), expected);
  }
  EXPECT_TRUE(input::vk_down(6));  // button 4: VK_XBUTTON2
  EXPECT_FALSE(input::vk_down(5));
  mouse_button(hwnd_, 4, false);

  // Shift and Ctrl show in the flags of moves.
  key_event(hwnd_, kLeftShift, true, false);
  key_event(hwnd_, kRightCtrl, true, false);
  mouse_button(hwnd_, 0, true);
  drain_queue();
  mouse_move(hwnd_, 1, 2);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x200, 0x0D, 0x00020001}}));
}

TEST_F(HostInputTest, WheelReportsScreenCoordinates) {
  mouse_move(hwnd_, 10, 20);
  drain_queue();
  mouse_wheel(hwnd_, 120);  // a notch up
  mouse_wheel(hwnd_, -240);
  // The window stands at (100, 50): the cursor is at (110, 70) on the screen.
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x20A, 0x00780000, 0x0046006E},
                                             {hwnd_, 0x20A, 0xFF100000, 0x0046006E}}));
  int32_t mouse[3];
  input::write_mouse_state(reinterpret_cast<uint8_t*>(mouse), sizeof mouse);
  EXPECT_EQ(mouse[2], -120);  // the total DirectInput reports

  mouse_button(hwnd_, 1, true);
  mouse_move(hwnd_, -200, 65500);  // each coordinate taken to 16 bits
  drain_queue();
  mouse_wheel(hwnd_, 120);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x20A, 0x00780002, 0x000EFF9C}}));
}

TEST_F(HostInputTest, FocusMessagesAndTheResetOnLoss) {
  focus_event(hwnd_, true);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x1C, 1, 0},
                                             {hwnd_, 0x06, 1, 0},
                                             {hwnd_, 0x07, 0, 0}}));
  key_event(hwnd_, kW, true, false);
  mouse_button(hwnd_, 0, true);
  input::add_mouse_motion(12, 0);
  drain_queue();
  focus_event(hwnd_, false);
  EXPECT_FALSE(input::vk_down(0x57));  // W no longer held
  EXPECT_FALSE(dik_down(0x11));
  EXPECT_FALSE(input::mouse_button(0));
  int32_t mouse[3];
  input::write_mouse_state(reinterpret_cast<uint8_t*>(mouse), sizeof mouse);
  EXPECT_EQ(mouse[0], 0);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x08, 0, 0},
                                             {hwnd_, 0x06, 0, 0},
                                             {hwnd_, 0x1C, 0, 0}}));
  // W's release after the loss is an ordinary key-up.
  key_event(hwnd_, kW, false, false);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x101, 0x57, 0xC0110001}}));
}

TEST_F(HostInputTest, TheInputWindow) {
  const uint32_t hidden = hwnd_;
  const uint32_t shown = create_window("Game Window", "shown");
  const uint32_t child = create_window("Game Window", "child", 0, 0, 10, 10, shown);
  user32("ShowWindow", {child, 5});
  // No focus, no foreground, nothing visible at the top: the first window.
  EXPECT_EQ(input_window(), hidden);
  user32("ShowWindow", {shown, 5});
  EXPECT_EQ(input_window(), shown);  // the visible top-level window, not the visible child
  user32("SetForegroundWindow", {child});
  EXPECT_EQ(input_window(), child);
  user32("SetFocus", {hidden});
  EXPECT_EQ(input_window(), hidden);
  user32("DestroyWindow", {hidden});  // a focus window that is gone counts no more
  EXPECT_EQ(input_window(), child);
  user32("DestroyWindow", {child});
  EXPECT_EQ(input_window(), shown);

  // hwnd 0 means the input window.
  key_event(0, kA, true, false);
  mouse_move(0, 1, 1);
  focus_event(0, true);
  for (const Msg& m : drain_queue()) EXPECT_EQ(m[0], shown) << m[1];
  user32("DestroyWindow", {shown});
  EXPECT_EQ(input_window(), 0u);
  key_event(0, kA, false, false);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{0, 0x101, 0x41, 0xC01E0001}}));
}

TEST_F(HostInputTest, SetCursorPosMovesInClientCoordinates) {
  // The guest window's host window, focused, with the mouse over it.
  auto owned = std::make_unique<platform::FakeWindowSystem>();
  platform::FakeWindowSystem* system = owned.get();
  platform::set_window_system(std::move(owned));
  ::testing::internal::CaptureStderr();
  platform::create_window(hwnd_, "", 640, 480);
  ::testing::internal::GetCapturedStderr();
  system->key_window = system->last();
  system->mouse = std::make_pair(1.0, 1.0);
  user32("SetFocus", {hwnd_});
  EXPECT_EQ(user32_eax("SetCursorPos", {130, 80}), 1u);
  // The real cursor goes to the centre of the client pixel.
  EXPECT_EQ(system->warps, (std::vector<platform::FakeWarp>{{system->last(), 30.5, 30.5}}));
  EXPECT_EQ(input::cursor(), (input::Cursor{30, 30}));
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x200, 0, 0x001E001E}}));
  // Where the cursor already is: nothing.
  EXPECT_EQ(user32_eax("SetCursorPos", {130, 80}), 1u);
  EXPECT_EQ(system->warps.size(), 1u);
  EXPECT_TRUE(drain_queue().empty());
  EXPECT_EQ(user32_eax("SetCursorPos", {50, 40}), 1u);  // left of and above the window
  EXPECT_EQ(system->warps.back(), (platform::FakeWarp{system->last(), -49.5, -9.5}));
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{hwnd_, 0x200, 0, 0xFFF6FFCE}}));
}

}  // namespace
}  // namespace vl::host::win32
