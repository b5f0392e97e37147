/*
 * Decodes hand-packed BC1, BC2 and BC3 blocks and compares them with a floating-point model of the
 * formats. Each test packs endpoints and indices with put_colour_block(), runs decode_block(), and
 * looks up the expected colour of a texel in palette() through the same indices. BC2 and BC3 put 8
 * bytes of alpha before the colour block, and their tests replace the palette's alpha with their
 * own.
 */
#include "bc_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vl::gfx::soft {
namespace {

// The block formulas, in floating point: 5- and 6-bit endpoints scaled to 0-255, the
// interpolated colours as weighted means.
struct Colour {
  double r, g, b, a;
};

// Splits 5-6-5 bits with red on top: 0x8410 holds 16, 32, 16 and gives 132, 130, 132.
Colour endpoint(uint16_t c) {
  return {std::round((c >> 11) * 255.0 / 31), std::round(((c >> 5) & 63) * 255.0 / 63),
          std::round((c & 31) * 255.0 / 31), 255};
}

// The mean is left unrounded; expect_texel() takes up the difference.
Colour weighted(Colour x, Colour y, double wx, double wy) {
  const double s = wx + wy;
  return {(wx * x.r + wy * y.r) / s, (wx * x.g + wy * y.g) / s, (wx * x.b + wy * y.b) / s, 255};
}

// The four colours of a colour block, by the BC1 rule or the always-four-colour rule.
std::vector<Colour> palette(uint16_t c0, uint16_t c1, bool bc1) {
  const Colour p0 = endpoint(c0), p1 = endpoint(c1);
  // The endpoints are compared as raw 16-bit numbers, not as colours. Equal ones fall through to
  // the three-colour rule, where index 3 is transparent black.
  if (c0 > c1 || !bc1) return {p0, p1, weighted(p0, p1, 2, 1), weighted(p0, p1, 1, 2)};
  return {p0, p1, weighted(p0, p1, 1, 1), {0, 0, 0, 0}};
}

// Endpoints and indices are stored low byte first, with texel 0 in the lowest two bits: indices 0,
// 1, 2, 3 make the byte 0xE4.
void put_colour_block(uint8_t* b, uint16_t c0, uint16_t c1, const int (&index)[16]) {
  b[0] = uint8_t(c0), b[1] = uint8_t(c0 >> 8), b[2] = uint8_t(c1), b[3] = uint8_t(c1 >> 8);
  uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint32_t(index[i]) << (2 * i);
  for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(bits >> (8 * i));
}

// A difference of 1 is allowed, since an integer decoder may round otherwise than the model.
void expect_texel(const Rgba8& got, const Colour& want, int texel) {
  EXPECT_NEAR(got[0], want.r, 1) << "texel " << texel;
  EXPECT_NEAR(got[1], want.g, 1) << "texel " << texel;
  EXPECT_NEAR(got[2], want.b, 1) << "texel " << texel;
  EXPECT_NEAR(got[3], want.a, 1) << "texel " << texel;
}

// Every texel uses a different index pattern: 0, 1, 2, 3, then reversed, and so on.
constexpr int kIndices[16] = {0, 1, 2, 3, 3, 2, 1, 0, 2, 0, 3, 1, 1, 3, 0, 2};

TEST(BcBlocks, Bc1ColourModes) {
  struct Case {
    const char* name;
    uint16_t c0, c1;
  } cases[] = {
      {"four colours: c0 > c1", 0xF81F, 0x07E0},      // magenta over green
      {"four colours: close endpoints", 0x8410, 0x8208},
      {"three colours and transparent: c0 < c1", 0x001F, 0xF800},
      {"three colours and transparent: c0 = c1", 0x7BEF, 0x7BEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t block[8];
    put_colour_block(block, c.c0, c.c1, kIndices);
    const BlockTexels texels = decode_block(PixelFormat::bc1_rgba, block);
    const std::vector<Colour> p = palette(c.c0, c.c1, true);
    for (int i = 0; i < 16; ++i) expect_texel(texels[i], p[kIndices[i]], i);
  }
}

TEST(BcBlocks, Bc2ExplicitAlphaAndFourColours) {
  uint8_t block[16];
  // Alpha of texel i is i (4 bits, low nibble first).
  for (int i = 0; i < 8; ++i) block[i] = uint8_t((2 * i) | (2 * i + 1) << 4);
  // c0 < c1 would mean three colours in BC1; BC2 always has four.
  put_colour_block(block + 8, 0x001F, 0xF800, kIndices);
  const BlockTexels texels = decode_block(PixelFormat::bc2_rgba, block);
  const std::vector<Colour> p = palette(0x001F, 0xF800, false);
  for (int i = 0; i < 16; ++i) {
    Colour want = p[kIndices[i]];
    // Four bits scale to 255 in steps of 17, so texel 10 expects 170.
    want.a = i * 255.0 / 15;
    expect_texel(texels[i], want, i);
  }
}

TEST(BcBlocks, Bc3AlphaModes) {
  struct Case {
    const char* name;
    uint8_t a0, a1;
  } cases[] = {{"eight alphas: a0 > a1", 240, 16}, {"six alphas with 0 and 255: a0 <= a1", 40, 200},
               {"six alphas, equal endpoints", 90, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> alphas = {double(c.a0), double(c.a1)};
    // Seven steps give six alphas between the endpoints, five give four and leave room for 0 and
    // 255. Both lists end up with eight entries, one per 3-bit index.
    const int steps = c.a0 > c.a1 ? 7 : 5;
    // With 240 and 16, i = 1 gives (6 * 240 + 16) / 7 = 208.
    for (int i = 1; i < steps; ++i) alphas.push_back(((steps - i) * c.a0 + i * c.a1) / double(steps));
    if (c.a0 <= c.a1) alphas.insert(alphas.end(), {0, 255});
    uint8_t block[16] = {c.a0, c.a1};
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(i % 8) << (3 * i);  // every alpha index twice
    // Sixteen indices of 3 bits fill 48 bits, the six bytes after the two endpoints.
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
    put_colour_block(block + 8, 0xFFFF, 0x0000, kIndices);
    const BlockTexels texels = decode_block(PixelFormat::bc3_rgba, block);
    const std::vector<Colour> p = palette(0xFFFF, 0x0000, false);
    for (int i = 0; i < 16; ++i) {
      Colour want = p[kIndices[i]];
      want.a = alphas[i % 8];
      expect_texel(texels[i], want, i);
    }
  }
}

}  // namespace
}  // namespace vl::gfx::soft
