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

// The colour half of a block. BC1 with c0 <= c1 has three colours and transparent black;
// BC2 and BC3 always use four colours.
void decode_colours(const uint8_t* block, bool three_colour_mode_allowed, BlockTexels& texels) {
  const uint32_t c0 = read_u16(block), c1 = read_u16(block + 2);
  std::array<Rgba8, 4> palette;
  palette[0] = expand_565(c0);
  palette[1] = expand_565(c1);
  if (c0 > c1 || !three_colour_mode_allowed) {
    palette[2] = blend(palette[0], palette[1], 2, 1, 3);
    palette[3] = blend(palette[0], palette[1], 1, 2, 3);
  } else {
    palette[2] = blend(palette[0], palette[1], 1, 1, 2);
    palette[3] = {0, 0, 0, 0};
  }
  const uint32_t indices = read_u16(block + 4) | read_u16(block + 6) << 16;
  for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
}

}  // namespace

BlockTexels decode_block(PixelFormat format, const uint8_t* block) {
  BlockTexels texels;
  switch (format) {
    case PixelFormat::bc1_rgba:
      decode_colours(block, true, texels);
      break;
    case PixelFormat::bc2_rgba:
      decode_colours(block + 8, false, texels);
      for (int i = 0; i < 16; ++i) texels[i][3] = uint8_t(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
      break;
    case PixelFormat::bc3_rgba: {
      decode_colours(block + 8, false, texels);
      const uint32_t a0 = block[0], a1 = block[1];
      std::array<uint8_t, 8> alphas{uint8_t(a0), uint8_t(a1)};
      if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; ++i) alphas[i + 1] = uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
      } else {
        for (uint32_t i = 1; i <= 4; ++i) alphas[i + 1] = uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
        alphas[6] = 0;
        alphas[7] = 255;
      }
      uint64_t bits = 0;
      for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
      for (int i = 0; i < 16; ++i) texels[i][3] = alphas[(bits >> (3 * i)) & 7];
      break;
    }
    default:
      texels.fill({0, 0, 0, 0});
      break;
  }
  return texels;
}

}  // namespace vl::gfx::soft
