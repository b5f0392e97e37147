// Decoding of BC1, BC2 and BC3 (DXT1, DXT2/3, DXT4/5) blocks: one texel, or all 16.
#pragma once

#include "pixel_formats.hpp"

#include <array>
#include <cstdint>

namespace vl::gfx::soft {

// One texel as red, green, blue, alpha bytes.
using Rgba8 = std::array<uint8_t, 4>;
// The texels of a block, row by row from the top left.
using BlockTexels = std::array<Rgba8, 16>;

// `block` holds unit_bytes(format) bytes of a BC format; texel i is at row i / 4, column i % 4.
Rgba8 decode_texel(PixelFormat format, const uint8_t* block, uint32_t i);
BlockTexels decode_block(PixelFormat format, const uint8_t* block);

}  // namespace vl::gfx::soft
