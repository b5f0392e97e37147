// The game-like frame's content, the same bytes for both sides: vertices as a Direct3D 9
// game hands them over (position, D3DCOLOR diffuse, two texture-coordinate sets), 16-bit
// indices, each draw's world matrix, the camera, the fog, and 28 textures of 256 x 256
// with full mip chains as DXT1 or DXT5 blocks.
#pragma once

#include "bench_scenes.hpp"
#include "vl/gfx/fixed_function_state.hpp"

#include <cstdint>
#include <vector>

namespace vl::gfx::bench {

struct GameVertex {
  float x, y, z;
  uint32_t diffuse;  // A8R8G8B8
  float u0, v0, u1, v1;
};
// D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2.
constexpr uint32_t kGameFvf = 0x242;

struct GameDraw {
  Matrix world;
  uint32_t first_vertex, vertex_count;  // in GameFrame::vertices
  uint32_t first_index, index_count;    // in GameFrame::indices; indices count from first_vertex
  uint32_t textures[2];                 // stage 0 and 1
  bool blended;                         // SRCALPHA / INVSRCALPHA, no depth writes
};

struct GameTexture {
  bool dxt5;                                  // else DXT1
  std::vector<std::vector<uint8_t>> levels;  // blocks of each level, 256 x 256 first
};

struct GameFrame {
  std::vector<GameVertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<GameDraw> draws;  // in drawing order: opaque, then blended back to front
  std::vector<GameTexture> textures;
  Matrix view, projection;
  float fog_start, fog_end;
  uint32_t fog_colour, clear_colour;  // A8R8G8B8
  uint64_t triangles;
};

constexpr uint32_t kGameTextureSize = 256, kGameTextureLevels = 9;

// Bytes of one row of 4 x 4 blocks of a level.
uint32_t block_row_bytes(const GameTexture& texture, uint32_t level);

// The frame for a picture of that size (its aspect ratio goes into the projection).
GameFrame make_game_frame(SceneSize size);

// The two sides (game_frame_soft.cpp, game_frame_gl.cpp).
Result<Run> run_game_frame_software(SceneSize size, uint32_t threads, int frames);
Result<Run> run_game_frame_llvmpipe(SceneSize size, uint32_t threads, int frames);

}  // namespace vl::gfx::bench
