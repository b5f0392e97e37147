// The SDL window system: no window server without DISPLAY, and under an X server a
// picture given to a window's surface is on screen pixel for pixel.
#include "vl/host/platform/window.hpp"
#include "vl/host/platform/window_sdl.hpp"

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
  const WindowId id = system->create({.title = "picture", .content = {0, 0, 4, 3}});
  ASSERT_NE(id, 0u);
  system->show(id, true);
  ASSERT_EQ(system->surface(id)->drawable_size().width, 4u);

  std::vector<uint8_t> picture(4 * 3 * 4);
  for (size_t i = 0; i < 12; ++i) {
    picture[i * 4 + 0] = uint8_t(i * 20);      // blue
    picture[i * 4 + 1] = uint8_t(255 - i);     // green
    picture[i * 4 + 2] = uint8_t(i * 7 + 1);   // red
    picture[i * 4 + 3] = 255;
  }
  system->surface(id)->show(picture.data(), 4, 3, 16);
  for (WindowEvent e; system->next_event(e);) {
  }

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* window = SDL_GetWindowFromID(uint32_t(id));
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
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
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vl::host::platform
