// The searchlight cones of the lamps, drawn after the coronas through the game's
// immediate-mode 3D calls.
#pragma once

#include "vl/x86_state.hpp"

namespace vl::host::native::panorama {

// Draws the cones at night, outside interiors, when the setting is on.
void draw_searchlights(X86State& state);

}  // namespace vl::host::native::panorama
