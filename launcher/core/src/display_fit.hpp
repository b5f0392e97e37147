// How the launcher fits a saved configuration to the displays there are now.
#pragma once

#include "vl/launcher/config.hpp"
#include "vl/launcher/displays.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::launcher::detail {

// The first display with that id, or none.
std::optional<DisplayChoice> displayWithId(const std::vector<DisplayChoice>& displays, int64_t id);

// A display index that names no display (negative, or past the last) becomes 0.
void keepDisplayInRange(LauncherConfig& config, const std::vector<DisplayChoice>& displays);

// Without a width or a height, both become the default resolution of the configured display.
void defaultResolutionIfUnset(LauncherConfig& config, const std::vector<DisplayChoice>& displays);

}  // namespace vl::launcher::detail
