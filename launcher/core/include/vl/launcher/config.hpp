// The player's launcher settings (launcher.json in the support folder): the game folder
// and how the game is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher {

enum class WindowMode { windowed, borderless, fullscreen };

// "windowed", "borderless" or "fullscreen": what launcher.json stores and what the
// runtime takes with --window-mode.
std::string_view rawValue(WindowMode mode);
// The mode with exactly that raw value, or none.
std::optional<WindowMode> windowModeFromRawValue(std::string_view text);

struct LauncherConfig {
  std::string gamePath;  // the folder holding gta_sa.exe; empty when none is chosen
  int64_t width = 0;     // game resolution in pixels; 0 when not chosen
  int64_t height = 0;
  WindowMode windowMode = WindowMode::borderless;
  int64_t display = 0;  // index in the list of displays
  bool skipIntro = false;

  // launcher.json when it holds all six keys with their JSON types; otherwise (missing,
  // unreadable, not JSON, a key missing or mistyped) the default configuration as a whole.
  static LauncherConfig load();
  // Writes launcher.json pretty-printed with sorted keys, atomically, creating the support
  // folder first. Errors are ignored: the next save writes the file again.
  void save() const;

  bool operator==(const LauncherConfig&) const = default;
};

}  // namespace vl::launcher
