// Camera pins (--pin-camera): at a chosen frame, the game's camera is fixed at a position
// looking at a target, or given back to the game, through the game's own camera routines.
// The frame tick runs them before the scripted calls.
#pragma once

#include <cstdint>

namespace vl::host::camera {

// Applies the pins of Settings.pins whose frame is `frame`, in command-line order, on the
// current guest thread.
void apply_pins(uint64_t frame);

}  // namespace vl::host::camera
