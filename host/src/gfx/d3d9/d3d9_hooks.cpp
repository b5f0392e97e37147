// The hooks of the native enhancements: the main-scene condition that keeps light pools to
// the scene the game draws on screen, and the widescreen mode's process-wide values.
#include "vl/host/d3d9_hooks.hpp"

#include "d3d9_device.hpp"
#include "d3d9_draw.hpp"

namespace vl::host::d3d9 {
namespace {

// Written and read on the drawing thread.
float g_offset_2d_x = 0;
MaskWidening g_mask_widening;

// The current device while the swap chain's back buffer and automatic depth surface are
// the bound targets; null otherwise.
Device* main_scene_device() {
  Device* device = g_device.load();
  if (device == nullptr || device->renderer == nullptr) return nullptr;
  if (device->back_buffer == 0 || device->render_target != device->back_buffer) return nullptr;
  if (device->auto_depth == 0 || device->depth_stencil != device->auto_depth) return nullptr;
  return device;
}

}  // namespace

gfx::Renderer* active_renderer() {
  Device* device = g_device.load();
  return device != nullptr ? device->renderer.get() : nullptr;
}

bool main_scene_transforms(SceneTransforms& out) {
  const Device* device = main_scene_device();
  if (device == nullptr) return false;
  const gfx::D3DVIEWPORT9& v = device->state.viewport;
  out = {device->state.view, device->state.projection, v.x, v.y, v.width, v.height};
  return true;
}

bool draw_light_pools(const gfx::LightPoolPass& pass) {
  Device* device = main_scene_device();
  if (device == nullptr) return false;
  const Surface* depth = find_object<Surface>(device->auto_depth);
  if (depth == nullptr || depth->gpu == nullptr) return false;
  bind_targets(*device);
  return device->renderer->draw_light_pools(pass);
}

void set_offset_2d_x(float pixels) { g_offset_2d_x = pixels; }

float offset_2d_x() { return g_offset_2d_x; }

void set_mask_widening(float inset, float right, float height) {
  g_mask_widening = {inset, right, height};
}

MaskWidening mask_widening() { return g_mask_widening; }

}  // namespace vl::host::d3d9
