// The light pools of the distant lamps, drawn on the scene depth once per frame.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

// Mid hook after the scene is drawn: the light pools of this frame in one pass.
uint32_t p2_render_pools(X86State& state, uint32_t address);

}  // namespace vl::host::native::panorama
