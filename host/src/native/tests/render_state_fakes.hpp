// The render engine of the handler tests with fake render-state functions: get answers
// saved_value of the state (100 + its number), set only records; its calls are those of
// the fake at kStateSet, which fake_render_states gives.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace vl::host::native::testing {

inline constexpr uint32_t kEngine = 0x00C10000, kStateSet = 0x00A03000, kStateGet = 0x00A03100;

inline uint32_t saved_value(uint32_t id) { return 100 + id; }

inline GameFake& fake_render_states() {
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write_u32(kEngine + 0x20, kStateSet);
  mem::write_u32(kEngine + 0x24, kStateGet);
  fake_game_routine(kStateGet, kCdecl, 2).does(
      [](X86State&, const GameCall& call) { mem::write_u32(call.args[1], saved_value(call.args[0])); });
  return fake_game_routine(kStateSet, kCdecl, 2);
}

// The render-state changes, in order.
inline std::vector<std::pair<uint32_t, uint32_t>> state_changes(const GameFake& set) {
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  for (const GameCall& call : set.calls()) changes.emplace_back(call.args[0], call.args[1]);
  return changes;
}

}  // namespace vl::host::native::testing
