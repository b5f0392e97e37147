// What the copies between surfaces share with the surfaces.
#pragma once

#include "d3d9_objects.hpp"

#include <cstdint>
#include <utility>

namespace vl::host::d3d9 {

// The guest pixels of any surface and their pitch, allocated on first use (a target's
// GPU contents are not read back); 0 when guest memory runs out.
std::pair<uint32_t, uint32_t> surface_storage(Surface& surface);

// Bytes a pixel, or a 4x4 block, of those pixels: a standalone colour target holds the
// BGRA rows of its GPU image, whatever its format.
uint32_t storage_bytes(const Surface& surface);

// The GPU level a surface is: its texture's level and face, or its own texture.
gfx::RenderTarget render_target_of(const Surface& surface);

}  // namespace vl::host::d3d9
