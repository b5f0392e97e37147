// PNG pictures held in memory, decoded with libpng's simplified reader: the stand-in for
// the system image decoder that the native enhancements use for their own pictures.
#pragma once

#include "vl/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace vl::host::platform {

// 8-bit RGBA pixels, not premultiplied, rows top to bottom without padding.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;

  uint8_t alpha(uint32_t x, uint32_t y) const { return pixels[(size_t(y) * width + x) * 4 + 3]; }
};

// The picture that the bytes hold, whatever its colour type and depth, converted to RGBA
// with the alpha as stored (opaque where it has none); libpng's message when the bytes
// are not a PNG it can read.
Result<RgbaImage> decode_png_rgba(std::span<const uint8_t> bytes);

}  // namespace vl::host::platform
