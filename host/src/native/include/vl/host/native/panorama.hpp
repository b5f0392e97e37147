// What the distant-traffic code reaches of the Panorama lights: the traffic mode, its
// coronas in the registry and their drawing, the traffic-light phases and the engine's
// render states.
#pragma once

#include "vl/host/native/natives_render_state.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::p2 {

// 0 off, 1 lights, 2 models.
uint32_t distant_traffic();

// Registers or refreshes the corona with texture 1, no near offset and no presence
// fading, the camera being the reference point.
void register_corona(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a, float x, float y, float z, float size,
                     float far);
// Frees the corona; an unknown id is ignored.
void unregister_corona(uint32_t id);

// Draws the distant-traffic coronas when the distant lights are on.
void render_model_lamps(X86State& state);

// Whether cars stop at traffic-light phase `axis` (1, or any other value for phase 2):
// amber or red.
bool stop_for_cars(X86State& state, uint32_t axis);

using native::render_state_get;
using native::render_state_set;

}  // namespace vl::host::native::p2
