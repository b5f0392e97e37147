// The SDL window system: no window server without DISPLAY; under an X server its screen
// is the display, windows are fitted and centred on it, and a picture given to a window's
// surface is on screen pixel for pixel.
#include "vl/host/platform/window.hpp"
#include "vl/host/platform/window_sdl.hpp"
#include "vl/host/platform/x_server_kit.hpp"

// Before Xlib, whose macros (None) clash with the test framework's names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace vl::host::platform {
namespace {

// The window layer probing as the runtime has it probe: no window server, SDL's video
// never started, no host window, no display, and nothing printed.
TEST(WindowSdl, WithoutDisplayThereIsNoWindowServer) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  set_window_system_probe(sdl_window_system);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(has_window_server());
  create_window(1, "game", 640, 480);
  EXPECT_EQ(metal_layer(1), nullptr);
  EXPECT_EQ(displays(), std::vector<DisplayInfo>{});
  EXPECT_EQ(display_pixels(0), (DisplayMode{0, 0}));
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Run under xvfb-run.
TEST(WindowSdlDisplay, APictureIsOnScreenPixelForPixel) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  std::unique_ptr<WindowSystem> system = sdl_window_system();
  ASSERT_NE(system, nullptr);
  std::string why;
  const WindowId id = system->create({.title = "picture", .content = {0, 0, 4, 3}}, why);
  ASSERT_NE(id, 0u);
  system->show(id, true);
  ASSERT_EQ(system->surface(id)->drawable_size().width, 4u);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* window = SDL_GetWindowFromID(uint32_t(id));
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  const Window before = info.info.x11.window;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);

  // Two pictures in turn: an opaque one, then one whose every alpha byte is 0, as an
  // X8R8G8B8 back buffer leaves them; each replaces what the window showed.
  for (const uint8_t alpha : {255, 0}) {
    SCOPED_TRACE(int(alpha));
    std::vector<uint8_t> picture(4 * 3 * 4);
    for (size_t i = 0; i < 12; ++i) {
      picture[i * 4 + 0] = uint8_t(i * 20 + alpha);  // blue
      picture[i * 4 + 1] = uint8_t(255 - i);         // green
      picture[i * 4 + 2] = uint8_t(i * 7 + 1);       // red
      picture[i * 4 + 3] = alpha;
    }
    system->surface(id)->show(picture.data(), 4, 3, 16);
    for (WindowEvent e; system->next_event(e);) {
    }
    // A picture keeps the X window: SDL would make a new one for a framebuffer drawn
    // through OpenGL, and the window manager and the user would lose the old one.
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    EXPECT_EQ(info.info.x11.window, before);
    XSync(info.info.x11.display, False);
    XImage* image = XGetImage(display, info.info.x11.window, 0, 0, 4, 3, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = &picture[size_t(y * 4 + x) * 4];
        const unsigned long expected = (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
        EXPECT_EQ(XGetPixel(image, x, y) & 0xFFFFFF, expected) << x << "," << y;
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
}

// The X server's one screen of 1280 x 1024 is the display (without a window manager no
// bar takes a part of it, and X11 has scale 1). A 1920 x 1080 client is fitted into it,
// f = min(1, 1280 / 1920, (1024 - 32) / 1080), and centred; a new client size of 640 x 480
// fits whole and is centred again.
TEST(WindowSdlDisplay, TheScreenIsTheDisplayAndWindowsAreFittedOnIt) {
  XServerKit x;
  ASSERT_TRUE(x.valid());
  set_window_system(sdl_window_system());
  ASSERT_TRUE(has_window_server());
  const std::vector<DisplayInfo> all = displays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (DisplayInfo{.name = all[0].name, .width = 1280, .height = 1024, .scale = 1, .main = true}));
  EXPECT_EQ(display_pixels(3), (DisplayMode{1280, 1024}));

  ::testing::internal::CaptureStderr();
  create_window(1, "fitted", 1920, 1080);
  // The first window also starts raw mouse input.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] raw mouse connected: mouse\n[WINDOW] windowed on " + all[0].name +
                ": game 1920x1080, view 1280x720 points, drawable 1280x720\n");
  show_window(1, true);
  const unsigned long window = x.wait_for_window("fitted", 10);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(x.origin(window), std::make_pair(0, 152));
  EXPECT_EQ(x.size(window), std::make_pair(1280, 720));

  set_client_pixels(1, 640, 480);
  const SurfaceSize drawable = metal_layer(1)->drawable_size();
  EXPECT_EQ(std::make_pair(drawable.width, drawable.height), std::make_pair(640u, 480u));
  for (int i = 0; i < 200 && x.size(window) != std::make_pair(640, 480); ++i) SDL_Delay(10);
  EXPECT_EQ(x.size(window), std::make_pair(640, 480));
  EXPECT_EQ(x.origin(window), std::make_pair(320, 272));
  set_window_system(nullptr);
}

// Borderless covers the whole display, panels included: SDL's desktop full screen. (SDL
// asks for _NET_WM_STATE_FULLSCREEN only through a window manager, which the test's X
// server lacks; it then places the window on the display itself.)
TEST(WindowSdlDisplay, ABorderlessWindowIsTheWholeDisplayInFullScreen) {
  XServerKit x;
  ASSERT_TRUE(x.valid());
  set_window_system(sdl_window_system());
  set_window_config({.mode = WindowMode::borderless});
  ::testing::internal::CaptureStderr();
  create_window(1, "borderless", 800, 600);
  ::testing::internal::GetCapturedStderr();
  show_window(1, true);
  const unsigned long window = x.wait_for_window("borderless", 10);
  ASSERT_NE(window, 0u);
  for (int i = 0; i < 200 && x.size(window) != std::make_pair(1280, 1024); ++i) SDL_Delay(10);
  EXPECT_EQ(x.origin(window), std::make_pair(0, 0));
  EXPECT_EQ(x.size(window), std::make_pair(1280, 1024));
  SDL_Window* sdl = SDL_GetWindowFromID(1);  // the process's first SDL window
  ASSERT_NE(sdl, nullptr);
  EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));
  const SurfaceSize drawable = metal_layer(1)->drawable_size();
  EXPECT_EQ(std::make_pair(drawable.width, drawable.height), std::make_pair(1280u, 1024u));
  set_window_config({});
  set_window_system(nullptr);
}

// A visual SDL cannot use makes SDL refuse the window: the HWND gets no host window, the
// message names SDL's reason, and the next window is made as usual.
TEST(WindowSdlDisplay, AWindowSdlCannotMakeLeavesTheHandleWithoutOne) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  set_window_system(sdl_window_system());
  ASSERT_TRUE(has_window_server());
  setenv("SDL_VIDEO_X11_WINDOW_VISUALID", "0x7ffffff", 1);
  ::testing::internal::CaptureStderr();
  create_window(1, "refused", 640, 480);
  const std::string log = ::testing::internal::GetCapturedStderr();
  unsetenv("SDL_VIDEO_X11_WINDOW_VISUALID");
  const std::string line = "[WINDOW] cannot create a window: ";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_GT(log.size(), log.find(line) + line.size() + 1) << "SDL gives its reason";
  EXPECT_EQ(metal_layer(1), nullptr);
  show_window(1, true);
  set_client_pixels(1, 800, 600);
  pump_events();
  destroy_window(1);
  ::testing::internal::CaptureStderr();
  create_window(2, "made", 640, 480);
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(metal_layer(2), nullptr);
  set_window_system(nullptr);
}

}  // namespace
}  // namespace vl::host::platform
