// The process-wide run settings that vl-runtime's command line fills (display, window,
// capture and diagnostic options), read by the layers that run the game, and the
// display-mode list reported to the game.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host {

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const DisplayMode&) const = default;
};

enum class WindowMode : uint32_t { windowed = 0, borderless = 1, fullscreen = 2 };

struct Settings {
  struct MemoryDump {
    uint64_t frame = 0;
    uint32_t address = 0;
    uint32_t size = 0;
    std::filesystem::path file;
  };
  // One --pin-camera value: fix the camera at a position looking at a target, or give
  // it back to the game (restore; position and target 0).
  struct CameraPin {
    uint64_t frame = 0;
    bool restore = false;
    std::array<float, 3> position{};
    std::array<float, 3> target{};
  };

  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t refresh = 60;
  bool skip_intro = false;
  bool ignore_focus_loss = false;
  std::vector<uint32_t> watch;
  std::vector<std::vector<uint32_t>> watch_chains;
  std::vector<CameraPin> pins;
  std::vector<MemoryDump> dumps;
  bool pool_stats = false;
  std::vector<uint64_t> pool_detail;
  std::filesystem::path capture_dir;
  std::vector<uint32_t> capture_frames;
  bool capture_all = false;
  uint32_t exit_after_frames = 0;  // 0: never
  std::string keys;
  std::filesystem::path dump_shaders;
  std::vector<DisplayMode> modes;
  bool no_audio = false;
  std::filesystem::path audio_capture;
  WindowMode window_mode = WindowMode::windowed;
  uint32_t display = 0;
  bool mouse_capture = true;
  std::filesystem::path frame_times;
};

// The process's record, built with its defaults on first use. Written only while the
// command line is read; read without a lock afterwards.
Settings& settings();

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

// "windowed", "borderless", "fullscreen" (exactly); false leaves `mode` unchanged.
bool parse_window_mode(std::string_view text, WindowMode& mode);
std::string_view window_mode_name(WindowMode mode);

// "WxH" in decimal with the width in 640..8192 and the height in 480..8192; false
// leaves `mode` unchanged.
bool parse_mode(std::string_view text, DisplayMode& mode);

// The configured mode first, then the extra modes (or else the built-in modes that fit
// the display, and the display's own size), ascending, each mode once.
std::vector<DisplayMode> build_mode_list(DisplayMode configured, const std::vector<DisplayMode>& extra,
                                         DisplayMode display);

// build_mode_list of the settings and the configured display, built on first use.
const std::vector<DisplayMode>& display_modes();

namespace platform {

// The pixel size of a host display (the first one when the number is out of range);
// 0 x 0 when the host has no display.
DisplayMode display_pixels(uint32_t display);
// The main display's size in points (pixels over the backing scale); 0 x 0 when the
// host has no display.
DisplayMode display_points();
// The headless layer's one display (0 x 0 for none).
void set_headless_display(DisplayMode pixels, DisplayMode points);

// Switches acting on the user's keyboard and mouse events on or off.
void set_user_input(bool on);
bool user_input_enabled();

}  // namespace platform
}  // namespace vl::host
