// How the software GPU stores each pixel format: BGRA8 as 4-byte pixels, BC1-BC3 as the
// 4 x 4 blocks they are made of, and depth-stencil as a plane of 32-bit floats followed
// by a plane of stencil bytes.
#pragma once

#include "vl/gfx/gpu/types.hpp"

#include <cstdint>

namespace vl::gfx::soft {

using gpu::PixelFormat;

constexpr bool is_block_compressed(PixelFormat format) {
  return format == PixelFormat::bc1_rgba || format == PixelFormat::bc2_rgba ||
         format == PixelFormat::bc3_rgba;
}

// Bytes of one 4 x 4 block (BC formats) or of one pixel (BGRA8).
constexpr uint32_t unit_bytes(PixelFormat format) {
  switch (format) {
    case PixelFormat::bc1_rgba:
      return 8;
    case PixelFormat::bc2_rgba:
    case PixelFormat::bc3_rgba:
      return 16;
    case PixelFormat::depth32_float_stencil8:
      return 5;
    default:
      return 4;
  }
}

constexpr uint32_t level_extent(uint32_t size, uint32_t level) {
  const uint32_t s = level < 32 ? size >> level : 0;
  return s == 0 ? 1 : s;
}

// Rows of pixels, or rows of blocks for the BC formats, in a level of that many pixels.
constexpr uint32_t storage_rows(PixelFormat format, uint32_t height) {
  return is_block_compressed(format) ? (height + 3) / 4 : height;
}
// Bytes of one such row.
constexpr uint64_t storage_row_bytes(PixelFormat format, uint32_t width) {
  return is_block_compressed(format) ? uint64_t((width + 3) / 4) * unit_bytes(format)
                                     : uint64_t(width) * unit_bytes(format);
}

}  // namespace vl::gfx::soft
