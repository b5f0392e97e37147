#include "bc_blocks.hpp"

namespace vl::gfx::soft {
namespace {

uint32_t read_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

Rgba8 expand_565(uint32_t c) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2), 255};
}

// (weight_a * a + weight_b * b) / divisor, rounded to nearest, per colour channel.
Rgba8 blend(const Rgba8& a, const Rgba8& b, uint32_t weight_a, uint32_t weight_b, uint32_t divisor) {
  Rgba8 out{0, 0, 0, 255};
  for (int i = 0; i < 3; ++i)
    out[i] = uint8_t((weight_a * a[i] + weight_b * b[i] + divisor / 2) / divisor);
  return out;
}

// Texel i of the colour half of a block. BC1 with c0 <= c1 has three colours and
// transparent black; BC2 and BC3 always use four colours.
Rgba8 colour_texel(const uint8_t* block, bool three_colour_mode_allowed, uint32_t i) {
  const uint32_t c0 = read_u16(block), c1 = read_u16(block + 2);
  const uint32_t indices = read_u16(block + 4) | read_u16(block + 6) << 16;
  const uint32_t index = (indices >> (2 * i)) & 3;
  if (index < 2) return expand_565(index == 0 ? c0 : c1);
  const Rgba8 a = expand_565(c0), b = expand_565(c1);
  if (c0 > c1 || !three_colour_mode_allowed) return index == 2 ? blend(a, b, 2, 1, 3) : blend(a, b, 1, 2, 3);
  return index == 2 ? blend(a, b, 1, 1, 2) : Rgba8{0, 0, 0, 0};
}

// The alpha of texel i of a BC3 block: two end points and six or four steps between them.
uint8_t interpolated_alpha(const uint8_t* block, uint32_t i) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint64_t bits = 0;
  for (int b = 0; b < 6; ++b) bits |= uint64_t(block[2 + b]) << (8 * b);
  const uint32_t index = uint32_t(bits >> (3 * i)) & 7;
  if (index < 2) return uint8_t(index == 0 ? a0 : a1);
  const uint32_t step = index - 1;
  if (a0 > a1) return uint8_t(((7 - step) * a0 + step * a1 + 3) / 7);
  if (index == 6) return 0;
  if (index == 7) return 255;
  return uint8_t(((5 - step) * a0 + step * a1 + 2) / 5);
}

}  // namespace

Rgba8 decode_texel(PixelFormat format, const uint8_t* block, uint32_t i) {
  switch (format) {
    case PixelFormat::bc1_rgba:
      return colour_texel(block, true, i);
    case PixelFormat::bc2_rgba: {
      Rgba8 t = colour_texel(block + 8, false, i);
      t[3] = uint8_t(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
      return t;
    }
    case PixelFormat::bc3_rgba: {
      Rgba8 t = colour_texel(block + 8, false, i);
      t[3] = interpolated_alpha(block, i);
      return t;
    }
    default:
      return {0, 0, 0, 0};
  }
}

BlockTexels decode_block(PixelFormat format, const uint8_t* block) {
  BlockTexels texels;
  for (uint32_t i = 0; i < 16; ++i) texels[i] = decode_texel(format, block, i);
  return texels;
}

}  // namespace vl::gfx::soft
