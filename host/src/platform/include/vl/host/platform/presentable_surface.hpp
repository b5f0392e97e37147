// What a window offers the GPU to show its frames: a drawable size and a sink for a
// finished BGRA8 picture. The window layer implements it; the GPU's presentable layer
// draws into pictures of the drawable size and hands each finished one to show().
#pragma once

#include <cstdint>

namespace vl::host::platform {

struct SurfaceSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class PresentableSurface {
 public:
  virtual ~PresentableSurface() = default;
  // In pixels; 0 x 0 while the surface has no area.
  virtual SurfaceSize drawable_size() const = 0;
  // Called on the GPU's worker thread with width x height BGRA8 pixels whose rows are
  // pitch bytes apart; the memory is valid only during the call.
  virtual void show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) = 0;
};

}  // namespace vl::host::platform
