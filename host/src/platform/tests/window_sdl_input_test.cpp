// The window layer on the SDL window system under an X server (xvfb-run): events that
// the X server itself sends, injected with XTest, reach the input callbacks as the game
// input they stand for.
#include "input_recorder.hpp"
#include "vl/host/platform/window_sdl.hpp"
#include "vl/host/platform/x_server_kit.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vl::host::platform {
namespace {

using Got = std::vector<std::string>;

class WindowSdlInput : public ::testing::Test {
 protected:
  static constexpr uint32_t kHwnd = 1;

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE(x.valid()) << "no X server with XTest";
    x.move_to(0, 0);  // outside the window to come
    set_window_system(sdl_window_system());
    ASSERT_TRUE(has_window_server());
    set_window_config({});
    record_window_layer([this](std::string line) { record(std::move(line)); });
    ::testing::internal::CaptureStderr();
    create_window(kHwnd, "xtest input", 640, 480);
    show_window(kHwnd, true);
    ::testing::internal::GetCapturedStderr();
    window = x.wait_for_window("xtest input", 10);
    ASSERT_NE(window, 0u);
    origin = x.origin(window);
    x.focus(window);
    ASSERT_EQ(pump_for(1), Got{"focus 1 true"});
  }
  void TearDown() override {
    stop_recording_window_layer();
    set_window_system(nullptr);
  }

  // Pumps until `count` callbacks arrived, or until `done` says so (or five seconds
  // passed), then a little longer so that any extra ones show too.
  Got pump_for(size_t count) {
    return pump_until([count](const Got& so_far) { return so_far.size() >= count; });
  }
  Got pump_until(const std::function<bool(const Got&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(got) && std::chrono::steady_clock::now() < until) {
      pump_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pump_events();
    return std::exchange(got, {});
  }

  // The recorder. A move to where the one just before went says nothing new (SDL reports
  // a crossing and the motion with it), so it is left out.
  void record(std::string line) {
    if (line.starts_with("move ") && !got.empty() && got.back() == line) return;
    got.push_back(std::move(line));
  }

  XServerKit x;
  Got got;
  unsigned long window = 0;
  std::pair<int, int> origin;
};

// Each case's events injected in turn; what the game receives.
TEST_F(WindowSdlInput, XEventsBecomeGameInput) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    Got got;
  };
  const Case cases[] = {
      {"a down and up", [&] { x.tap(XK_a); }, {"key 1 a down", "key 1 a up"}},
      {"right Shift", [&] { x.tap(XK_Shift_R); },
       {"key 1 rshift down", "key 1 rshift up"}},
      {"left and right Shift apart",
       [&] { x.keys({{XK_Shift_L, true}, {XK_Shift_R, true}, {XK_Shift_R, false}, {XK_Shift_L, false}}); },
       {"key 1 lshift down", "key 1 rshift down", "key 1 rshift up", "key 1 lshift up"}},
      {"left and right Control apart",
       [&] { x.keys({{XK_Control_R, true}, {XK_Control_L, true}, {XK_Control_R, false}, {XK_Control_L, false}}); },
       {"key 1 rctrl down", "key 1 lctrl down", "key 1 rctrl up", "key 1 lctrl up"}},
      {"left and right Alt apart",
       [&] { x.keys({{XK_Alt_L, true}, {XK_Alt_R, true}, {XK_Alt_L, false}, {XK_Alt_R, false}}); },
       {"key 1 lalt down", "key 1 ralt down", "key 1 lalt up", "key 1 ralt up"}},
      {"Caps Lock on is one tap", [&] { x.tap(XK_Caps_Lock); },
       {"key 1 capslock down", "key 1 capslock up"}},
      {"Caps Lock off is one tap", [&] { x.tap(XK_Caps_Lock); },
       {"key 1 capslock down", "key 1 capslock up"}},
      {"the pointer into the client",
       [&] { x.move_to(origin.first + 100, origin.second + 50); },
       {"move 1 100 50"}},
      {"a left click there", [&] { x.click(1); },
       {"move 1 100 50", "button 1 0 down", "move 1 100 50", "button 1 0 up"}},
      // Both in one pump: SDL's X11 driver drops a click that comes within 10 ms of the
      // focus unless told not to.
      {"a click that comes with the focus",
       [&] {
         x.unfocus();
         x.focus(window);
         x.click(1);
       },
       {"focus 1 false", "focus 1 true", "move 1 100 50", "button 1 0 down", "move 1 100 50",
        "button 1 0 up"}},
      {"right, middle and the two side buttons",
       [&] {
         for (unsigned b : {3u, 2u, 8u, 9u}) x.click(b);
       },
       {"move 1 100 50", "button 1 1 down", "move 1 100 50", "button 1 1 up",
        "move 1 100 50", "button 1 2 down", "move 1 100 50", "button 1 2 up",
        "move 1 100 50", "button 1 3 down", "move 1 100 50", "button 1 3 up",
        "move 1 100 50", "button 1 4 down", "move 1 100 50", "button 1 4 up"}},
      {"a wheel notch up and down", [&] {
         x.click(4);
         x.click(5);
       },
       {"wheel 1 120", "wheel 1 -120"}},
      {"a sideways notch is no vertical scroll", [&] { x.click(6); }, {}},
      // Released outside, the pointer has left the window: SDL puts its last position on
      // the window's edge.
      {"a drag outside the client keeps reporting",
       [&] {
         x.button(1, true);
         x.move_to(origin.first - 10, origin.second + 500);
         x.button(1, false);
       },
       {"move 1 100 50", "button 1 0 down", "move 1 -10 500", "button 1 0 up", "move 1 0 479"}},
      {"the keyboard focus taken away", [&] { x.unfocus(); }, {"focus 1 false"}},
      {"and given back", [&] { x.focus(window); }, {"focus 1 true"}},
      {"the close button only asks the game to close", [&] { x.close(window); }, {"post 1 0x10"}},
      {"Super-Q is no key-down of the game: it asks to quit (its release is a key-up)",
       [&] { x.keys({{XK_Super_L, true}, {XK_q, true}, {XK_q, false}, {XK_Super_L, false}}); },
       {"post 1 0x10", "key 1 q up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    EXPECT_EQ(pump_for(c.got.size()), c.got);
  }
  // Neither the close button nor the quit request closed the window: the game does.
  EXPECT_EQ(x.wait_for_window("xtest input", 0), window);
}

// Every key of the key table, pressed and released as the X keymap names it, comes out
// as that key: SDL's scancodes and the table from them to Mac key codes agree with the
// keyboard. (F13 to F15 carry the multimedia names the X keymap gives those keys.)
TEST_F(WindowSdlInput, EveryKeyOfTheTableArrivesAsItself) {
  const std::pair<const char*, const char*> keys[] = {
      {"a", "a"}, {"s", "s"}, {"d", "d"}, {"f", "f"}, {"h", "h"}, {"g", "g"}, {"z", "z"},
      {"x", "x"}, {"c", "c"}, {"v", "v"}, {"b", "b"}, {"q", "q"}, {"w", "w"}, {"e", "e"},
      {"r", "r"}, {"y", "y"}, {"t", "t"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"},
      {"6", "6"}, {"5", "5"}, {"equal", "equals"}, {"9", "9"}, {"7", "7"}, {"minus", "minus"},
      {"8", "8"}, {"0", "0"}, {"bracketright", "rbracket"}, {"o", "o"}, {"u", "u"},
      {"bracketleft", "lbracket"}, {"i", "i"}, {"p", "p"}, {"Return", "return"}, {"l", "l"},
      {"j", "j"}, {"apostrophe", "apostrophe"}, {"k", "k"}, {"semicolon", "semicolon"},
      {"backslash", "backslash"}, {"comma", "comma"}, {"slash", "slash"}, {"n", "n"},
      {"m", "m"}, {"period", "period"}, {"Tab", "tab"}, {"space", "space"}, {"grave", "grave"},
      {"BackSpace", "backspace"}, {"Escape", "escape"}, {"Shift_L", "lshift"},
      {"Caps_Lock", "capslock"}, {"Alt_L", "lalt"}, {"Control_L", "lctrl"},
      {"Shift_R", "rshift"}, {"Alt_R", "ralt"}, {"Control_R", "rctrl"},
      {"KP_Delete", "numdecimal"}, {"KP_Multiply", "nummultiply"}, {"KP_Add", "numplus"},
      {"KP_Divide", "numdivide"}, {"KP_Enter", "numenter"}, {"KP_Subtract", "numminus"},
      {"KP_Insert", "num0"}, {"KP_End", "num1"}, {"KP_Down", "num2"}, {"KP_Next", "num3"},
      {"KP_Left", "num4"}, {"KP_Begin", "num5"}, {"KP_Right", "num6"}, {"KP_Home", "num7"},
      {"KP_Up", "num8"}, {"KP_Prior", "num9"}, {"F1", "f1"}, {"F2", "f2"}, {"F3", "f3"},
      {"F4", "f4"}, {"F5", "f5"}, {"F6", "f6"}, {"F7", "f7"}, {"F8", "f8"}, {"F9", "f9"},
      {"F10", "f10"}, {"F11", "f11"}, {"F12", "f12"}, {"XF86Tools", "f13"},
      {"XF86Launch5", "f14"}, {"XF86Launch6", "f15"}, {"Insert", "insert"}, {"Home", "home"},
      {"Prior", "pageup"}, {"Delete", "delete"}, {"End", "end"}, {"Next", "pagedown"},
      {"Left", "left"}, {"Right", "right"}, {"Down", "down"}, {"Up", "up"},
  };
  static_assert(std::size(keys) == input::kKeys.size());
  for (const auto& [keysym, name] : keys) {
    SCOPED_TRACE(keysym);
    x.tap(XStringToKeysym(keysym));
    EXPECT_EQ(pump_for(2), (Got{fmt::format("key 1 {} down", name), fmt::format("key 1 {} up", name)}));
  }
}

// The game hides its cursor: SDL's relative mode captures the mouse, the virtual cursor
// starts where the pointer was and follows the relative motion inside the client, and
// Super gives the pointer back where the virtual cursor is.
TEST_F(WindowSdlInput, AHiddenCursorCapturesTheMouse) {
  x.move_to(origin.first + 100, origin.second + 50);
  EXPECT_EQ(pump_for(1), Got{"move 1 100 50"});
  ::testing::internal::CaptureStderr();
  set_cursor_hidden(true);
  EXPECT_TRUE(mouse_captured());
  EXPECT_EQ(pump_for(1), Got{"move 1 100 50"});
  x.move_by(10, 4);
  EXPECT_EQ(pump_for(1), Got{"move 1 110 54"});
  x.move_by(1000, 1000);
  EXPECT_EQ(pump_for(1), Got{"move 1 639 479"});
  x.key(XK_Super_L, true);
  EXPECT_EQ(pump_for(0), Got{});
  EXPECT_FALSE(mouse_captured());
  x.key(XK_Super_L, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] mouse captured; press Command to release it\n[INPUT] mouse released\n");
  int px = 0, py = 0;
  SDL_GetGlobalMouseState(&px, &py);
  EXPECT_EQ(std::make_pair(px - origin.first, py - origin.second), std::make_pair(639, 479));
  set_cursor_hidden(false);
}

// A key held down: the X server repeats it (after its delay), and the game gets repeats
// until the release.
TEST_F(WindowSdlInput, AHeldKeyRepeatsUntilItsRelease) {
  x.key(XK_w, true);
  Got got_all = pump_for(2);
  x.key(XK_w, false);
  for (const std::string& line : pump_until([](const Got& so_far) {
         return !so_far.empty() && so_far.back() == "key 1 w up";
       }))
    got_all.push_back(line);
  ASSERT_GE(got_all.size(), 3u);
  EXPECT_EQ(got_all.front(), "key 1 w down");
  EXPECT_EQ(got_all.back(), "key 1 w up");
  EXPECT_EQ(size_t(std::count(got_all.begin() + 1, got_all.end() - 1, "key 1 w down repeat")), got_all.size() - 2)
      << fmt::format("{}", fmt::join(got_all, ", "));
}

}  // namespace
}  // namespace vl::host::platform
