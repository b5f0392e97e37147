// The Direct3D 9 pixel formats the device accepts: what each is (colour, render target,
// depth, block-compressed), its bytes per pixel or per 4x4 block in guest memory and the
// GPU pixel kind that holds it; the level sizes, pitches and row counts derived from
// them; and the conversion of every non-native colour format into BGRA8 for upload.
#pragma once

#include <cstdint>

namespace vl::gfx {

// D3DFORMAT values.
inline constexpr uint32_t kFormatUnknown = 0;
inline constexpr uint32_t kFormatR8G8B8 = 20;
inline constexpr uint32_t kFormatA8R8G8B8 = 21;
inline constexpr uint32_t kFormatX8R8G8B8 = 22;
inline constexpr uint32_t kFormatR5G6B5 = 23;
inline constexpr uint32_t kFormatX1R5G5B5 = 24;
inline constexpr uint32_t kFormatA1R5G5B5 = 25;
inline constexpr uint32_t kFormatA4R4G4B4 = 26;
inline constexpr uint32_t kFormatA8 = 28;
inline constexpr uint32_t kFormatX4R4G4B4 = 30;
inline constexpr uint32_t kFormatA8B8G8R8 = 32;
inline constexpr uint32_t kFormatX8B8G8R8 = 33;
inline constexpr uint32_t kFormatL8 = 50;
inline constexpr uint32_t kFormatA8L8 = 51;
inline constexpr uint32_t kFormatD16Lockable = 70;
inline constexpr uint32_t kFormatD32 = 71;
inline constexpr uint32_t kFormatD15S1 = 73;
inline constexpr uint32_t kFormatD24S8 = 75;
inline constexpr uint32_t kFormatD24X8 = 77;
inline constexpr uint32_t kFormatD24X4S4 = 79;
inline constexpr uint32_t kFormatD16 = 80;
inline constexpr uint32_t kFormatD32FLockable = 82;
inline constexpr uint32_t kFormatD24FS8 = 83;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFormatDxt1 = fourcc('D', 'X', 'T', '1');
inline constexpr uint32_t kFormatDxt2 = fourcc('D', 'X', 'T', '2');
inline constexpr uint32_t kFormatDxt3 = fourcc('D', 'X', 'T', '3');
inline constexpr uint32_t kFormatDxt4 = fourcc('D', 'X', 'T', '4');
inline constexpr uint32_t kFormatDxt5 = fourcc('D', 'X', 'T', '5');

struct FormatInfo {
  bool is_color = false;          // textures may use it
  bool is_render_target = false;  // may be a render target
  bool is_depth = false;
  bool is_compressed = false;     // stored in 4x4 blocks
  uint32_t bytes = 0;             // per pixel, or per block; 0 for an unknown format
  uint8_t kind = 0;               // the PixelKind of the GPU texture
};

// Every format the table does not list answers all false, 0 bytes and kind 0.
FormatInfo format_info(uint32_t format);

// The size at the mip level (the level taken modulo 32), never below 1.
uint32_t level_dim(uint32_t size, uint32_t level);
// Bytes of one row of pixels (rounded up to 4 bytes; 4 bytes a pixel for an unknown
// format), or of one row of blocks for a compressed format; in 64 bits, so that no width
// wraps it.
uint64_t level_pitch(uint32_t format, uint32_t width);
// Rows of pixels, or rows of blocks for a compressed format.
uint32_t level_rows(uint32_t format, uint32_t height);
// Levels of a full chain down to 1 x 1: floor(log2(max(width, height))) + 1, at least 1.
uint32_t full_mip_count(uint32_t width, uint32_t height);

// False for A8R8G8B8, uploaded as it is, and for the compressed formats.
bool needs_conversion(uint32_t format);

// Writes width x height BGRA8 pixels, row by row with the two pitches. A format without
// a conversion (a depth format, an unknown one) gives opaque black.
void convert_to_bgra8(uint32_t format, const uint8_t* source, uint32_t source_pitch,
                      uint32_t width, uint32_t height, uint8_t* destination,
                      uint32_t destination_pitch);

}  // namespace vl::gfx
