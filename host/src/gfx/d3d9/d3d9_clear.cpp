// Clear, which clears the bound targets at once, and the target binding it shares with
// the draws.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_results.hpp"
#include "d3d9_surfaces.hpp"

#include "vl/host/guest_memory.hpp"

#include <vector>

namespace vl::host::d3d9 {

// Looks both surfaces up again on each call, so a changed binding takes effect at the next clear
// or draw. A handle that finds no surface leaves its default in place.
BoundTargets bind_targets(Device& device) {
  BoundTargets bound;
  if (const Surface* target = find_object<Surface>(device.render_target))
    bound.colour = render_target_of(*target);
  if (const Surface* depth = find_object<Surface>(device.depth_stencil)) bound.depth = depth->gpu;
  device.renderer->set_targets(bound.colour, bound.depth);
  return bound;
}

uint32_t dev_clear(uint32_t self, uint32_t count, uint32_t rects, uint32_t flags, uint32_t colour,
                   float z, uint32_t stencil) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || device->renderer == nullptr) return kD3dErrInvalidCall;
  std::vector<gfx::Rect> list;
  if (count != 0 && rects != 0) {
    // The 64-bit product keeps a huge count from wrapping to a small size, and the check comes
    // before the list is allocated.
    if (!mem::range_ok(rects, uint64_t(count) * sizeof(gfx::Rect))) return kD3dErrInvalidCall;
    list.resize(count);
    mem::copy_out(list.data(), rects, list.size() * sizeof(gfx::Rect));
  }
  // The clear call names no target of its own, so the targets must be bound first.
  bind_targets(*device);
  const gfx::D3DVIEWPORT9& v = device->state.viewport;
  device->renderer->clear(flags, list, {v.x, v.y, v.width, v.height, v.min_z, v.max_z}, colour, z,
                          stencil);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
