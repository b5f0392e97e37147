/*
 * Repairs a configuration's display index and resolution against a list of displays.
 */
#include "display_fit.hpp"

namespace vl::launcher::detail {

std::optional<DisplayChoice> displayWithId(const std::vector<DisplayChoice>& displays, int64_t id) {
  for (const DisplayChoice& display : displays)
    if (display.id == id) return display;
  return std::nullopt;
}

void keepDisplayInRange(LauncherConfig& config, const std::vector<DisplayChoice>& displays) {
  // With an empty list every index is out of range and becomes 0.
  if (config.display < 0 || config.display >= int64_t(displays.size())) config.display = 0;
}

void defaultResolutionIfUnset(LauncherConfig& config, const std::vector<DisplayChoice>& displays) {
  // One missing side replaces both, so 1280 x 0 does not keep its 1280.
  if (config.width != 0 && config.height != 0) return;
  const Resolution resolution = defaultResolution(displayWithId(displays, config.display));
  config.width = resolution.width;
  config.height = resolution.height;
}

}  // namespace vl::launcher::detail
