// The display modes reported to the game: the configured mode, then the extra modes of
// the command line or else the built-in modes that fit the display.
#pragma once

#include "vl/host/platform/display.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace vl::host {

// The built-in display modes, smallest first.
inline constexpr std::array<DisplayMode, 11> kStandardModes{{{1280, 720},
                                                             {1280, 800},
                                                             {1366, 768},
                                                             {1440, 900},
                                                             {1600, 900},
                                                             {1680, 1050},
                                                             {1920, 1080},
                                                             {1920, 1200},
                                                             {2560, 1440},
                                                             {2560, 1600},
                                                             {3840, 2160}}};

// "WxH" in decimal with the width in 640..8192 and the height in 480..8192; false
// leaves `mode` unchanged.
bool parse_mode(std::string_view text, DisplayMode& mode);

// The configured mode first, then the extra modes (or else the built-in modes that fit
// the display, and the display's own size), ascending, each mode once.
std::vector<DisplayMode> build_mode_list(DisplayMode configured, const std::vector<DisplayMode>& extra,
                                         DisplayMode display);

// build_mode_list of the settings and the configured display, built on first use.
const std::vector<DisplayMode>& display_modes();

}  // namespace vl::host
