// What textures share with the surfaces and copies that reach into their levels.
#pragma once

#include "d3d9_objects.hpp"

#include <cstdint>
#include <optional>

namespace vl::host::d3d9 {

// The guest storage of the level, allocated on first use; null for a level or face the
// texture lacks, or when guest memory runs out.
LevelStorage* level_storage(Texture& texture, uint32_t face, uint32_t level);

// Whether a rectangle of a compressed level of `width` x `height` pixels covers whole 4x4
// blocks: its edges are on block boundaries, or its right and bottom on the level's own.
bool on_block_edges(const gfx::RECT& area, uint32_t width, uint32_t height);

// How far into a locked level of `width` x `height` pixels in the format the rectangle's
// first pixel lies, or its first 4x4 block for a compressed format; `bytes` a pixel or a
// block. None for a compressed rectangle whose edges are not on block boundaries (the
// right and bottom edges may also be the level's own), which Direct3D 9 refuses.
std::optional<uint32_t> locked_offset(const gfx::RECT& area, uint32_t format, uint32_t bytes, uint32_t pitch,
                                      uint32_t width, uint32_t height);

// LockRect of a texture level: writes its pitch and the address of the rect's first pixel
// (or 4x4 block) to the D3DLOCKED_RECT.
uint32_t lock_rect(Texture& texture, uint32_t face, uint32_t level, uint32_t locked,
                   uint32_t rect);

// Mirrors the level's guest pixels into the GPU texture (converted to BGRA8 where the GPU
// lacks the format), and rebuilds the chain below an automatically mipmapped level 0.
void upload_level(Texture& texture, uint32_t face, uint32_t level);

}  // namespace vl::host::d3d9
