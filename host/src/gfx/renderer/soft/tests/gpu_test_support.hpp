// What the software GPU's tests share: the device, BGRA8 textures filled from pixel
// values, and a presentable surface in memory.
#pragma once

#include "texture.hpp"
#include "vl/gfx/gpu/device.hpp"
#include "vl/host/platform/presentable_surface.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vl::gfx::soft::testing {

inline gpu::Device& device() {
  static const gpu::Ref<gpu::Device> d = gpu::system_default_device();
  return *d;
}

// A BGRA8 pixel value as it lies in memory: blue, green, red, alpha bytes.
inline uint32_t bgra(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

inline gpu::Ref<SoftTexture> texture(const gpu::TextureDescriptor& d) {
  gpu::Ref<gpu::Texture> t = device().new_texture(d);
  return gpu::Ref<SoftTexture>(static_cast<SoftTexture*>(t.get()));
}

// A shared BGRA8 texture; levels[l] holds the pixels of level l (row by row), or one
// value that fills it.
inline gpu::Ref<SoftTexture> bgra_texture(uint32_t width, uint32_t height,
                                          const std::vector<std::vector<uint32_t>>& levels,
                                          gpu::TextureType type = gpu::TextureType::type_2d) {
  gpu::TextureDescriptor d;
  d.texture_type = type;
  d.width = width;
  d.height = height;
  d.mipmap_level_count = levels.size();
  gpu::Ref<SoftTexture> t = texture(d);
  for (uint32_t slice = 0; slice < t->slice_count(); ++slice) {
    for (uint32_t level = 0; level < levels.size(); ++level) {
      const uint32_t w = t->width(level), h = t->height(level);
      std::vector<uint32_t> pixels = levels[level];
      if (pixels.size() == 1) pixels.assign(size_t(w) * h, pixels[0]);
      t->replace_region({{0, 0, 0}, {w, h, 1}}, level, slice, pixels.data(), w * 4, 0);
    }
  }
  return t;
}

// Keeps the last picture shown, and on which thread.
class MemorySurface final : public host::platform::PresentableSurface {
 public:
  explicit MemorySurface(uint32_t width, uint32_t height) : size_{width, height} {}

  host::platform::SurfaceSize drawable_size() const override { return size_; }
  void show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) override {
    std::lock_guard lock(mutex_);
    picture_.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(&picture_[size_t(y) * width], pixels + y * pitch, width * 4);
    width_ = width;
    ++shown_;
    thread_ = std::this_thread::get_id();
  }

  void resize(uint32_t width, uint32_t height) { size_ = {width, height}; }
  std::vector<uint32_t> picture() const {
    std::lock_guard lock(mutex_);
    return picture_;
  }
  uint32_t picture_width() const {
    std::lock_guard lock(mutex_);
    return width_;
  }
  int shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  host::platform::SurfaceSize size_;
  mutable std::mutex mutex_;
  std::vector<uint32_t> picture_;
  uint32_t width_ = 0;
  int shown_ = 0;
  std::thread::id thread_;
};

}  // namespace vl::gfx::soft::testing
