// The window layer's windows: placement, displays, the key equivalents, full screen,
// closing and quitting.
#include "window_fixture.hpp"

namespace vl::host::platform {
namespace {

using Kind = WindowEvent::Kind;

TEST_F(WindowTest, WindowsAreFittedIntoTheVisibleFrameAndCentred) {
  struct Case {
    double scale;
    uint32_t display;
    // Expected content rectangle in points. At scale 2 the 1920 x 1080 picture is 960 x 540
    // points, so x = 100 + (1440 - 960) / 2 = 340 and y = 25 + (875 - 540) / 2 = 192.5, expected
    // as 193. At scale 1 it is too wide: the factor 1440 / 1920 = 0.75 gives 1440 x 810, and y =
    // 25 + 32.5 becomes 58.
    PointRect content;
  };
  // The target screen is 1440 x 875 visible points at (100, 25); a display past the end
  // means the first screen, which is the same one.
  for (const Case& c : {Case{2, 0, {340, 193, 960, 540}}, Case{1, 0, {100, 58, 1440, 810}},
                        Case{2, 5, {340, 193, 960, 540}}}) {
    SCOPED_TRACE(c.scale);
    fake->screen_list = {screen("Built-in", c.scale, {100, 25, 1440, 875}),
                         screen("Other", 1, {2000, 0, 800, 600})};
    set_window_config({.display = c.display});
    open(1, 1920, 1080);
    EXPECT_EQ(fake->windows.at(fake->last()).content, c.content);
    EXPECT_EQ(fake->windows.at(fake->last()).spec.screen, std::optional<size_t>(0));
    destroy_window(1);
  }
  // The second display by number, narrower than the picture.
  set_window_config({.display = 1});
  // The factor is 800 / 1920, which makes the height 450. The full width is used, so x stays at
  // the screen's 2000, and y = (600 - 450) / 2 = 75.
  open(1, 1920, 1080);
  EXPECT_EQ(fake->windows.at(fake->last()).spec.screen, std::optional<size_t>(1));
  EXPECT_EQ(fake->windows.at(fake->last()).content, (PointRect{2000, 75, 800, 450}));
}

TEST_F(WindowTest, CreationLogsAndWithoutScreensUsesThePixelSize) {
  ::testing::internal::CaptureStderr();
  // With no screens there is no scale to divide by and nothing to fit into, so 640 x 480 pixels
  // become as many points.
  create_window(4, "game", 640, 480);
  // The first window also starts the raw mouse.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] raw mouse connected: mouse\n"
            "[WINDOW] windowed on no display: game 640x480, view 640x480 points, drawable 640x480\n");
  EXPECT_EQ(display_pixels(0), (DisplayMode{0, 0}));
  EXPECT_TRUE(displays().empty());
  ASSERT_NE(metal_layer(4), nullptr);
  EXPECT_EQ(metal_layer(4)->drawable_size().width, 640u);
  EXPECT_EQ(metal_layer(5), nullptr);
}

// A window the system cannot make leaves the HWND without a host window, as without a
// window server; a window already under the handle is gone too.
TEST_F(WindowTest, AWindowTheSystemRefusesIsNotRegistered) {
  // Only the first case finds a window under the handle. create_window destroys it before asking
  // for the new one, which is why no window is left although the creation fails.
  open(4, 640, 480);
  struct Case {
    std::string reason;
    std::string log;
  };
  for (const Case& c : {Case{"Couldn't find matching GLX visual", "[WINDOW] cannot create a window: Couldn't find matching GLX visual\n"},
                        Case{"", "[WINDOW] cannot create a window: (no reason given)\n"}}) {
    SCOPED_TRACE(c.log);
    // An empty reason is still a refusal; create_window then prints its own placeholder in place
    // of SDL-style text.
    fake->refusal = c.reason;
    ::testing::internal::CaptureStderr();
    create_window(4, "game", 640, 480);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_TRUE(fake->windows.empty());
    EXPECT_EQ(metal_layer(4), nullptr);
    // The calls on the unregistered handle find no entry and return without reaching the window
    // system.
    show_window(4, true);
    set_title(4, "other");
    set_client_pixels(4, 800, 600);
    destroy_window(4);
    // With no window left to close, the very first quit ends the process instead of asking the
    // guest.
    queue({.kind = Kind::quit});
    EXPECT_EXIT(pump_events(), ::testing::ExitedWithCode(0), "quitting immediately");
    // EXPECT_EXIT pumps in a child process, so the quit event is still queued in this one and has
    // to be removed before the next case.
    fake->events.clear();
  }
}

TEST_F(WindowTest, BorderlessWindowsCoverTheSafeArea) {
  Screen notch = screen("", 2, {0, 0, 1512, 982});
  // The safe area leaves out 32 of the 982 points of height. The window has to match this
  // rectangle, not the whole frame.
  notch.safe = {0, 0, 1512, 950};
  fake->screen_list = {notch};
  set_window_config({.mode = WindowMode::borderless});
  open(1, 1280, 720);
  EXPECT_TRUE(fake->windows.at(fake->last()).spec.borderless);
  EXPECT_EQ(fake->windows.at(fake->last()).content, notch.safe);
  // The reported pixels are the safe area times the scale: 1512 * 2 = 3024 and 950 * 2 = 1900. A
  // screen with an empty name is listed as "Display".
  EXPECT_EQ(displays(), (std::vector<DisplayInfo>{{"Display", 3024, 1900, 2, true}}));
  // A new client size leaves a borderless window as it is.
  set_client_pixels(1, 800, 600);
  EXPECT_EQ(fake->windows.at(fake->last()).content, notch.safe);
}

// Pixels are points times the screen's own scale, so A gives 2880 x 1800 and B, at scale 1, keeps
// 1024 x 768. Index 2 is past the end and yields A again. display_points leaves the scale out.
TEST_F(WindowTest, DisplayPixelsFallBackToTheFirstDisplay) {
  fake->screen_list = {screen("A", 2, {0, 0, 1440, 900}), screen("B", 1, {0, 0, 1024, 768})};
  EXPECT_EQ(display_pixels(0), (DisplayMode{2880, 1800}));
  EXPECT_EQ(display_pixels(1), (DisplayMode{1024, 768}));
  EXPECT_EQ(display_pixels(2), (DisplayMode{2880, 1800}));
  EXPECT_EQ(display_points(), (DisplayMode{1440, 900}));
}

TEST_F(WindowTest, ClientSizeRefitsAndIgnoresZero) {
  const WindowId id = open(1, 640, 480);
  // One zero dimension is enough for the whole call to be ignored; the valid 480 is not stored
  // either.
  set_client_pixels(1, 0, 480);
  EXPECT_EQ(fake->windows.at(id).content.width, 640);
  set_client_pixels(1, 800, 600);
  // With no screen to centre on, set_client_pixels keeps the origin the window already has and
  // changes only its size.
  EXPECT_EQ(fake->windows.at(id).content, (PointRect{1600, 1200, 800, 600}));
  EXPECT_EQ(fake->windows.at(id).surface.size.width, 800u);
  // In full screen the size is only stored.
  fake->windows.at(id).fullscreen = true;
  set_client_pixels(1, 1024, 768);
  EXPECT_EQ(fake->windows.at(id).content.width, 800);
}

// Each change says so, with the drawable after it; borderless has no full-screen toggle.
TEST_F(WindowTest, ControlCommandFTogglesFullScreenOutsideBorderless) {
  const WindowId id = open(1, 640, 480);
  // 0x140000 joins the control bit 0x40000 and the command bit 0x100000.
  const WindowEvent control_command_f{.kind = Kind::key_down, .window = id, .mac_code = 3, .flags = 0x140000};
  queue(control_command_f);
  // pump() returns what the guest was told. An empty list means that the key equivalent was
  // consumed and not passed on as a key press.
  EXPECT_TRUE(pump().empty());
  EXPECT_TRUE(fake->windows.at(id).fullscreen);
  EXPECT_EQ(log, "[WINDOW] entered full screen, drawable 640x480\n");
  queue(control_command_f);
  pump();
  EXPECT_FALSE(fake->windows.at(id).fullscreen);
  EXPECT_EQ(log, "[WINDOW] left full screen\n");

  set_window_config({.mode = WindowMode::borderless});
  const WindowId borderless = open(2, 640, 480);
  // The combination is swallowed here as well, but it neither toggles the window nor writes a log
  // line.
  queue({.kind = Kind::key_down, .window = borderless, .mac_code = 3, .flags = 0x140000});
  EXPECT_TRUE(pump().empty());
  EXPECT_EQ(fake->windows.at(borderless).toggles, 0u);
  EXPECT_EQ(log, "");
}

// show_window toggles only on the change from hidden to visible. A second toggle from the repeated
// call would take the window out of full screen again, so both the count and the final state are
// checked.
TEST_F(WindowTest, FullScreenModeEntersOnlyWhenAHiddenWindowIsShown) {
  set_window_config({.mode = WindowMode::fullscreen});
  const WindowId id = open(1, 640, 480);
  ::testing::internal::CaptureStderr();
  show_window(1, true);
  show_window(1, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WINDOW] entered full screen, drawable 640x480\n");
  EXPECT_EQ(fake->windows.at(id).toggles, 1u);
  EXPECT_TRUE(fake->windows.at(id).fullscreen);
}

// The quit has to stay in the system's queue, since pumping reads no events before the first
// window. This differs from having had a window and lost it, where a quit exits at once.
TEST_F(WindowTest, PumpBeforeAnyWindowDoesNothing) {
  queue({.kind = Kind::quit});
  EXPECT_TRUE(pump().empty());
  EXPECT_EQ(fake->events.size(), 1u);
}

// The close button only posts 0x10 (WM_CLOSE) to the guest. The host window stays until the guest
// destroys it, hence the count of 1 at the end.
TEST_F(WindowTest, CloseButtonPostsCloseAndFocusIsReported) {
  const WindowId id = open(7, 640, 480);
  set_user_input(false);  // focus is reported all the same
  queue({.kind = Kind::close, .window = id});
  queue({.kind = Kind::focus_gained, .window = id});
  queue({.kind = Kind::focus_lost, .window = id});
  EXPECT_EQ(pump(), (std::vector<std::string>{"post 7 0x10", "focus 7 true", "focus 7 false"}));
  EXPECT_EQ(fake->windows.count(id), 1u);
}

// A handle has at most one host window: creating under a used handle destroys the old window, and
// the new one has an id of its own.
TEST_F(WindowTest, SecondHandleReplacesTheFirstWindow) {
  const WindowId first = open(3, 640, 480);
  const WindowId second = open(3, 800, 600);
  EXPECT_EQ(fake->windows.count(first), 0u);
  EXPECT_EQ(fake->windows.count(second), 1u);
}

// Handle 2 is opened after 9 and still gets the close, so the lowest handle counts and not the
// oldest window. The first quit arrives as a key equivalent and the second as a quit event; both
// count towards the same request.
TEST_F(WindowTest, FirstQuitClosesTheLowestWindowAndTheSecondExits) {
  open(9, 640, 480);
  const WindowId low = open(2, 640, 480);
  set_quit_work([] { std::fprintf(stderr, "exit work\n"); });
  queue({.kind = Kind::key_down, .window = low, .mac_code = 12, .flags = 0x100000});
  EXPECT_EQ(pump(), (std::vector<std::string>{"post 2 0x10"}));
  EXPECT_EQ(log, "[WINDOW] quit requested; closing the game window\n");
  queue({.kind = Kind::quit});
  // The expected text also fixes the order: the message comes first, then the quit work, then the
  // exit with code 0.
  EXPECT_EXIT(pump_events(), ::testing::ExitedWithCode(0), "quitting immediately\nexit work\n");
}

}  // namespace
}  // namespace vl::host::platform
