// The displays of the host, as the window layer reports them, and the window modes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vl::host {

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const DisplayMode&) const = default;
};

enum class WindowMode : uint32_t { windowed = 0, borderless = 1, fullscreen = 2 };

std::string_view window_mode_name(WindowMode mode);

namespace platform {

// The pixel size of a host display (the first one when the number is out of range);
// 0 x 0 when the host has no display.
DisplayMode display_pixels(uint32_t display);
// The main display's usable size in points; 0 x 0 when the host has no display.
DisplayMode display_points();

}  // namespace platform
}  // namespace vl::host
