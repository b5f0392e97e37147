#include "blit.hpp"

#include <algorithm>
#include <cstring>

namespace vl::gfx::soft {
namespace {

struct TextureRows {
  std::byte* first;      // the first byte of the region
  uint64_t pitch;        // between its rows
  uint64_t row_bytes;    // of one row of the region
  uint32_t rows;         // of pixels, or of blocks
};

// The rows of a region of one level and slice, or why the region does not fit.
Result<TextureRows> texture_rows(const SoftTexture& t, uint64_t slice, uint64_t level, const gpu::Origin& o,
                                 const gpu::Size& s) {
  const PixelFormat f = t.pixel_format();
  if (f == PixelFormat::depth32_float_stencil8) return fail("blit copies of depth-stencil textures are not supported");
  if (level >= t.mipmap_level_count() || slice >= t.slice_count())
    return fail("a blit names a level or slice the texture does not have");
  const uint32_t w = t.width(uint32_t(level)), h = t.height(uint32_t(level));
  if (s.depth != 1 || o.z != 0 || o.x > w || o.y > h || s.width > w - o.x || s.height > h - o.y)
    return fail("a blit region reaches outside the texture");
  if (is_block_compressed(f) && (o.x % 4 != 0 || o.y % 4 != 0 || (s.width % 4 != 0 && o.x + s.width != w) ||
                                 (s.height % 4 != 0 && o.y + s.height != h)))
    return fail("a blit region of a BC texture is not made of whole blocks");
  const uint32_t unit = is_block_compressed(f) ? 4 : 1;
  const uint64_t pitch = t.row_pitch(uint32_t(level));
  std::byte* first = t.data(uint32_t(slice), uint32_t(level)) + (o.y / unit) * pitch + (o.x / unit) * unit_bytes(f);
  return TextureRows{first, pitch, storage_row_bytes(f, uint32_t(s.width)), storage_rows(f, uint32_t(s.height))};
}

// Whether rows of row_bytes, bytes_per_row apart from offset, fit in a buffer.
bool buffer_holds(const SoftBuffer& b, uint64_t offset, uint64_t bytes_per_row, const TextureRows& r) {
  if (bytes_per_row < r.row_bytes || r.rows == 0) return r.rows == 0;
  uint64_t end = 0;
  return !__builtin_mul_overflow(uint64_t(r.rows - 1), bytes_per_row, &end) &&
         !__builtin_add_overflow(end, offset, &end) && !__builtin_add_overflow(end, r.row_bytes, &end) &&
         end <= b.length();
}

// Copies rows between a buffer and a region of a texture, in either direction.
Status copy(const SoftBuffer& buffer, uint64_t offset, uint64_t bytes_per_row, const SoftTexture& texture,
            uint64_t slice, uint64_t level, const gpu::Origin& origin, const gpu::Size& size, bool into_texture) {
  if (size.width == 0 || size.height == 0) return Done{};
  auto rows = texture_rows(texture, slice, level, origin, size);
  if (!rows) return Error{rows.error()};
  if (!buffer_holds(buffer, offset, bytes_per_row, *rows))
    return fail("a blit {} past the end of its buffer", into_texture ? "reads" : "writes");
  for (uint32_t row = 0; row < rows->rows; ++row) {
    std::byte* in_texture = rows->first + row * rows->pitch;
    std::byte* in_buffer = buffer.bytes() + offset + row * bytes_per_row;
    if (into_texture)
      std::memcpy(in_texture, in_buffer, rows->row_bytes);
    else
      std::memcpy(in_buffer, in_texture, rows->row_bytes);
  }
  if (into_texture)
    texture.blocks_written(uint32_t(slice), uint32_t(level), uint32_t(origin.x), uint32_t(origin.y),
                           uint32_t(size.width), uint32_t(size.height));
  return Done{};
}

Status run(const command::CopyBufferToTexture& c) {
  return copy(*c.source, c.offset, c.bytes_per_row, *c.destination, c.slice, c.level, c.origin, c.size, true);
}

Status run(const command::CopyTextureToBuffer& c) {
  return copy(*c.destination, c.offset, c.bytes_per_row, *c.source, c.slice, c.level, c.origin, c.size, false);
}

// Each level from the one above it: every pixel is the rounded mean of the 2 x 2 pixels
// it covers, the last row or column repeated where the level above is one pixel wide.
Status run(const command::GenerateMipmaps& c) {
  const SoftTexture& t = *c.texture;
  if (t.pixel_format() != PixelFormat::bgra8_unorm) return fail("mipmaps are generated for BGRA8 textures only");
  for (uint32_t slice = 0; slice < t.slice_count(); ++slice) {
    for (uint32_t level = 1; level < t.mipmap_level_count(); ++level) {
      const uint32_t sw = t.width(level - 1), sh = t.height(level - 1);
      const uint32_t w = t.width(level), h = t.height(level);
      const auto* source = reinterpret_cast<const uint8_t*>(t.data(slice, level - 1));
      auto* target = reinterpret_cast<uint8_t*>(t.data(slice, level));
      const uint64_t source_pitch = t.row_pitch(level - 1), pitch = t.row_pitch(level);
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row0 = source + uint64_t(std::min(2 * y, sh - 1)) * source_pitch;
        const uint8_t* row1 = source + uint64_t(std::min(2 * y + 1, sh - 1)) * source_pitch;
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t x0 = std::min(2 * x, sw - 1) * 4, x1 = std::min(2 * x + 1, sw - 1) * 4;
          for (uint32_t i = 0; i < 4; ++i)
            target[y * pitch + x * 4 + i] =
                uint8_t((row0[x0 + i] + row0[x1 + i] + row1[x0 + i] + row1[x1 + i] + 2) / 4);
        }
      }
    }
  }
  return Done{};
}

}  // namespace

Status execute_blit_pass(const BlitPass& pass) {
  for (const BlitCommand& command : pass.commands) {
    const Status done = std::visit([](const auto& c) { return run(c); }, command);
    if (!done) return done;
  }
  return Done{};
}

}  // namespace vl::gfx::soft
