/*
 * Reads mode text such as "1280x720" and builds the list of display modes from the settings and
 * the display's pixel size. The list is made once, on the first request, and later requests get
 * the same one. The configured mode leads it; the others follow by rising width, then height,
 * without duplicates.
 */
#include "vl/host/display_modes.hpp"

#include "vl/host/settings.hpp"

#include <algorithm>

namespace vl::host {

namespace {

// An unsigned decimal number as scanf's %u reads one (white space and a plus sign may
// come first), saturating instead of wrapping so that a huge value stays out of range.
bool scan_decimal(std::string_view text, size_t& pos, uint64_t& value) {
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  if (pos < text.size() && text[pos] == '+') ++pos;
  const size_t first = pos;
  value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    value = std::min<uint64_t>(value * 10 + uint64_t(text[pos] - '0'), 1u << 30);
  return pos > first;
}

}  // namespace

// Space is allowed before a number but not after it: "1280x 720" parses, "1280 x720" does not. The
// mode is written only on success.
bool parse_mode(std::string_view text, DisplayMode& mode) {
  size_t pos = 0;
  uint64_t width = 0, height = 0;
  if (!scan_decimal(text, pos, width) || pos >= text.size() || text[pos] != 'x') return false;
  ++pos;
  if (!scan_decimal(text, pos, height) || pos != text.size()) return false;
  if (width < 640 || width > 8192 || height < 480 || height > 8192) return false;
  mode = {uint32_t(width), uint32_t(height)};
  return true;
}

std::vector<DisplayMode> build_mode_list(DisplayMode configured, const std::vector<DisplayMode>& extra,
                                         DisplayMode display) {
  std::vector<DisplayMode> candidates;
  // Extra modes replace the standard ones and are not checked against the display size.
  if (!extra.empty()) {
    candidates = extra;
  } else {
    // A display width of 0 lifts the size limit.
    for (const DisplayMode& m : kStandardModes)
      if (display.width == 0 || (m.width <= display.width && m.height <= display.height))
        candidates.push_back(m);
    if (display.width != 0) candidates.push_back(display);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const DisplayMode& a, const DisplayMode& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  // Configured 1024x768 with candidates 800x600 and 1024x768 gives 1024x768, 800x600.
  std::vector<DisplayMode> result{configured};
  for (const DisplayMode& m : candidates)
    if (std::find(result.begin(), result.end(), m) == result.end()) result.push_back(m);
  return result;
}

const std::vector<DisplayMode>& display_modes() {
  // Never freed, so the returned reference stays valid until exit.
  static const std::vector<DisplayMode>* list = [] {
    const Settings& s = settings();
    return new std::vector<DisplayMode>(
        build_mode_list({s.width, s.height}, s.modes, platform::display_pixels(s.display)));
  }();
  return *list;
}

}  // namespace vl::host
