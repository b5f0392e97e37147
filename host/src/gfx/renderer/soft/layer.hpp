// The presentable layer over a window's presentable surface. Its drawables are BGRA8
// textures of the surface's drawable size, reused once presented; presenting one hands
// its pixels to the surface on the worker thread. The surface outlives every present
// committed to the layer: the renderer waits for them before it lets the layer go.
#pragma once

#include "texture.hpp"
#include "vl/gfx/gpu/device.hpp"
#include "vl/gfx/gpu/layer.hpp"
#include "vl/host/platform/presentable_surface.hpp"

#include <mutex>
#include <vector>

namespace vl::gfx::soft {

class SoftLayer final : public gpu::Layer {
 public:
  explicit SoftLayer(host::platform::PresentableSurface& surface) : surface_(surface) {}

  void set_device(gpu::Device& device) override;
  void set_pixel_format(gpu::PixelFormat format) override { format_ = format; }
  void set_framebuffer_only(bool framebuffer_only) override { framebuffer_only_ = framebuffer_only; }
  gpu::PixelSize drawable_size() const override;
  gpu::Ref<gpu::Drawable> next_drawable() override;

  host::platform::PresentableSurface& surface() { return surface_; }
  // A presented drawable's texture, for the next drawable of its size.
  void recycle(gpu::Ref<SoftTexture> texture);

 private:
  static constexpr size_t kKept = 3;

  host::platform::PresentableSurface& surface_;
  gpu::Ref<gpu::Device> device_;
  gpu::PixelFormat format_ = gpu::PixelFormat::bgra8_unorm;
  bool framebuffer_only_ = true;
  std::mutex mutex_;
  std::vector<gpu::Ref<SoftTexture>> free_;
};

class SoftDrawable final : public gpu::Drawable {
 public:
  SoftDrawable(gpu::Ref<SoftLayer> layer, gpu::Ref<SoftTexture> texture)
      : layer_(std::move(layer)), texture_(std::move(texture)) {}
  ~SoftDrawable() override { layer_->recycle(std::move(texture_)); }

  gpu::Texture& texture() override { return *texture_; }
  // On the worker thread: hands the pixels to the surface.
  void present();

 private:
  gpu::Ref<SoftLayer> layer_;
  gpu::Ref<SoftTexture> texture_;
};

}  // namespace vl::gfx::soft
