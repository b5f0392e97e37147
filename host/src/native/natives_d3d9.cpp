/*
 * Forwards each call to the hooks object held in one atomic pointer. While none is bound, setters
 * do nothing, the offset reads 0 and the two bool calls return false. The release store pairs with
 * the acquire load, so a thread that sees the pointer also sees the object set up before it.
 */
#include "vl/host/native/natives_d3d9.hpp"

#include <atomic>

namespace vl::host::native {
namespace {

std::atomic<Direct3D9Hooks*> g_hooks{nullptr};

Direct3D9Hooks* hooks() { return g_hooks.load(std::memory_order_acquire); }

}  // namespace

void set_direct3d9_hooks(Direct3D9Hooks* bound) { g_hooks.store(bound, std::memory_order_release); }

namespace d3d9 {

void set_offset_2d_x(float pixels) {
  // One load into a local, so the null test and the call use the same object even if the binding
  // changes in between.
  if (Direct3D9Hooks* h = hooks()) h->set_offset_2d_x(pixels);
}

float offset_2d_x() {
  Direct3D9Hooks* h = hooks();
  return h != nullptr ? h->offset_2d_x() : 0.0f;
}

void set_mask_widening(float inset, float right_edge, float screen_height) {
  if (Direct3D9Hooks* h = hooks()) h->set_mask_widening(inset, right_edge, screen_height);
}

bool main_scene_transforms(SceneTransforms& out) {
  Direct3D9Hooks* h = hooks();
  return h != nullptr && h->main_scene_transforms(out);
}

bool draw_light_pools(const gfx::LightPoolPass& pass) {
  Direct3D9Hooks* h = hooks();
  return h != nullptr && h->draw_light_pools(pass);
}

}  // namespace d3d9
}  // namespace vl::host::native
