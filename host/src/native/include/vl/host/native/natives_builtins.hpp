// The six built-in handlers the runtime needs for the game to run well on the host: the
// DirectX version query, the display menu's list of video modes, the C runtime's floor
// and float-to-integer routines, the loading of the controller settings, and the shadow
// code's edge toggle. The first three are plain host functions served by native_trace.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

// vl_get_dx_version: 0x900 (DirectX 9.0).
uint32_t dx_version();
// vl_get_video_mode_list: the guest address of the list of mode texts ("1280 X 720 X 32"
// for each listed mode, 0 for the others), also stored into the game's pointer; 0 (the
// pointer left alone) when there is no mode or the guest heap cannot hold the list.
uint32_t video_mode_list();
// vl_crt_floor.
double crt_floor(double value);

// vl_ftol: st(0) popped and converted to a 64-bit integer in edx:eax, truncated toward
// zero with the register effects of the game's own routine (ecx); NaN and values out of
// range give 0x8000000000000000.
Memory* vl_ftol(X86State& state, uint32_t pc, Memory* memory);
// vl_load_controller_settings: the game's loader (the displaced routine, thiscall with one
// argument), then the default joypad layout when a successful load left every joypad
// binding empty.
Memory* vl_load_controller_settings(X86State& state, uint32_t pc, Memory* memory);
// vl_toggle_shadow_edge: adds the edge (a, b) to the game's edge list, or removes it when
// the list has it, in constant time through a host index of the list.
Memory* vl_toggle_shadow_edge(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
