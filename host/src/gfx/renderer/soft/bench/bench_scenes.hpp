// The scenes vl-raster-bench draws on both sides, the software GPU and Mesa's llvmpipe
// through OSMesa: each side of each scene runs in a process of its own and hands back its
// frame times and its last picture.
#pragma once

#include "vl/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vl::gfx::bench {

struct SceneSize {
  uint32_t width = 640, height = 480;
};

struct Run {
  std::vector<double> frame_ms;
  std::vector<uint8_t> picture;  // BGRA, rows top to bottom
  std::string renderer;
};

// A side of a scene: frames frames (after a few that warm up) of the scene at size,
// shaded on threads threads, each after await_turn.
using SceneSide = Result<Run> (*)(SceneSize size, uint32_t threads, int frames);

struct Scene {
  const char* name;
  const char* description;
  SceneSide software, llvmpipe;
  // The size the picture is drawn at for a given size (the present draws into 1920 x 1080).
  SceneSize (*picture_size)(SceneSize size);
  bool fixed_size;  // drawn at one size only
};

// One 640 x 480 (or larger) scene of 2,000 small triangles over two full-screen ones, one
// linearly filtered texture without mips, blending and depth.
extern const Scene kRasterScene;
// A frame as a game draws it through the Direct3D 9 device: 2,000 indexed draws of a few
// hundred triangles, DXT textures with mip chains sampled trilinearly in two stages, fog,
// and alpha-blended draws back to front.
extern const Scene kGameFrame;
// The present of a 1280 x 720 back buffer scaled into a 1920 x 1080 window.
extern const Scene kPresent;

double milliseconds_between(int64_t start_ns, int64_t end_ns);
int64_t now_ns();
// Called by a side before each frame it times: where the bench runs the two sides' frames
// in turn, waits until this side's turn comes (at once otherwise).
void await_turn();

}  // namespace vl::gfx::bench
