// The window layer on a fresh fake window system, with callbacks that record what the
// game would receive.
#pragma once

#include "input_recorder.hpp"
#include "vl/host/platform/fake_window_system.hpp"
#include "vl/host/platform/window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::host::platform {

inline Screen screen(std::string name, double scale, PointRect visible) {
  return {.name = std::move(name), .frame = visible, .visible = visible, .safe = visible,
          .scale = scale};
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto system = std::make_unique<FakeWindowSystem>();
    fake = system.get();
    set_window_system(std::move(system));
    set_window_config({});
    set_user_input(true);
    set_quit_work(nullptr);
    record_window_layer([this](std::string line) { got.push_back(std::move(line)); });
  }
  void TearDown() override {
    set_window_system(nullptr);
    stop_recording_window_layer();
  }

  // A window whose content is exactly width x height points on one scale-1 screen.
  WindowId open(uint32_t hwnd, uint32_t width, uint32_t height) {
    if (fake->screen_list.empty()) fake->screen_list = {screen("Main", 1, {0, 0, 4000, 3000})};
    ::testing::internal::CaptureStderr();
    create_window(hwnd, "game", width, height);
    ::testing::internal::GetCapturedStderr();
    return fake->last();
  }

  void queue(WindowEvent e) { fake->events.push_back(e); }
  std::vector<std::string> pump() {
    ::testing::internal::CaptureStderr();
    pump_events();
    log = ::testing::internal::GetCapturedStderr();
    return std::exchange(got, {});
  }

  FakeWindowSystem* fake = nullptr;
  std::vector<std::string> got;
  std::string log;
};

}  // namespace vl::host::platform
