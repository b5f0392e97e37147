// Which displays the game may use, the resolutions offered on each, and the default one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

struct Resolution {
  int64_t width = 0;
  int64_t height = 0;

  std::string id() const;  // "1920x1080"
  bool operator==(const Resolution&) const = default;
};

// One selectable display: its index in the system's screen list and its usable area.
struct DisplayChoice {
  int64_t id = 0;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const DisplayChoice&) const = default;
};

// Ascending by width, then height.
inline constexpr std::array<Resolution, 18> standardResolutions = {{
    {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},  {1280, 960},  {1366, 768},
    {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1080},
    {2560, 1440}, {2560, 1600}, {2880, 1800}, {3440, 1440}, {3840, 2160}, {5120, 2880},
}};

// One screen as the window system reports it, in points.
struct ScreenRecord {
  double frameWidth = 0;
  double frameHeight = 0;
  struct Insets {
    double top = 0, left = 0, bottom = 0, right = 0;
  } safeArea;  // what the system keeps clear, such as a camera housing
  double scale = 1;  // pixels per point
  std::string name;
};

// The window system's screens, in its own order.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual std::vector<ScreenRecord> screens() const = 0;
};

// One choice per screen, in the source's order: the safe area in pixels.
std::vector<DisplayChoice> availableDisplays(const ScreenSource& source);

// Without a display, the standard resolutions; with one, those that fit it plus its own
// size, ascending by width, then height.
std::vector<Resolution> resolutions(const std::optional<DisplayChoice>& display);

// "4:3", "5:4", "16:10", "16:9", "21:9" or "32:9" for a ratio within 0.02 of one, else
// "Other".
std::string_view aspectName(int64_t width, int64_t height);

// The largest resolution of the display's own aspect at most 1440 high; without one, the
// display's size capped at 1920 x 1080; without a display, 1920 x 1080.
Resolution defaultResolution(const std::optional<DisplayChoice>& display);

}  // namespace vl::launcher
