// The game functions that the distant traffic calls, as quiet stand-ins that record
// nothing and allocate nothing, for counting allocations and for the figures: the
// path-area request, green traffic lights, every point on screen, flat ground at z 0,
// no water, immediate-mode calls that succeed, and render states held in a table.
#pragma once

#include <cstdint>

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"

namespace vl::host::native::testing::stubs {

// Where the stand-ins keep the render engine's two state functions.
inline constexpr uint32_t kEngine = 0x00C10000, kSetState = 0x00A03000, kGetState = 0x00A03100;

inline uint32_t argument(const X86State& state, uint32_t n) { return mem::read_u32(state.gpr.esp.value + 4 * n); }

// Back to the caller, removing `words` argument words (0 for cdecl).
inline Memory* leave(X86State& state, Memory* memory, uint32_t words = 0) {
  state.gpr.eip = mem::read_u32(state.gpr.esp.value);
  state.gpr.esp.value += 4 + 4 * words;
  return memory;
}

inline uint32_t* render_states() {
  static uint32_t states[64] = {};
  return states;
}

inline Memory* path_area_request(X86State& state, uint32_t, Memory* memory) { return leave(state, memory, 4); }
inline Memory* green_light(X86State& state, uint32_t, Memory* memory) {
  state.gpr.eax.value = 0;
  return leave(state, memory);
}
inline Memory* point_on_screen(X86State& state, uint32_t, Memory* memory) {
  mem::write<float>(argument(state, 2), 320);
  mem::write<float>(argument(state, 2) + 4, 240);
  mem::write<float>(argument(state, 3), 10);
  mem::write<float>(argument(state, 4), 10);
  state.gpr.eax.value = 1;
  return leave(state, memory);
}
inline Memory* ground_height(X86State& state, uint32_t, Memory* memory) {
  mem::write<uint8_t>(argument(state, 4), 1);
  x87_push(state, 0.0);
  return leave(state, memory);
}
inline Memory* no_water(X86State& state, uint32_t, Memory* memory) {
  state.gpr.eax.value = 0;
  return leave(state, memory);
}
inline Memory* succeeds(X86State& state, uint32_t, Memory* memory) {
  state.gpr.eax.value = 1;
  return leave(state, memory);
}
inline Memory* set_state(X86State& state, uint32_t, Memory* memory) {
  render_states()[argument(state, 1) & 63] = argument(state, 2);
  return leave(state, memory);
}
inline Memory* get_state(X86State& state, uint32_t, Memory* memory) {
  mem::write_u32(argument(state, 2), render_states()[argument(state, 1) & 63]);
  return leave(state, memory);
}

// Enters the stand-ins at the game's addresses and the render engine's state functions.
inline void install() {
  register_trace(game::kPathAreaRequest, path_area_request);
  register_trace(game::kTrafficLightPhase1, green_light);
  register_trace(game::kTrafficLightPhase2, green_light);
  register_trace(game::kPointOnScreen, point_on_screen);
  register_trace(game::kGroundHeight, ground_height);
  register_trace(game::kWaterLevel, no_water);
  register_trace(game::kIm3dTransform, succeeds);
  register_trace(game::kIm3dDrawIndexed, succeeds);
  register_trace(game::kIm3dEnd, succeeds);
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write_u32(kEngine + 0x20, kSetState);
  mem::write_u32(kEngine + 0x24, kGetState);
  register_trace(kSetState, set_state);
  register_trace(kGetState, get_state);
}

}  // namespace vl::host::native::testing::stubs
