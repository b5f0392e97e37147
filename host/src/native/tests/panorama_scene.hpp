// What the Panorama tests share: the engine's render states as fakes that record every
// change, a scene camera looking down +z from the origin (view coordinates are world
// coordinates), the corona textures, and a way to run host code on the kit's guest state.
#pragma once

#include "render_state_fakes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace vl::host::native::testing {

inline constexpr uint32_t kCameraRecord = 0x00C20000, kRaster = 0x00C20100, kTextures = 0x00C20200;
inline constexpr int32_t kWidth = 640, kHeight = 480;

// The texture of index i has the raster 0x00C30000 + i.
inline uint32_t texture_raster(uint32_t i) { return 0x00C30000 + i; }

// The scene camera with an identity view, a 640 x 480 frame buffer and screen, clip
// distances 1 and 1000 mapped to screen depths 0 and 1, and the weather value.
inline void set_scene(float weather = 0) {
  mem::write_u32(game::kSceneCamera, kCameraRecord);
  for (int i = 0; i < 4; ++i) mem::write<float>(kCameraRecord + 0x20 + 20 * i, 1.0f);
  mem::write_u32(kCameraRecord + 0x60, kRaster);
  mem::write<int32_t>(kRaster + 0x0C, kWidth);
  mem::write<int32_t>(kRaster + 0x10, kHeight);
  mem::write<int32_t>(game::kScreenWidth, kWidth);
  mem::write<int32_t>(game::kScreenHeight, kHeight);
  for (uint32_t i = 0; i < 9; ++i) {
    mem::write_u32(game::kCoronaTextures + 4 * i, kTextures + 16 * i);
    mem::write_u32(kTextures + 16 * i, texture_raster(i));
  }
  mem::write<float>(game::kFarClip, 1000);
  mem::write<float>(game::kNearClip, 1);
  mem::write<float>(game::kFarScreenDepth, 1);
  mem::write<float>(game::kNearScreenDepth, 0);
  mem::write<float>(game::kCoronaWeather, weather);
}

// Runs the body on the kit's guest state, as a handler would; what it logs goes on to
// standard error.
inline void on_guest(const std::function<void(X86State&)>& body) {
  static const std::function<void(X86State&)>* current = nullptr;
  current = &body;
  const HandlerRun run = run_handler([](X86State& state, uint32_t, Memory* memory) {
    (*current)(state);
    return_popping(state, 0);
    return memory;
  });
  std::fputs(run.log.c_str(), stderr);
}

}  // namespace vl::host::native::testing
