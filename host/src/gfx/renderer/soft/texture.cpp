/*
 * Lays out a texture's levels and slices in one aligned allocation, and gives access to it through
 * views that renumber levels and slices from their own first one. An upload is checked against the
 * view, copied row by row into the storage and then passed to blocks_written, which redecodes the
 * touched BC blocks into their BGRA8 copy. Views share the storage, so what is written through one
 * shows in the others. Code that writes BC blocks directly through data() must call blocks_written
 * afterwards, or bgra8() returns old pixels.
 */
#include "texture.hpp"

#include "bc_blocks.hpp"
#include "report.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace vl::gfx::soft {

using gpu::Ref;
using gpu::TextureType;

std::shared_ptr<TextureStorage> TextureStorage::create(PixelFormat format, uint32_t width, uint32_t height,
                                                       uint32_t levels, uint32_t slices) {
  if (width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize || slices == 0)
    return nullptr;
  // Counts the levels down to 1 x 1 by the longer side: for 256 x 64, 256 >> 8 is still 1 and 256
  // >> 9 is 0, so the full chain is 9.
  uint32_t full_chain = 1;
  while ((std::max(width, height) >> full_chain) != 0) ++full_chain;
  if (levels == 0 || levels > full_chain) return nullptr;

  auto storage = std::make_shared<TextureStorage>();
  storage->format_ = format;
  storage->width_ = width;
  storage->height_ = height;
  storage->levels_ = levels;
  storage->slices_ = slices;
  uint64_t total = 0;
  for (uint32_t slice = 0; slice < slices; ++slice) {
    for (uint32_t level = 0; level < levels; ++level) {
      // The offsets are pushed slice by slice, level by level, because data() looks them up at
      // slice * levels_ + level.
      storage->offsets_.push_back(total);
      const uint32_t w = level_extent(width, level), h = level_extent(height, level);
      const uint64_t bytes = format == PixelFormat::depth32_float_stencil8
                                 ? uint64_t(w) * h * unit_bytes(format)
                                 : storage_row_bytes(format, w) * storage_rows(format, h);
      // Rounds each level up to 64 bytes, so 100 bytes take 128, and every level starts on a
      // 64-byte boundary of the aligned memory.
      total += (bytes + 63) & ~uint64_t(63);
    }
  }
  // The decoded copies follow all the blocks in the same allocation, with offsets in the same
  // order; other formats leave decoded_offsets_ empty.
  if (is_block_compressed(format)) {
    for (uint32_t slice = 0; slice < slices; ++slice) {
      for (uint32_t level = 0; level < levels; ++level) {
        storage->decoded_offsets_.push_back(total);
        const uint64_t bytes = uint64_t(level_extent(width, level)) * level_extent(height, level) * 4;
        total += (bytes + 63) & ~uint64_t(63);
      }
    }
  }
  // The trailing parentheses zero the memory, and nothrow turns a failed allocation into null.
  // Memory from the aligned new has to go back through the matching delete, which AlignedDelete
  // does.
  std::byte* memory = new (std::align_val_t(64), std::nothrow) std::byte[total]();
  if (memory == nullptr) return nullptr;
  storage->memory_.reset(memory);
  // Blocks of zeros decode to opaque black in BC1.
  for (uint32_t slice = 0; slice < slices; ++slice)
    for (uint32_t level = 0; level < levels; ++level)
      storage->blocks_written(slice, level, 0, 0, storage->width(level), storage->height(level));
  return storage;
}

const uint8_t* TextureStorage::bgra8(uint32_t slice, uint32_t level) const {
  if (format_ == PixelFormat::bgra8_unorm) return reinterpret_cast<const uint8_t*>(data(slice, level));
  // This check has to come before decoded(), which would index an empty vector for a format
  // without decoded copies.
  if (!is_block_compressed(format_)) return nullptr;
  return reinterpret_cast<const uint8_t*>(decoded(slice, level));
}

// The pixel rectangle is widened to whole blocks: y = 4 with h = 6 covers block rows 1 and 2.
void TextureStorage::blocks_written(uint32_t slice, uint32_t level, uint32_t x, uint32_t y, uint32_t w,
                                    uint32_t h) const {
  if (!is_block_compressed(format_)) return;
  const uint32_t level_width = width(level), level_height = height(level);
  const auto* blocks = reinterpret_cast<const uint8_t*>(data(slice, level));
  auto* pixels = reinterpret_cast<uint8_t*>(decoded(slice, level));
  for (uint32_t by = y / 4; by < (y + h + 3) / 4; ++by) {
    for (uint32_t bx = x / 4; bx < (x + w + 3) / 4; ++bx) {
      const BlockTexels texels = decode_block(format_, blocks + by * row_pitch(level) + bx * unit_bytes(format_));
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t px = bx * 4 + i % 4, py = by * 4 + i / 4;
        // A block at the edge can reach past the level, as in a 2 x 2 level held in one 4 x 4
        // block. Its surplus texels are dropped, since at px = 2 they would land in the next row.
        if (px >= level_width || py >= level_height) continue;
        const Rgba8& c = texels[i];
        uint8_t* p = pixels + (uint64_t(py) * level_width + px) * 4;
        // Channels 0 and 2 change places, as BGRA8 puts blue first.
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        p[3] = c[3];
      }
    }
  }
}

Ref<SoftTexture> SoftTexture::create(const gpu::TextureDescriptor& d) {
  if (d.pixel_format == PixelFormat::invalid) return nullptr;
  if (is_block_compressed(d.pixel_format) && gpu::has_usage(d.usage, gpu::TextureUsage::render_target))
    return nullptr;
  const bool cube = d.texture_type == TextureType::cube;
  if (cube && d.width != d.height) return nullptr;
  // These bounds come before the casts to 32 bits, so that no cast can cut a huge size down to a
  // valid one. Zero sizes are left to TextureStorage::create.
  if (d.width > kMaxTextureSize || d.height > kMaxTextureSize || d.mipmap_level_count > 32) return nullptr;
  const uint32_t slices = cube ? 6 : 1;
  auto storage = TextureStorage::create(d.pixel_format, uint32_t(d.width), uint32_t(d.height),
                                        uint32_t(d.mipmap_level_count), slices);
  if (!storage) return nullptr;
  const View view{d.pixel_format, d.texture_type, 0, uint32_t(d.mipmap_level_count), 0, slices, {}};
  return gpu::make_ref<SoftTexture>(std::move(storage), view, d.storage_mode, d.usage);
}

// binding_ is initialised through width(0) and height(0), which read storage_ and view_, so those
// two must stay declared before it. It also keeps a pointer to this object.
SoftTexture::SoftTexture(std::shared_ptr<TextureStorage> storage, const View& view,
                         gpu::StorageMode storage_mode, gpu::TextureUsage usage)
    : storage_(std::move(storage)),
      view_(view),
      storage_mode_(storage_mode),
      usage_(usage),
      swizzled_(view.swizzle != gpu::SwizzleChannels{}),
      binding_{this, width(0), height(0), view.level_count, {}, {}} {
  const bool bgra8_texels = view.format == PixelFormat::bgra8_unorm || is_block_compressed(view.format);
  // Any other view leaves the plain pointers null. The level limit bounds the index into them.
  if (bgra8_texels && view.type == TextureType::type_2d && !swizzled_ && view.level_count <= VL_MSL_MAX_LEVELS) {
    for (uint32_t level = 0; level < view.level_count; ++level) {
      binding_.plain[level] = bgra8(0, level);
      binding_.plain_pitch[level] = bgra8_pitch(level);
    }
  }
}

void SoftTexture::replace_region(const gpu::Region& region, uint64_t level, uint64_t slice, const void* bytes,
                                 uint64_t bytes_per_row, uint64_t) {
  if (storage_mode_ != gpu::StorageMode::shared) {
    report("replace_region on a texture in private storage is ignored");
    return;
  }
  if (view_.format == PixelFormat::depth32_float_stencil8) {
    report("replace_region on a depth-stencil texture is ignored");
    return;
  }
  // Level and slice count from the view's first, not the storage's.
  if (level >= view_.level_count || slice >= view_.slice_count) return;
  const uint32_t w = width(uint32_t(level)), h = height(uint32_t(level));
  const gpu::Origin& o = region.origin;
  const gpu::Size& s = region.size;
  // Subtracting after the origin is checked avoids a sum that could wrap: at w = 16 and o.x = 12,
  // at most 4 pixels fit.
  if (s.width == 0 || s.height == 0 || o.x > w || o.y > h || s.width > w - o.x || s.height > h - o.y) return;
  const bool blocks = is_block_compressed(view_.format);
  const uint32_t unit = blocks ? 4 : 1;
  // A partial block is accepted only where it ends at the level's edge: in a level 10 wide, x = 8
  // with width 2 passes, but x = 4 with width 2 does not.
  if (blocks && (o.x % 4 != 0 || o.y % 4 != 0 || (s.width % 4 != 0 && o.x + s.width != w) ||
                 (s.height % 4 != 0 && o.y + s.height != h))) {
    report("replace_region of a BC texture needs whole blocks");
    return;
  }
  const uint64_t row_bytes = storage_row_bytes(view_.format, uint32_t(s.width));
  // This holds even for a single row, so a bytes_per_row of 0 copies nothing.
  if (bytes_per_row < row_bytes) return;
  const uint64_t pitch = row_pitch(uint32_t(level));
  std::byte* first = data(uint32_t(slice), uint32_t(level)) + (o.y / unit) * pitch +
                     (o.x / unit) * unit_bytes(view_.format);
  const auto* source = static_cast<const std::byte*>(bytes);
  const uint32_t rows = storage_rows(view_.format, uint32_t(s.height));
  for (uint32_t row = 0; row < rows; ++row)
    std::memcpy(first + row * pitch, source + row * bytes_per_row, row_bytes);
  // Comes after the copy, because it decodes from the stored blocks.
  blocks_written(uint32_t(slice), uint32_t(level), uint32_t(o.x), uint32_t(o.y), uint32_t(s.width), uint32_t(s.height));
}

namespace {

// The channel a view reads when its swizzle picks `channel` of a texture that reads
// through `parent`.
gpu::Swizzle through(const gpu::SwizzleChannels& parent, gpu::Swizzle channel) {
  switch (channel) {
    case gpu::Swizzle::red:
      return parent.red;
    case gpu::Swizzle::green:
      return parent.green;
    case gpu::Swizzle::blue:
      return parent.blue;
    case gpu::Swizzle::alpha:
      return parent.alpha;
    // A choice that names none of the four channels does not depend on the parent and stands as it
    // is.
    default:
      return channel;
  }
}

}  // namespace

Ref<gpu::Texture> SoftTexture::new_texture_view(PixelFormat format, TextureType type, gpu::Range levels,
                                                gpu::Range slices, gpu::SwizzleChannels swizzle) {
  if (format != view_.format) return nullptr;
  if (levels.length == 0 || levels.location >= view_.level_count ||
      levels.length > view_.level_count - levels.location)
    return nullptr;
  if (slices.length == 0 || slices.location >= view_.slice_count ||
      slices.length > view_.slice_count - slices.location)
    return nullptr;
  // A cube view needs exactly six slices and a 2D view exactly one, so a single cube face can be
  // viewed as 2D.
  if ((type == TextureType::cube) != (slices.length == 6) || (type == TextureType::type_2d && slices.length != 1))
    return nullptr;
  // Bases add up: a view from level 2 of a view from level 1 starts at storage level 3. The new
  // view therefore refers straight to the storage and does not need its parent.
  const View view{format,
                  type,
                  view_.base_level + uint32_t(levels.location),
                  uint32_t(levels.length),
                  view_.base_slice + uint32_t(slices.location),
                  uint32_t(slices.length),
                  {through(view_.swizzle, swizzle.red), through(view_.swizzle, swizzle.green),
                   through(view_.swizzle, swizzle.blue), through(view_.swizzle, swizzle.alpha)}};
  return gpu::make_ref<SoftTexture>(storage_, view, storage_mode_, usage_);
}

}  // namespace vl::gfx::soft
