/*
 * Holds the one process-wide settings record and turns window mode names into their enum values.
 */
#include "vl/host/settings.hpp"

#include <utility>

namespace vl::host {

Settings& settings() {
  static Settings* record = new Settings;  // read by guest and audio threads until the end
  return *record;
}

// The match is exact, case included; mode is left unchanged when false is returned.
bool parse_window_mode(std::string_view text, WindowMode& mode) {
  constexpr std::pair<std::string_view, WindowMode> kNames[] = {
      {"windowed", WindowMode::windowed},
      {"borderless", WindowMode::borderless},
      {"fullscreen", WindowMode::fullscreen}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      mode = value;
      return true;
    }
  }
  return false;
}

}  // namespace vl::host
