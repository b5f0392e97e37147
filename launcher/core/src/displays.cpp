/*
 * Lists the displays with their usable size in pixels, and works out which resolutions suit one
 * and which to start with. Ids are positions in the source's order, counted from 0.
 * defaultResolution relies on resolutions returning its list in ascending order.
 */
#include "vl/launcher/displays.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vl::launcher {
namespace {

struct Aspect {
  std::string_view name;
  double ratio;
};

// Tried in this order. "21:9" is the ratio of 2560 x 1080, not 21/9.
constexpr Aspect kAspects[] = {
    {"4:3", 4.0 / 3.0}, {"5:4", 1.25}, {"16:10", 1.6}, {"16:9", 16.0 / 9.0}, {"21:9", 64.0 / 27.0}, {"32:9", 32.0 / 9.0},
};

}  // namespace

std::string Resolution::id() const { return fmt::format("{}x{}", width, height); }

std::vector<DisplayChoice> availableDisplays(const ScreenSource& source) {
  std::vector<DisplayChoice> displays;
  for (const ScreenRecord& screen : source.screens()) {
    // The safe area is in the frame's units, so it comes off before scaling: a height of 982 less
    // 32 at scale 2 gives 1900.
    const double width = screen.frameWidth - screen.safeArea.left - screen.safeArea.right;
    const double height = screen.frameHeight - screen.safeArea.top - screen.safeArea.bottom;
    displays.push_back({
        .id = int64_t(displays.size()),
        .name = screen.name,
        .width = std::llround(width * screen.scale),  // halves away from zero
        .height = std::llround(height * screen.scale),
    });
  }
  return displays;
}

std::vector<Resolution> resolutions(const std::optional<DisplayChoice>& display) {
  if (!display) return {standardResolutions.begin(), standardResolutions.end()};
  std::vector<Resolution> fitting;
  for (const Resolution& resolution : standardResolutions)
    if (resolution.width <= display->width && resolution.height <= display->height) fitting.push_back(resolution);
  const Resolution own{display->width, display->height};
  // The display's own size is offered even when it is not a standard one, but not twice.
  if (std::find(fitting.begin(), fitting.end(), own) == fitting.end()) fitting.push_back(own);
  std::stable_sort(fitting.begin(), fitting.end(), [](const Resolution& a, const Resolution& b) {
    return std::pair(a.width, a.height) < std::pair(b.width, b.height);
  });
  return fitting;
}

std::string_view aspectName(int64_t width, int64_t height) {
  if (height <= 0) return "Other";
  // The tolerance takes in near shapes: 3440 x 1440 is 2.389, within 0.02 of 64/27 (2.370), so it
  // counts as "21:9".
  const double ratio = double(width) / double(height);
  for (const Aspect& aspect : kAspects)
    if (std::abs(ratio - aspect.ratio) < 0.02) return aspect.name;
  return "Other";
}

Resolution defaultResolution(const std::optional<DisplayChoice>& display) {
  if (!display) return {1920, 1080};
  const std::string_view target = aspectName(display->width, display->height);
  std::optional<Resolution> largest;
  // The list ascends, so the last match is the largest. A 3840 x 2160 display's own size is passed
  // over for its height.
  for (const Resolution& resolution : resolutions(display))
    if (aspectName(resolution.width, resolution.height) == target && resolution.height <= 1440) largest = resolution;
  // Without a match each side is capped separately, so the shape may change.
  return largest.value_or(Resolution{std::min<int64_t>(display->width, 1920), std::min<int64_t>(display->height, 1080)});
}

}  // namespace vl::launcher
