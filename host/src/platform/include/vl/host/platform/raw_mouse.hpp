// The raw-mouse bridge: relative motion of the system mouse into the shared input state's
// DirectInput mouse motion. While raw motion flows, the window layer stops adding the
// deltas of its cursor events.
#pragma once

#include <atomic>

namespace vl::host::platform {

// Whether raw motion is taken: user input on, a game window with keyboard focus and the
// application active. The window layer recomputes it on every pump of its events.
extern std::atomic<bool> g_raw_motion_allowed;
// Monotonic time in seconds of the last raw motion taken; -1e9 before the first.
extern std::atomic<double> g_last_raw_motion;

// Called with each relative motion in SDL's orientation (x right, y down).
using RawMotionHandler = void (*)(double dx, double dy);

// Starts watching the system mouse and gives the handler for its motion. SDL 2.26
// cannot list mice, so the one system mouse is watched.
RawMotionHandler watch_mouse();

}  // namespace vl::host::platform
