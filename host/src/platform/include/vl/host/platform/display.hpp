// The displays of the host, as the window layer reports them. This runtime has no window
// server: there is no display unless one is set (tests, a headless run that wants a
// screen size), and then it is the one main display, with its size in pixels and in
// points. The real window layer replaces the headless displays.
#pragma once

#include <cstdint>

namespace vl::host {

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const DisplayMode&) const = default;
};

namespace platform {

// The pixel size of a host display (the first one when the number is out of range);
// 0 x 0 when the host has no display.
DisplayMode display_pixels(uint32_t display);
// The main display's size in points (pixels over the backing scale); 0 x 0 when the
// host has no display.
DisplayMode display_points();
// The headless layer's one display (0 x 0 for none).
void set_headless_display(DisplayMode pixels, DisplayMode points);

}  // namespace platform
}  // namespace vl::host
