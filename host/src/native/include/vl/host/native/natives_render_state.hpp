// The game's render engine as handlers change its states: the engine is the u32 at
// game::kRenderEngine; set(id, value) and get(id, cell) are guest functions whose
// addresses the engine holds, both cdecl.
#pragma once

#include "vl/x86_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vl::host::native {

void render_state_set(X86State& state, uint32_t id, uint32_t value);
// The state's value, through a 4-byte guest cell allocated once; nothing, without calling
// the engine, when the guest heap could not give the cell: a caller that would set the
// state back afterwards then leaves the states alone and skips its pass.
std::optional<uint32_t> render_state_get(X86State& state, uint32_t id);
// The values of several states, in order; nothing when they cannot be read.
template <size_t N>
std::optional<std::array<uint32_t, N>> render_states_get(X86State& state, const uint32_t (&ids)[N]) {
  std::array<uint32_t, N> values{};
  for (size_t i = 0; i < N; ++i) {
    const std::optional<uint32_t> value = render_state_get(state, ids[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return values;
}

}  // namespace vl::host::native
