// The distant lamps: captured while the game loads its map instances, completed when it
// initialises its moving things and marked while the game's own objects process their
// lights (their frame is panorama_lamp_update's, their light pools panorama_pools').
#pragma once

#include "vl/host/native/panorama_state.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

// A lamp of this size is a traffic-light bulb.
inline constexpr float kTrafficLightSize = 0.45f;

// Each lamp's two corona ids: the far one (texture 1) and the near one (texture 0).
inline constexpr uint32_t far_corona_id(uint32_t lamp) { return 0x100 + 2 * lamp; }
inline constexpr uint32_t near_corona_id(uint32_t lamp) { return 0x101 + 2 * lamp; }

// The key of an instance's position: x, y and z in sixteenths, rounded half away from
// zero, in three 21-bit fields.
uint64_t position_key(const Vec3& position);
// 0 green, 1 amber, 2 red, 3 other.
uint8_t colour_class(const Rgba& colour);

// The game's instance loader, followed by the capture of the lamps of the instance's
// model (function handler, cdecl, two stack words).
Memory* p2_load_object_instance(X86State& state, uint32_t pc, Memory* memory);
// Mid hooks: the corona pool, the free-standing coronas, the traffic-light list and the
// pool directions at initialisation; an entity's stamp while it processes its lights;
// the corona pool freed at shutdown.
uint32_t p2_moving_things_init(X86State& state, uint32_t address);
uint32_t p2_process_lights_for_entity(X86State& state, uint32_t address);
uint32_t p2_moving_things_shutdown(X86State& state, uint32_t address);

}  // namespace vl::host::native::panorama
