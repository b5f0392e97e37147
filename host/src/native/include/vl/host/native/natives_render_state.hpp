// The game's render engine as handlers change its states: the engine is the u32 at
// game::kRenderEngine; set(id, value) and get(id, cell) are guest functions whose
// addresses the engine holds, both cdecl.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native {

void render_state_set(X86State& state, uint32_t id, uint32_t value);
// The state's value, through a 4-byte guest cell allocated once; 0 without calling the
// engine when the guest heap could not give the cell.
uint32_t render_state_get(X86State& state, uint32_t id);

}  // namespace vl::host::native
