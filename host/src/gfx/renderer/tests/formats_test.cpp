// The format table's sizes, the level arithmetic and the conversion to BGRA8, the 16-bit
// formats checked value by value against a floating-point model of their bit fields.
#include "vl/gfx/formats.hpp"
#include "vl/gfx/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vl::gfx {
namespace {

// Checks the format table, the size arithmetic for mip levels and the conversion of pixels to
// BGRA8, all on the CPU without a device. The table and arithmetic tests compare against literal
// rows. Conversion is tested on hand-picked pixels, then on all 16-bit values against expand(),
// and finally on an image with padded rows. An unaccepted format runs through several tests,
// because its fallback results are fixed behaviour too.
constexpr uint32_t kUnknownFormat = 40;  // D3DFMT_A8P8: not accepted

TEST(Formats, TableRows) {
  struct Case {
    uint32_t format;
    bool color, target, depth, compressed;
    // Bytes per pixel, or per block of 4 x 4 pixels for the compressed formats; 0 marks a format
    // that is not accepted.
    uint32_t bytes;
    PixelKind kind;
  };
  // Every accepted format by its D3DFORMAT number (FOURCCs spelt out), then two that are not.
  constexpr auto fourcc = [](char d) { return uint32_t('D') | uint32_t('X') << 8 | uint32_t('T') << 16 | uint32_t(d) << 24; };
  // A FOURCC puts its first letter in the lowest byte, so DXT1 is 0x31545844. DXT2 shares its kind
  // with DXT3, and DXT4 with DXT5.
  const Case cases[] = {
      {20, true, false, false, false, 3, PixelKind::bgra8},  // R8G8B8
      {21, true, true, false, false, 4, PixelKind::bgra8},   // A8R8G8B8
      {22, true, true, false, false, 4, PixelKind::bgra8},   // X8R8G8B8
      {23, true, true, false, false, 2, PixelKind::bgra8},   // R5G6B5
      {24, true, true, false, false, 2, PixelKind::bgra8},   // X1R5G5B5
      {25, true, true, false, false, 2, PixelKind::bgra8},   // A1R5G5B5
      {26, true, false, false, false, 2, PixelKind::bgra8},  // A4R4G4B4
      {30, true, false, false, false, 2, PixelKind::bgra8},  // X4R4G4B4
      {51, true, false, false, false, 2, PixelKind::bgra8},  // A8L8
      {28, true, false, false, false, 1, PixelKind::bgra8},  // A8
      {50, true, false, false, false, 1, PixelKind::bgra8},  // L8
      {32, true, false, false, false, 4, PixelKind::bgra8},  // A8B8G8R8
      {33, true, false, false, false, 4, PixelKind::bgra8},  // X8B8G8R8
      {70, false, false, true, false, 4, PixelKind::depth_stencil},  // D16_LOCKABLE
      {71, false, false, true, false, 4, PixelKind::depth_stencil},  // D32
      {73, false, false, true, false, 4, PixelKind::depth_stencil},  // D15S1
      {75, false, false, true, false, 4, PixelKind::depth_stencil},  // D24S8
      {77, false, false, true, false, 4, PixelKind::depth_stencil},  // D24X8
      {79, false, false, true, false, 4, PixelKind::depth_stencil},  // D24X4S4
      {80, false, false, true, false, 4, PixelKind::depth_stencil},  // D16
      {82, false, false, true, false, 4, PixelKind::depth_stencil},  // D32F_LOCKABLE
      {83, false, false, true, false, 4, PixelKind::depth_stencil},  // D24FS8
      {fourcc('1'), true, false, false, true, 8, PixelKind::bc1},
      {fourcc('2'), true, false, false, true, 16, PixelKind::bc2},
      {fourcc('3'), true, false, false, true, 16, PixelKind::bc2},
      {fourcc('4'), true, false, false, true, 16, PixelKind::bc3},
      {fourcc('5'), true, false, false, true, 16, PixelKind::bc3},
      {kUnknownFormat, false, false, false, false, 0, PixelKind::bgra8},
      {0, false, false, false, false, 0, PixelKind::bgra8},
  };
  for (const Case& c : cases) {
    const FormatInfo info = format_info(c.format);
    EXPECT_EQ(info.is_color, c.color) << c.format;
    EXPECT_EQ(info.is_render_target, c.target) << c.format;
    EXPECT_EQ(info.is_depth, c.depth) << c.format;
    EXPECT_EQ(info.is_compressed, c.compressed) << c.format;
    EXPECT_EQ(info.bytes, c.bytes) << c.format;
    // Rejected formats report bgra8 as well, so the kind alone does not tell whether a format is
    // accepted.
    EXPECT_EQ(info.kind, uint8_t(c.kind)) << c.format;
  }
}

TEST(Formats, LevelArithmetic) {
  struct Size {
    uint32_t format, size, pitch, rows;
  };
  // Uncompressed pitches are rounded up to a multiple of 4: three 2-byte pixels take 6 bytes and
  // get 8. Compressed ones count whole blocks: 5 pixels need two blocks, hence 2 x 16 = 32 bytes
  // and 2 rows. The unknown format has 0 bytes in the table but is measured as 4 here.
  const Size sizes[] = {
      {kFormatR8G8B8, 5, 16, 5},      // 15 rounded up
      {kFormatL8, 1, 4, 1},
      {kFormatR5G6B5, 3, 8, 3},
      {kFormatD16, 3, 12, 3},         // depth formats take 4 bytes a pixel
      {kUnknownFormat, 3, 12, 3},     // 4 bytes a pixel
      {kFormatDxt1, 1, 8, 1},
      {kFormatDxt1, 16, 32, 4},
      {kFormatDxt5, 2, 16, 1},
      {kFormatDxt5, 3, 16, 1},
      {kFormatDxt5, 4, 16, 1},
      {kFormatDxt5, 5, 32, 2},
  };
  for (const Size& s : sizes) {
    // The one size serves as the width for the pitch and as the height for the rows.
    EXPECT_EQ(level_pitch(s.format, s.size), uint64_t(s.pitch)) << s.format << " " << s.size;
    EXPECT_EQ(level_rows(s.format, s.size), s.rows) << s.format << " " << s.size;
  }

  // Pitches do not wrap at 32 bits.
  EXPECT_EQ(level_pitch(kFormatX8R8G8B8, 0x40000001), 0x100000004u);
  // The width rounds up to 0x40000000 blocks of 16 bytes. Adding 3 in 32 bits before dividing by 4
  // would wrap and give almost nothing.
  EXPECT_EQ(level_pitch(kFormatDxt5, 0xFFFFFFFF), 0x400000000u);

  struct Chain {
    uint32_t width, height, levels;
  };
  // The larger side decides: 640 can be halved nine times before it reaches 1, which makes 10
  // levels. An empty size still counts as one level.
  for (const Chain& c : {Chain{1, 1, 1}, Chain{0, 0, 1}, Chain{2, 1, 2}, Chain{4, 4, 3},
                         Chain{256, 128, 9}, Chain{640, 480, 10}, Chain{1, 1024, 11},
                         Chain{8192, 8192, 14}})
    EXPECT_EQ(full_mip_count(c.width, c.height), c.levels) << c.width << "x" << c.height;

  struct Dim {
    uint32_t size, level, result;
  };
  // A level's side is the size shifted right, but at least 1. Level 33 gives the same 128 as level
  // 1, so the shift count is taken modulo 32.
  for (const Dim& d : {Dim{7, 3, 1}, Dim{256, 1, 128}, Dim{256, 8, 1}, Dim{256, 9, 1},
                       Dim{256, 33, 128}, Dim{0, 0, 1}})
    EXPECT_EQ(level_dim(d.size, d.level), d.result) << d.size << " at " << d.level;
}

TEST(Formats, WhatIsConverted) {
  EXPECT_FALSE(needs_conversion(kFormatA8R8G8B8));
  EXPECT_FALSE(needs_conversion(kFormatDxt1));
  EXPECT_FALSE(needs_conversion(kFormatDxt5));
  // Its bytes are laid out like A8R8G8B8, but the unused fourth byte has to become 255, so it
  // cannot be copied as it is.
  EXPECT_TRUE(needs_conversion(kFormatX8R8G8B8));
  EXPECT_TRUE(needs_conversion(kFormatR5G6B5));
  EXPECT_TRUE(needs_conversion(kFormatD24S8));
  EXPECT_TRUE(needs_conversion(kUnknownFormat));
}

using Bgra = std::array<uint8_t, 4>;

Bgra convert_one(uint32_t format, std::vector<uint8_t> pixel) {
  Bgra out{};
  // The image is a single pixel, so its byte count doubles as the source pitch.
  convert_to_bgra8(format, pixel.data(), uint32_t(pixel.size()), 1, 1, out.data(), 4);
  return out;
}

TEST(Formats, SinglePixels) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> pixel;
    Bgra bgra;
  };
  // Pixels are listed as bytes in memory, low byte first: {0x00, 0x7C} is 0x7C00, where the five
  // red bits are set and the alpha bit is clear. In 0x8F00 the alpha of 8 out of 15 becomes 136.
  // Depth and unknown formats give opaque black.
  const Case cases[] = {
      {kFormatR5G6B5, {0xFF, 0xFF}, {255, 255, 255, 255}},
      {kFormatA1R5G5B5, {0x00, 0x7C}, {0, 0, 255, 0}},
      {kFormatA4R4G4B4, {0x00, 0x8F}, {0, 0, 255, 136}},
      {kFormatR8G8B8, {1, 2, 3}, {1, 2, 3, 255}},
      {kFormatA8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {kFormatX8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {kFormatA8B8G8R8, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {kFormatX8B8G8R8, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {kFormatA8, {9}, {0, 0, 0, 9}},
      {kFormatL8, {9}, {9, 9, 9, 255}},
      {kFormatA8L8, {9, 7}, {9, 9, 9, 7}},
      {kFormatD24S8, {1, 2, 3, 4}, {0, 0, 0, 255}},
      {kUnknownFormat, {1, 2, 3, 4}, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_one(c.format, c.pixel), c.bgra) << c.format;
}

// A channel of a 16-bit pixel: `bits` bits from `shift`, or none (a fixed value).
struct Field {
  // A width of 0 marks a channel that is missing from the pixel and takes the fixed value instead.
  int shift, bits;
  uint8_t fixed;
};
constexpr Field bits(int shift, int count) { return {shift, count, 0}; }
constexpr Field fixed(uint8_t value) { return {0, 0, value}; }

uint8_t expand(uint32_t v, Field f) {
  if (f.bits == 0) return f.fixed;
  const uint32_t max = (1u << f.bits) - 1;
  const uint32_t c = (v >> f.shift) & max;
  // Scales to 0..255 and rounds to nearest. A 5-bit 3 gives 24.7 and so 25, whereas filling the
  // low bits with a copy of the high ones would give 24; the converter has to match the rounded
  // value exactly.
  return uint8_t(std::lround(double(c) * 255.0 / double(max)));
}

TEST(Formats, EverySixteenBitValue) {
  struct Layout {
    uint32_t format;
    Field b, g, r, a;
  };
  // Luminance fills three channels, so A8L8 reads blue, green and red from the same low byte.
  const Layout layouts[] = {
      {kFormatR5G6B5, bits(0, 5), bits(5, 6), bits(11, 5), fixed(255)},
      {kFormatX1R5G5B5, bits(0, 5), bits(5, 5), bits(10, 5), fixed(255)},
      {kFormatA1R5G5B5, bits(0, 5), bits(5, 5), bits(10, 5), bits(15, 1)},
      {kFormatA4R4G4B4, bits(0, 4), bits(4, 4), bits(8, 4), bits(12, 4)},
      {kFormatX4R4G4B4, bits(0, 4), bits(4, 4), bits(8, 4), fixed(255)},
      {kFormatA8L8, bits(0, 8), bits(0, 8), bits(0, 8), bits(8, 8)},
  };
  // All 65,536 values in one 256 x 256 image, so the pitches are exercised too.
  std::vector<uint8_t> source(256 * 512);
  // Pixel number v holds the value v, low byte first, so an index into the output also names the
  // input that produced it.
  for (uint32_t v = 0; v < 65536; ++v) {
    source[2 * v] = uint8_t(v);
    source[2 * v + 1] = uint8_t(v >> 8);
  }
  std::vector<uint8_t> out(256 * 1024);
  for (const Layout& l : layouts) {
    // Both pitches equal the row's size in bytes, 512 and 1024, so the rows are contiguous and the
    // check below can index by 4 * v.
    convert_to_bgra8(l.format, source.data(), 512, 256, 256, out.data(), 1024);
    int wrong = 0;
    // Stops after five mismatches per format, which keeps a broken conversion from printing
    // thousands of failures.
    for (uint32_t v = 0; v < 65536 && wrong < 5; ++v) {
      const Bgra expected{expand(v, l.b), expand(v, l.g), expand(v, l.r), expand(v, l.a)};
      const Bgra got{out[4 * v], out[4 * v + 1], out[4 * v + 2], out[4 * v + 3]};
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "format " << l.format << " value 0x" << std::hex << v;
      }
    }
  }
}

TEST(Formats, ConversionKeepsToItsRowsAndPitches) {
  // 3 x 2 L8 pixels in rows 5 bytes apart, written into rows 16 bytes apart: the padding
  // of each destination row stays as it was.
  const std::vector<uint8_t> source = {1, 2, 3, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE};
  std::vector<uint8_t> out(32, 0xAB);
  // Each row writes 3 x 4 = 12 of its 16 bytes. Stepping through the source by width instead of
  // pitch would bring the 0xEE padding into the second row.
  convert_to_bgra8(kFormatL8, source.data(), 5, 3, 2, out.data(), 16);
  const std::vector<uint8_t> expected = {
      1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 0xAB, 0xAB, 0xAB, 0xAB,
      4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255, 0xAB, 0xAB, 0xAB, 0xAB};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vl::gfx
