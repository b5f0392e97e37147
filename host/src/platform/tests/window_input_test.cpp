// The window layer's input: keys and modifiers, motion, buttons, scrolling, the mouse
// capture and raw motion.
#include "vl/host/platform/clock.hpp"
#include "vl/host/platform/raw_mouse.hpp"
#include "window_fixture.hpp"

namespace vl::host::platform {
namespace {

using Kind = WindowEvent::Kind;
using Got = std::vector<std::string>;

// lX and lY handed out by a DirectInput mouse read.
std::pair<int32_t, int32_t> read_motion() {
  int32_t state[3] = {};
  input::write_mouse_state(reinterpret_cast<uint8_t*>(state), sizeof state);
  return {state[0], state[1]};
}

class WindowInputTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    input::reset();
    g_last_raw_motion = -1e9;
    id = open(1, 640, 480);
    fake->key_window = id;
  }
  WindowId id = 0;
};

TEST_F(WindowInputTest, KeysAndModifiers) {
  struct Case {
    const char* what;
    std::vector<WindowEvent> events;
    Got got;
  };
  const auto ev = [this](Kind kind, uint16_t code, uint32_t flags) {
    return WindowEvent{.kind = kind, .window = id, .mac_code = code, .flags = flags};
  };
  const Case cases[] = {
      {"a key", {ev(Kind::key_down, 0, 0), ev(Kind::key_up, 0, 0)}, {"key 1 a down", "key 1 a up"}},
      {"a key held until it repeats",
       {ev(Kind::key_down, 0, 0), WindowEvent{.kind = Kind::key_down, .window = id, .mac_code = 0, .repeat = true},
        ev(Kind::key_up, 0, 0)},
       {"key 1 a down", "key 1 a down repeat", "key 1 a up"}},
      {"left and right Shift apart",
       {ev(Kind::flags_changed, 56, 0x20002), ev(Kind::flags_changed, 60, 0x20006),
        ev(Kind::flags_changed, 60, 0x20002), ev(Kind::flags_changed, 56, 0)},
       {"key 1 lshift down", "key 1 rshift down", "key 1 rshift up", "key 1 lshift up"}},
      {"Caps Lock is one tap", {ev(Kind::flags_changed, 57, 0x10000)},
       {"key 1 capslock down", "key 1 capslock up"}},
      {"Command-Q never reaches the game as a key-down; its release does",
       {ev(Kind::key_down, 12, 0x100000), ev(Kind::key_up, 12, 0x100000), ev(Kind::flags_changed, 55, 0)},
       {"post 1 0x10", "key 1 q up"}},
      {"a key released while Command is held goes up", {ev(Kind::key_down, 0, 0), ev(Kind::key_up, 0, 0x100000)},
       {"key 1 a down", "key 1 a up"}},
      {"a key pressed with Command and repeated without it is released to the game",
       {ev(Kind::key_down, 0, 0x100000), ev(Kind::flags_changed, 55, 0), ev(Kind::key_down, 0, 0),
        ev(Kind::key_up, 0, 0)},
       {"key 1 a down", "key 1 a up"}},
      {"a key held when Command goes down is released to the game",
       {ev(Kind::key_down, 0, 0), ev(Kind::flags_changed, 55, 0x100000), ev(Kind::key_up, 0, 0x100000),
        ev(Kind::flags_changed, 55, 0)},
       {"key 1 a down", "key 1 a up"}},
      {"unknown key codes are dropped", {ev(Kind::key_down, 0x7F, 0)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const WindowEvent& e : c.events) queue(e);
    EXPECT_EQ(pump(), c.got);
  }
}

TEST_F(WindowInputTest, UserInputOffDropsAllButFocus) {
  set_user_input(false);
  queue({.kind = Kind::key_down, .window = id, .mac_code = 0});
  queue({.kind = Kind::mouse_moved, .window = id, .x = 5, .y = 5, .dx = 1});
  queue({.kind = Kind::button_down, .window = id});
  queue({.kind = Kind::scroll, .window = id, .scroll = 1});
  queue({.kind = Kind::focus_lost, .window = id});
  EXPECT_EQ(pump(), (Got{"focus 1 false"}));
  EXPECT_EQ(read_motion(), std::make_pair(0, 0));
}

// Motion reaches DirectInput only while a game window has the focus in the active
// application, as raw motion does.
TEST_F(WindowInputTest, MotionWithoutTheFocusDoesNotReachDirectInput) {
  struct Case {
    const char* what;
    WindowId key;
    bool active;
    std::pair<int32_t, int32_t> motion;
  };
  for (const Case& c : {Case{"no window has the focus", 0, true, {0, 0}},
                        Case{"the application is not active", id, false, {0, 0}},
                        Case{"focused", id, true, {4, 2}}}) {
    SCOPED_TRACE(c.what);
    fake->key_window = c.key;
    fake->app_active = c.active;
    queue({.kind = Kind::mouse_moved, .window = id, .x = 5, .y = 5, .dx = 4, .dy = 2});
    pump();
    EXPECT_EQ(read_motion(), c.motion);
    EXPECT_EQ(g_raw_motion_allowed.load(), c.motion.first != 0);
  }
}

TEST_F(WindowInputTest, ScrollingCarriesTheFraction) {
  struct Case {
    std::vector<double> deltas;
    bool precise;
    Got got;
  };
  // A precise 0.4 is 0.04 lines, 4.8 units: 4 now and 0.8 kept, so a second gives 5.
  const Case cases[] = {{{0.4}, true, {"wheel 1 4"}},
                        {{0.4, 0.4}, true, {"wheel 1 4", "wheel 1 5"}},
                        {{0.05}, true, {}},
                        {{1}, false, {"wheel 1 120"}},
                        {{1}, true, {"wheel 1 12"}},
                        {{-0.5, 0.5}, false, {"wheel 1 -60", "wheel 1 60"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.got));
    id = open(1, 640, 480);  // a fresh window keeps no remainder
    for (const double delta : c.deltas)
      queue({.kind = Kind::scroll, .window = id, .scroll = delta, .precise = c.precise});
    EXPECT_EQ(pump(), c.got);
  }
}

// With capture off, the game's hidden cursor is hidden over its windows, not captured.
TEST_F(WindowInputTest, WithoutCaptureAHiddenCursorIsOnlyBlank) {
  set_window_config({.mouse_capture = false});
  fake->mouse = std::make_pair(10.0, 10.0);
  set_cursor_hidden(true);
  EXPECT_TRUE(pump().empty());
  EXPECT_FALSE(fake->cursor_shown);
  EXPECT_FALSE(mouse_captured());
  EXPECT_FALSE(fake->relative);
  set_cursor_hidden(false);
  EXPECT_TRUE(fake->cursor_shown);
  // With capture on, only the capture hides it.
  set_window_config({});
  fake->key_window = 0;
  set_cursor_hidden(true);
  EXPECT_TRUE(fake->cursor_shown);
}

TEST_F(WindowInputTest, MotionAndClicksAtClientPositions) {
  // A 640 x 480 client in a 1280 x 1000 view: shown 1280 x 960 from y = 20.
  fake->set_content(id, {0, 0, 1280, 1000});
  queue({.kind = Kind::mouse_moved, .window = id, .x = 640, .y = 500, .dx = 3, .dy = -2});
  queue({.kind = Kind::mouse_moved, .window = id, .x = 640, .y = 10});  // above the picture
  queue({.kind = Kind::mouse_moved, .window = id, .x = 640, .y = 10, .buttons_held = true});
  queue({.kind = Kind::button_down, .window = id, .x = 2, .y = 21, .button = 1});
  EXPECT_EQ(pump(), (Got{"move 1 320 240", "move 1 320 -5", "move 1 1 0", "button 1 1 down"}));
  EXPECT_EQ(read_motion(), std::make_pair(3, -2));
  // A click's own move outside the picture: reported for the press, whose button is
  // down, not for a release with no button left down.
  queue({.kind = Kind::button_down, .window = id, .x = 640, .y = 10, .button = 0});
  queue({.kind = Kind::button_up, .window = id, .x = 640, .y = 10, .button = 0});
  EXPECT_EQ(pump(), (Got{"move 1 320 -5", "button 1 0 down", "button 1 0 up"}));
}

TEST_F(WindowInputTest, CapturedMotionIsScaledAndClamped) {
  // 640 x 480 shown in 1280 x 960 points: 2 points per pixel.
  fake->set_content(id, {0, 0, 1280, 960});
  fake->mouse = std::make_pair(200.0, 100.0);
  ::testing::internal::CaptureStderr();
  set_cursor_hidden(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] mouse captured; press Command to release it\n");
  EXPECT_EQ(pump(), (Got{"move 1 100 50"}));
  EXPECT_TRUE(mouse_captured());
  EXPECT_TRUE(fake->relative);
  EXPECT_FALSE(fake->cursor_shown);
  struct Case {
    double dx, dy;
    const char* got;
  };
  for (const Case& c : {Case{10, 4, "move 1 105 52"}, Case{-1000, -1000, "move 1 0 0"},
                        Case{5000, 5000, "move 1 639 479"}, Case{-1, -1, "move 1 638 478"}}) {
    queue({.kind = Kind::mouse_moved, .window = id, .dx = c.dx, .dy = c.dy});
    EXPECT_EQ(pump(), (Got{c.got}));
  }
  // Command releases it at the virtual cursor; only a click takes it back.
  queue({.kind = Kind::flags_changed, .window = id, .mac_code = 55, .flags = 0x100000});
  EXPECT_TRUE(pump().empty());
  EXPECT_FALSE(mouse_captured());
  EXPECT_TRUE(fake->cursor_shown);
  EXPECT_EQ(fake->warps.back(), (FakeWarp{id, 1278, 958}));
  queue({.kind = Kind::button_down, .window = id, .x = 20, .y = 20});
  EXPECT_EQ(pump(), (Got{"move 1 100 50", "button 1 0 down"}));
  EXPECT_TRUE(mouse_captured());
}

TEST_F(WindowInputTest, CaptureStartsAtTheCentreOutsideThePicture) {
  fake->mouse = std::make_pair(-5.0, 3.0);
  set_cursor_hidden(true);
  EXPECT_EQ(pump(), (Got{"move 1 320 240"}));
  // Losing the focus releases it without moving the cursor.
  const size_t warps = fake->warps.size();
  fake->key_window = 0;
  EXPECT_TRUE(pump().empty());
  EXPECT_FALSE(mouse_captured());
  EXPECT_EQ(fake->warps.size(), warps);
}

TEST_F(WindowInputTest, WarpsMoveTheVirtualCursorWhileCaptured) {
  set_cursor_hidden(true);
  fake->mouse = std::make_pair(10.0, 10.0);
  pump();
  warp_cursor(1, 900, -4);
  queue({.kind = Kind::mouse_moved, .window = id});
  EXPECT_EQ(pump(), (Got{"move 1 639 0"}));
  // Free again: a warp aims at the pixel's centre.
  set_cursor_hidden(false);
  pump();
  warp_cursor(1, 30, 40);
  EXPECT_EQ(fake->warps.back(), (FakeWarp{id, 30.5, 40.5}));
}

TEST_F(WindowInputTest, RawMotionHoldsTheEventDeltasBack) {
  struct Case {
    double raw_age;  // seconds since the last raw motion
    std::pair<int32_t, int32_t> motion;
  };
  for (const Case& c : {Case{0.1, {0, 0}}, Case{0.3, {4, 2}}, Case{1e9, {4, 2}}}) {
    SCOPED_TRACE(c.raw_age);
    g_last_raw_motion = monotonic_seconds() - c.raw_age;
    queue({.kind = Kind::mouse_moved, .window = id, .dx = 4, .dy = 2});
    pump();
    EXPECT_EQ(read_motion(), c.motion);
  }
  // Motion the events also give as raw motion is taken once, not twice.
  g_last_raw_motion = -1e9;
  queue({.kind = Kind::mouse_moved, .window = id, .dx = 4, .dy = 2, .raw = true});
  pump();
  queue({.kind = Kind::mouse_moved, .window = id, .dx = 4, .dy = 2, .raw = true});
  pump();
  EXPECT_EQ(read_motion(), std::make_pair(8, 4));
  EXPECT_GT(g_last_raw_motion.load(), 0);
}

}  // namespace
}  // namespace vl::host::platform
