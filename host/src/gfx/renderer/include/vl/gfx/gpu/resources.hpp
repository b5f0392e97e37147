// Buffers and textures: memory that shaders read and passes draw into.
#pragma once

#include "vl/gfx/gpu/ref.hpp"
#include "vl/gfx/gpu/types.hpp"

#include <cstdint>

namespace vl::gfx::gpu {

// Shared memory of a fixed length that the CPU writes through contents().
class Buffer : public Object {
 public:
  virtual void* contents() const = 0;
  virtual uint64_t length() const = 0;
};

struct TextureDescriptor {
  TextureType texture_type = TextureType::type_2d;
  PixelFormat pixel_format = PixelFormat::bgra8_unorm;
  uint64_t width = 1;
  uint64_t height = 1;
  uint64_t mipmap_level_count = 1;
  StorageMode storage_mode = StorageMode::shared;
  TextureUsage usage = TextureUsage::shader_read;
};

class Texture : public Object {
 public:
  virtual TextureType texture_type() const = 0;
  virtual PixelFormat pixel_format() const = 0;
  virtual uint64_t width() const = 0;
  virtual uint64_t height() const = 0;
  virtual uint64_t mipmap_level_count() const = 0;
  virtual StorageMode storage_mode() const = 0;
  virtual TextureUsage usage() const = 0;

  // Writes a region of one level of one slice (a cube face) from CPU memory, for
  // shared textures only. Rows are bytes_per_row apart: rows of pixels, or rows of
  // 4 x 4 blocks for the BC formats, whose regions are whole blocks.
  virtual void replace_region(const Region& region, uint64_t level, uint64_t slice, const void* bytes,
                              uint64_t bytes_per_row, uint64_t bytes_per_image) = 0;

  // A texture over the same memory that sees only the given levels and slices, with its
  // channels read through the swizzle. Null when the format, type or ranges do not fit.
  virtual Ref<Texture> new_texture_view(PixelFormat format, TextureType type, Range levels,
                                        Range slices, SwizzleChannels swizzle) = 0;
};

}  // namespace vl::gfx::gpu
