// Textures in host memory. A TextureStorage holds every level of every slice (cube
// face); a SoftTexture is the storage as a texture or as a view of some of its levels and
// slices, with a channel swizzle.
//
// A BC texture also keeps each level decoded into BGRA8 pixels, brought up to date
// whenever blocks are written, so that sampling it reads and filters pixels as for a BGRA8
// texture instead of decoding a block for every texel of every sample. That costs 4 bytes
// a texel beside the blocks' half or one byte (a 256 x 256 DXT1 chain: 43 KB of blocks and
// 350 KB decoded), which a game's few hundred resident textures afford; a cache of
// decoded blocks would keep less but look up every texel.
#pragma once

#include "msl/vl_msl_abi.h"
#include "pixel_formats.hpp"
#include "vl/gfx/gpu/resources.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vl::gfx::soft {

class TextureStorage {
 public:
  // Null when the sizes are out of range or the memory cannot be had.
  static std::shared_ptr<TextureStorage> create(PixelFormat format, uint32_t width, uint32_t height,
                                                uint32_t levels, uint32_t slices);

  PixelFormat format() const { return format_; }
  uint32_t levels() const { return levels_; }
  uint32_t slices() const { return slices_; }
  uint32_t width(uint32_t level) const { return level_extent(width_, level); }
  uint32_t height(uint32_t level) const { return level_extent(height_, level); }
  // The level's pixels or blocks, row after row; for depth-stencil its depth plane.
  std::byte* data(uint32_t slice, uint32_t level) const {
    return memory_.get() + offsets_[slice * levels_ + level];
  }
  // Bytes between rows of pixels or of blocks.
  uint64_t row_pitch(uint32_t level) const { return storage_row_bytes(format_, width(level)); }
  // Depth-stencil levels: width x height depth floats, then as many stencil bytes.
  float* depth(uint32_t slice, uint32_t level) const {
    return reinterpret_cast<float*>(data(slice, level));
  }
  uint8_t* stencil(uint32_t slice, uint32_t level) const {
    return reinterpret_cast<uint8_t*>(data(slice, level)) + uint64_t(width(level)) * height(level) * 4;
  }
  // The level as BGRA8 pixels: the level itself, or a BC level's decoded copy; null for
  // depth-stencil.
  const uint8_t* bgra8(uint32_t slice, uint32_t level) const;
  uint32_t bgra8_pitch(uint32_t level) const { return width(level) * 4; }
  // Brings the decoded copy of a BC level up to date where blocks changed: the blocks of
  // the pixels from (x, y), width x height (whole blocks; ignored for other formats).
  void blocks_written(uint32_t slice, uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;

 private:
  struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };

  PixelFormat format_ = PixelFormat::invalid;
  uint32_t width_ = 0, height_ = 0, levels_ = 0, slices_ = 0;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> decoded_offsets_;  // BC formats: each level's BGRA8 copy
  std::byte* decoded(uint32_t slice, uint32_t level) const {
    return memory_.get() + decoded_offsets_[slice * levels_ + level];
  }
  std::unique_ptr<std::byte[], AlignedDelete> memory_;
};

class SoftTexture final : public gpu::Texture {
 public:
  struct View {
    PixelFormat format;
    gpu::TextureType type;
    uint32_t base_level, level_count, base_slice, slice_count;
    gpu::SwizzleChannels swizzle;
  };

  // Null when the descriptor is refused.
  static gpu::Ref<SoftTexture> create(const gpu::TextureDescriptor& descriptor);

  SoftTexture(std::shared_ptr<TextureStorage> storage, const View& view, gpu::StorageMode storage_mode,
              gpu::TextureUsage usage);

  gpu::TextureType texture_type() const override { return view_.type; }
  gpu::PixelFormat pixel_format() const override { return view_.format; }
  uint64_t width() const override { return width(0); }
  uint64_t height() const override { return height(0); }
  uint64_t mipmap_level_count() const override { return view_.level_count; }
  gpu::StorageMode storage_mode() const override { return storage_mode_; }
  gpu::TextureUsage usage() const override { return usage_; }
  void replace_region(const gpu::Region& region, uint64_t level, uint64_t slice, const void* bytes,
                      uint64_t bytes_per_row, uint64_t bytes_per_image) override;
  gpu::Ref<gpu::Texture> new_texture_view(PixelFormat format, gpu::TextureType type, gpu::Range levels,
                                          gpu::Range slices, gpu::SwizzleChannels swizzle) override;

  // Levels and slices below are the view's own, counted from its first.
  uint32_t width(uint32_t level) const { return storage_->width(view_.base_level + level); }
  uint32_t height(uint32_t level) const { return storage_->height(view_.base_level + level); }
  uint32_t slice_count() const { return view_.slice_count; }
  std::byte* data(uint32_t slice, uint32_t level) const {
    return storage_->data(view_.base_slice + slice, view_.base_level + level);
  }
  uint64_t row_pitch(uint32_t level) const { return storage_->row_pitch(view_.base_level + level); }
  const uint8_t* bgra8(uint32_t slice, uint32_t level) const {
    return storage_->bgra8(view_.base_slice + slice, view_.base_level + level);
  }
  uint32_t bgra8_pitch(uint32_t level) const { return storage_->bgra8_pitch(view_.base_level + level); }
  void blocks_written(uint32_t slice, uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    storage_->blocks_written(view_.base_slice + slice, view_.base_level + level, x, y, width, height);
  }
  float* depth(uint32_t slice, uint32_t level) const {
    return storage_->depth(view_.base_slice + slice, view_.base_level + level);
  }
  uint8_t* stencil(uint32_t slice, uint32_t level) const {
    return storage_->stencil(view_.base_slice + slice, view_.base_level + level);
  }
  const gpu::SwizzleChannels& swizzle() const { return view_.swizzle; }
  bool swizzled() const { return swizzled_; }
  // What a shader that samples the texture is given.
  const vl_msl_texture* binding() const { return &binding_; }

 private:
  std::shared_ptr<TextureStorage> storage_;
  View view_;
  gpu::StorageMode storage_mode_;
  gpu::TextureUsage usage_;
  bool swizzled_;
  vl_msl_texture binding_;
};

// The largest width or height of a texture, as on Metal.
constexpr uint32_t kMaxTextureSize = 16384;

}  // namespace vl::gfx::soft
