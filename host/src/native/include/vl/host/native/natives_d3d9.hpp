// The Direct3D 9 device's hooks for native enhancements, as the native handlers reach
// them: one narrow interface that the composition root binds to the device. While
// nothing is bound the handlers see a runtime without a device: no 2D offset, no mask
// widening, an offset of 0, no main scene and no light pools drawn. The test kit binds a
// recorder.
#pragma once

#include "vl/gfx/renderer.hpp"

#include <cstdint>

namespace vl::host::native {

// The camera of the main scene: Direct3D's matrices (row vectors: a point p maps to
// (p, 1) x view x projection) and the viewport.
struct SceneTransforms {
  gfx::Matrix view{};
  gfx::Matrix projection{};
  uint32_t viewport_x = 0, viewport_y = 0, viewport_width = 0, viewport_height = 0;
};

class Direct3D9Hooks {
 public:
  virtual ~Direct3D9Hooks() = default;
  // The horizontal offset in pixels that later pre-transformed draws get; 0 turns it off.
  virtual void set_offset_2d_x(float pixels) = 0;
  virtual float offset_2d_x() = 0;
  // While the inset is non-zero, full-height black quads reaching the screen's edges
  // (x <= 0.5 or x >= right edge - 0.5) are widened outwards by the inset; (0, 0, 0)
  // turns it off.
  virtual void set_mask_widening(float inset, float right_edge, float screen_height) = 0;
  // True and filled only while the game draws the main scene (the swap chain's back
  // buffer and depth surface are the bound targets).
  virtual bool main_scene_transforms(SceneTransforms& out) = 0;
  // Under the same condition draws the pass as additive light on the scene, reading the
  // scene depth; false when nothing is drawn.
  virtual bool draw_light_pools(const gfx::LightPoolPass& pass) = 0;
};

// Binds the hooks (null: no device again); they must outlive their use.
void set_direct3d9_hooks(Direct3D9Hooks* hooks);

namespace d3d9 {
void set_offset_2d_x(float pixels);
float offset_2d_x();
void set_mask_widening(float inset, float right_edge, float screen_height);
bool main_scene_transforms(SceneTransforms& out);
bool draw_light_pools(const gfx::LightPoolPass& pass);
}  // namespace d3d9

}  // namespace vl::host::native
