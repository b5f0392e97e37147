/*
 * Describes the Direct3D 9 pixel formats and turns their guest pixels into the 8-bit BGRA the GPU
 * textures use. A format number is first looked up in one table, from which the pitch, the row
 * count and the need for conversion are derived, so the size functions agree with each other.
 * Conversion then picks a small per-format reader and runs it over the rows. Nothing here keeps
 * state between calls, and the caller supplies both buffers.
 */
#include "vl/gfx/formats.hpp"

#include "vl/gfx/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vl::gfx {

// The number is the bytes per pixel, or per 4x4 block for DXT formats, and the last value is the
// kind of GPU texture that holds the format. Formats not listed get the default FormatInfo.
FormatInfo format_info(uint32_t format) {
  constexpr uint8_t bgra8 = uint8_t(PixelKind::bgra8);
  switch (format) {
    case kFormatR8G8B8:
      return {true, false, false, false, 3, bgra8};
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8:
      return {true, true, false, false, 4, bgra8};
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
      return {true, true, false, false, 2, bgra8};
    case kFormatA4R4G4B4:
    case kFormatX4R4G4B4:
    case kFormatA8L8:
      return {true, false, false, false, 2, bgra8};
    case kFormatA8:
    case kFormatL8:
      return {true, false, false, false, 1, bgra8};
    case kFormatA8B8G8R8:
    case kFormatX8B8G8R8:
      return {true, false, false, false, 4, bgra8};
    // Every depth format takes 4 bytes a pixel in guest memory, the 16-bit ones too.
    case kFormatD16Lockable:
    case kFormatD32:
    case kFormatD15S1:
    case kFormatD24S8:
    case kFormatD24X8:
    case kFormatD24X4S4:
    case kFormatD16:
    case kFormatD32FLockable:
    case kFormatD24FS8:
      return {false, false, true, false, 4, uint8_t(PixelKind::depth_stencil)};
    case kFormatDxt1:
      return {true, false, false, true, 8, uint8_t(PixelKind::bc1)};
    case kFormatDxt2:
    case kFormatDxt3:
      return {true, false, false, true, 16, uint8_t(PixelKind::bc2)};
    case kFormatDxt4:
    case kFormatDxt5:
      return {true, false, false, true, 16, uint8_t(PixelKind::bc3)};
    default:
      return {};
  }
}

// The remainder keeps the shift below 32, as a larger one is undefined in C++; level 32 therefore
// acts like level 0. Sides stop at 1: 256 at level 9 would shift to 0.
uint32_t level_dim(uint32_t size, uint32_t level) { return std::max(1u, size >> (level % 32)); }

// Computed in 64 bits so that a huge width cannot wrap. DXT1 at width 6 has (6 + 3) / 4 = 2
// blocks, so 16 bytes; R5G6B5 at width 3 takes 6 bytes, rounded up to 8.
uint64_t level_pitch(uint32_t format, uint32_t width) {
  const FormatInfo info = format_info(format);
  if (info.is_compressed) return uint64_t(info.bytes) * std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
  // A format with no known size is counted as 4 bytes a pixel, so its pitch is not 0.
  const uint64_t bytes = info.bytes == 0 ? 4 : info.bytes;
  return (width * bytes + 3) & ~uint64_t(3);
}

// Counts rows of blocks for DXT formats, so pitch times rows is the level's size: a height of 6
// gives 2 rows.
uint32_t level_rows(uint32_t format, uint32_t height) {
  return format_info(format).is_compressed ? std::max(1u, (height + 3) / 4) : height;
}

// The bit width of the larger side is the number of halvings down to 1, plus one: 256 gives 9.
// Sides of 0 still give one level.
uint32_t full_mip_count(uint32_t width, uint32_t height) {
  return std::max(1u, uint32_t(std::bit_width(std::max(width, height))));
}

// Also true for depth and unlisted formats, which convert_to_bgra8 would fill with opaque black.
bool needs_conversion(uint32_t format) {
  return format != kFormatA8R8G8B8 && !format_info(format).is_compressed;
}

namespace {

// The member order is the byte order in the destination, because convert copies the struct as it
// is.
struct Bgra {
  uint8_t b, g, r, a;
};

// Channel expansion to 8 bits, rounded to nearest.
constexpr uint8_t from5(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }
// Adding half the divisor before dividing does the rounding: 32 gives (8160 + 31) / 63 = 130.
constexpr uint8_t from6(uint32_t c) { return uint8_t((c * 255 + 31) / 63); }
// 255 / 15 is exactly 17, so no rounding is needed.
constexpr uint8_t from4(uint32_t c) { return uint8_t(c * 17); }

// Builds the word byte by byte, low byte first, so the source needs no 2-byte alignment.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// One converter per format: its source pixel size and the pixel's BGRA value.
struct R8G8B8 {
  static constexpr uint32_t kSize = 3;
  static Bgra pixel(const uint8_t* p) { return {p[0], p[1], p[2], 255}; }
};
struct X8R8G8B8 {
  static constexpr uint32_t kSize = 4;
  static Bgra pixel(const uint8_t* p) { return {p[0], p[1], p[2], 255}; }
};
struct A8R8G8B8 {
  static constexpr uint32_t kSize = 4;
  static Bgra pixel(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
};
struct R5G6B5 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) {
    const uint16_t v = u16(p);
    return {from5(v & 31), from6((v >> 5) & 63), from5(v >> 11), 255};
  }
};
struct X1R5G5B5 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) {
    const uint16_t v = u16(p);
    return {from5(v & 31), from5((v >> 5) & 31), from5((v >> 10) & 31), 255};
  }
};
struct A1R5G5B5 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) {
    Bgra c = X1R5G5B5::pixel(p);
    // One alpha bit gives fully opaque or fully transparent, nothing between.
    c.a = (u16(p) & 0x8000) != 0 ? 255 : 0;
    return c;
  }
};
struct X4R4G4B4 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) {
    const uint16_t v = u16(p);
    return {from4(v & 15), from4((v >> 4) & 15), from4((v >> 8) & 15), 255};
  }
};
struct A4R4G4B4 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) {
    Bgra c = X4R4G4B4::pixel(p);
    c.a = from4(u16(p) >> 12);
    return c;
  }
};
// Carries alpha alone; the colour is black.
struct A8 {
  static constexpr uint32_t kSize = 1;
  static Bgra pixel(const uint8_t* p) { return {0, 0, 0, p[0]}; }
};
// Red is stored first in memory, so the first and third bytes change places.
struct A8B8G8R8 {
  static constexpr uint32_t kSize = 4;
  static Bgra pixel(const uint8_t* p) { return {p[2], p[1], p[0], p[3]}; }
};
struct X8B8G8R8 {
  static constexpr uint32_t kSize = 4;
  static Bgra pixel(const uint8_t* p) { return {p[2], p[1], p[0], 255}; }
};
struct L8 {
  static constexpr uint32_t kSize = 1;
  static Bgra pixel(const uint8_t* p) { return {p[0], p[0], p[0], 255}; }
};
struct A8L8 {
  static constexpr uint32_t kSize = 2;
  static Bgra pixel(const uint8_t* p) { return {p[0], p[0], p[0], p[1]}; }
};
// Stands in for formats without a converter. With a size of 0 the source is not stepped through,
// and pixel does not read it.
struct Black {
  static constexpr uint32_t kSize = 0;
  static Bgra pixel(const uint8_t*) { return {0, 0, 0, 255}; }
};

// The format is a template argument, so the choice is made once and not for each pixel. The two
// pitches are independent, and bytes between a row's end and its pitch are left as they were.
template <class F>
void convert(const uint8_t* source, uint32_t source_pitch, uint32_t width, uint32_t height,
             uint8_t* destination, uint32_t destination_pitch) {
  for (uint32_t y = 0; y < height; ++y) {
    // Widened before multiplying, so that the offset of a far row cannot wrap at 32 bits.
    const uint8_t* in = source + size_t(y) * source_pitch;
    uint8_t* out = destination + size_t(y) * destination_pitch;
    for (uint32_t x = 0; x < width; ++x) {
      const Bgra c = F::pixel(in + size_t(x) * F::kSize);
      std::memcpy(out + 4 * size_t(x), &c, 4);
    }
  }
}

}  // namespace

// The destination needs at least 4 * width bytes a row whatever the source format, so a 16-bit
// level doubles in size.
void convert_to_bgra8(uint32_t format, const uint8_t* source, uint32_t source_pitch,
                      uint32_t width, uint32_t height, uint8_t* destination,
                      uint32_t destination_pitch) {
  // The empty object passed in serves just to name the converter type.
  const auto run = [&]<class F>(F) {
    convert<F>(source, source_pitch, width, height, destination, destination_pitch);
  };
  switch (format) {
    case kFormatR8G8B8: return run(R8G8B8{});
    case kFormatA8R8G8B8: return run(A8R8G8B8{});
    case kFormatX8R8G8B8: return run(X8R8G8B8{});
    case kFormatR5G6B5: return run(R5G6B5{});
    case kFormatX1R5G5B5: return run(X1R5G5B5{});
    case kFormatA1R5G5B5: return run(A1R5G5B5{});
    case kFormatA4R4G4B4: return run(A4R4G4B4{});
    case kFormatX4R4G4B4: return run(X4R4G4B4{});
    case kFormatA8: return run(A8{});
    case kFormatA8B8G8R8: return run(A8B8G8R8{});
    case kFormatX8B8G8R8: return run(X8B8G8R8{});
    case kFormatL8: return run(L8{});
    case kFormatA8L8: return run(A8L8{});
    // Depth and compressed formats end here too, so DXT data must be kept away by asking
    // needs_conversion first.
    default: return run(Black{});
  }
}

}  // namespace vl::gfx
