// The distant lamps' frame: their coronas, point lights and light pools, the corona
// registry's aging pass, then the distant traffic's update.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

// Mid hook of the moving things' update.
uint32_t p2_moving_things_update(X86State& state, uint32_t address);

}  // namespace vl::host::native::panorama
