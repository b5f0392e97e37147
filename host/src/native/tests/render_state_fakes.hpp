// The render engine of the StablePatch tests with fake render-state functions: get
// answers 100 + the state's id, set only records (its calls are those at kStateSet).
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cstdint>

namespace vl::host::native::testing {

inline constexpr uint32_t kEngine = 0x00A30000, kStateSet = 0x00402000, kStateGet = 0x00402100;

inline void fake_render_states() {
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write_u32(kEngine + 32, kStateSet);
  mem::write_u32(kEngine + 36, kStateGet);
  fake_game_routine(kStateGet, kCdecl, 2).does(
      [](X86State&, const GameCall& call) { mem::write_u32(call.args[1], 100 + call.args[0]); });
  fake_game_routine(kStateSet, kCdecl, 2);
}

}  // namespace vl::host::native::testing
