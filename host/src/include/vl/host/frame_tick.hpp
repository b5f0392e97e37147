// The runtime's work once per presented frame. Present calls frame_tick once per frame,
// after its own frame-time and statistics steps, with the number of the frame just
// presented (1 for the first). The tick runs, in this order: the memory dumps, the pool
// statistics, the watches and the watch chains (frame_diagnostics.hpp), the camera pins,
// the scripted calls, the operand slots, the shadow check's frame (sampling from its first
// frame, summaries), the key script's game-frame steps and the window layer's event pump.
// The steps of layers the core does not reach are hooks that the composition root binds.
#pragma once

#include <cstdint>

namespace vl::host {

// An unbound hook is skipped.
struct FrameHooks {
  void (*apply_pins)(uint64_t frame) = nullptr;      // the camera pins of the frame
  void (*run_key_script)(uint64_t frame) = nullptr;  // the key script's game-frame timeline
  void (*pump_events)() = nullptr;                   // the window layer's event pump
};

// Installs the hooks and gives the earlier ones; called at start-up, before the game runs.
FrameHooks set_frame_hooks(FrameHooks hooks);

void frame_tick(uint64_t frame);

}  // namespace vl::host
