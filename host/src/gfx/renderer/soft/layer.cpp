/*
 * Lends out textures of the surface's current size and takes them back when their drawables are
 * destroyed. next_drawable reuses a kept texture or creates one, present shows its pixels, and the
 * drawable's destructor calls recycle. The mutex guards only the kept textures.
 */
#include "layer.hpp"

#include "report.hpp"

namespace vl::gfx::soft {

using gpu::Ref;

void SoftLayer::set_device(gpu::Device& device) { device_ = Ref<gpu::Device>(&device); }

gpu::PixelSize SoftLayer::drawable_size() const {
  const host::platform::SurfaceSize s = surface_.drawable_size();
  return {s.width, s.height};
}

Ref<gpu::Drawable> SoftLayer::next_drawable() {
  const gpu::PixelSize size = drawable_size();
  if (!device_ || size.width == 0 || size.height == 0) return nullptr;
  if (format_ != gpu::PixelFormat::bgra8_unorm) {
    report("a layer shows BGRA8 drawables only");
    return nullptr;
  }
  Ref<SoftTexture> texture;
  {
    std::lock_guard lock(mutex_);
    // Kept textures of another size are dropped on the way: after a resize from 800 x 600 to 1024
    // x 768, the first call empties the list of old ones.
    while (!free_.empty() && !texture) {
      Ref<SoftTexture> candidate = std::move(free_.back());
      free_.pop_back();
      if (candidate->width() == size.width && candidate->height() == size.height) texture = std::move(candidate);
    }
  }
  if (!texture) {
    gpu::TextureDescriptor d;
    d.width = size.width;
    d.height = size.height;
    d.storage_mode = gpu::StorageMode::private_;
    d.usage = framebuffer_only_ ? gpu::TextureUsage::render_target
                                : gpu::TextureUsage::render_target | gpu::TextureUsage::shader_read;
    texture = SoftTexture::create(d);
    if (!texture) return nullptr;
  }
  // The drawable's reference keeps the layer alive until its destructor has called recycle.
  return gpu::make_ref<SoftDrawable>(Ref<SoftLayer>(this), std::move(texture));
}

void SoftLayer::recycle(Ref<SoftTexture> texture) {
  std::lock_guard lock(mutex_);
  // With three kept already, the texture's reference goes with the parameter.
  if (free_.size() < kKept) free_.push_back(std::move(texture));
}

void SoftDrawable::present() {
  layer_->surface().show(reinterpret_cast<const uint8_t*>(texture_->data(0, 0)), texture_->width(0),
                         texture_->height(0), uint32_t(texture_->row_pitch(0)));
}

}  // namespace vl::gfx::soft

namespace vl::gfx::gpu {

Ref<Layer> make_layer(host::platform::PresentableSurface& surface) {
  return make_ref<soft::SoftLayer>(surface);
}

}  // namespace vl::gfx::gpu
