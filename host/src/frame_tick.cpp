/*
 * Runs the work of one frame in a fixed order. Diagnostics come first and so report memory before
 * this tick's pins and scripted calls; events are pumped last. Hooks left null are skipped.
 */
#include "vl/host/frame_tick.hpp"

#include "vl/host/frame_diagnostics.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "vl/host/scripted_calls.hpp"
#include "vl/host/shadow.hpp"

#include <utility>

namespace vl::host {
namespace {

FrameHooks g_hooks;  // set at start-up; read by the thread that presents

}  // namespace

// Returns the previous hooks, so a caller can restore them.
FrameHooks set_frame_hooks(FrameHooks hooks) { return std::exchange(g_hooks, hooks); }

void frame_tick(uint64_t frame) {
  run_frame_diagnostics(frame);
  if (g_hooks.apply_pins != nullptr) g_hooks.apply_pins(frame);
  calls::apply_calls(frame);
  refresh_operand_slots();
  shadow::note_frame(frame);
  if (g_hooks.run_key_script != nullptr) g_hooks.run_key_script(frame);
  if (g_hooks.pump_events != nullptr) g_hooks.pump_events();
}

}  // namespace vl::host
