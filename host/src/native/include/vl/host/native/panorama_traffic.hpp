// The distant traffic's entry points, called by the Panorama moving-things hooks on the
// guest thread that updates and draws the world: the simulation's start, per-frame
// update and end, and the drawing of its cars and boats as lights or as models.
#pragma once

#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama_traffic_simulation.hpp"
#include "vl/x86_state.hpp"

namespace vl::host::native::p2 {

// Empties the pool and reserves room for all its slots.
void traffic_init();
// Once per game frame while the distant-traffic mode is not 0: asks for the path areas
// around the camera, keeps the pool at 1000 slots, retires and spawns cars and advances
// them in fixed steps of 1/30 s (at most 0.25 s a frame).
void traffic_update(X86State& state);
// Empties the pool, releasing the coronas of its cars.
void traffic_shutdown();
// Draws one frame of the cars: one corona each (mode 1, or mode 2 inside interiors), or
// low-poly models with their light coronas (mode 2).
void traffic_render(X86State& state);
// Whether the cars are shown as one corona each this frame: buffered with the lamps'
// coronas, they are drawn with them by the moving-things render.
bool traffic_as_lights();

// The process's one simulation, made on first use.
Simulation& traffic_simulation();

// The once-per-process lines: the traffic's count, cars as lights, models, boats.
struct TrafficStats {
  OnceFlag count, lights, models, boats;
};
TrafficStats& traffic_stats();

}  // namespace vl::host::native::p2
