#include "render_pass.hpp"

namespace vl::gfx::soft {

// The rasteriser is not built yet: a command buffer that holds a render pass fails with
// this error instead of leaving its targets as if they had been drawn.
Status execute_render_pass(const RenderPass&, const InlineBytes&) {
  return fail("render passes cannot run yet: the software GPU has no rasteriser");
}

}  // namespace vl::gfx::soft
