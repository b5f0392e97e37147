// The presentable layer over a window's drawable surface, and its drawables.
#pragma once

#include "vl/gfx/gpu/ref.hpp"
#include "vl/gfx/gpu/resources.hpp"
#include "vl/gfx/gpu/types.hpp"

namespace vl::host::platform {
class PresentableSurface;
}

namespace vl::gfx::gpu {

class Device;

// One picture of the layer: a BGRA8 texture to render into and then present.
class Drawable : public Object {
 public:
  virtual Texture& texture() = 0;
};

class Layer : public Object {
 public:
  virtual void set_device(Device& device) = 0;
  virtual void set_pixel_format(PixelFormat format) = 0;
  virtual void set_framebuffer_only(bool framebuffer_only) = 0;
  virtual PixelSize drawable_size() const = 0;
  // The next drawable of the current drawable size; null when the surface has no area
  // or no device is set.
  virtual Ref<Drawable> next_drawable() = 0;
};

// The layer over the window layer's presentable surface, which must outlive every
// present committed to the layer (the renderer waits for them before it lets a layer go).
Ref<Layer> make_layer(host::platform::PresentableSurface& surface);

}  // namespace vl::gfx::gpu
