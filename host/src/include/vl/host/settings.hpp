// The process-wide run settings that vl-runtime's command line fills (display, window,
// capture and diagnostic options), read by the layers that run the game.
#pragma once

#include "vl/host/platform/display.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host {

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

// "windowed", "borderless", "fullscreen" (exactly); false leaves `mode` unchanged.
bool parse_window_mode(std::string_view text, WindowMode& mode);
}  // namespace vl::host
