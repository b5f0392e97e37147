// What the copies between surfaces share with the surfaces.
#pragma once

#include "d3d9_objects.hpp"

#include <cstdint>
#include <utility>

namespace vl::host::d3d9 {

// The guest pixels of any surface and their pitch, allocated on first use (a target's
// GPU contents are not read back); 0 when guest memory runs out.
std::pair<uint32_t, uint32_t> surface_storage(Surface& surface);

// The GPU level a surface is: its texture's level and face, or its own texture.
gfx::RenderTarget render_target_of(const Surface& surface);

}  // namespace vl::host::d3d9
