// StablePatch's mission script fixes: rewrites of the freshly loaded main script and of
// each mission as it starts, and what scripts get from the game (a weapon's ammunition,
// the gym's date, the kind of a created cop).
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_scripts_load_basketball_fix(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_start_mission_script_fixes(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_give_weapon_min_ammo(X86State& state, uint32_t pc, Memory* memory);
uint32_t sp_gym_glitch_get_date(X86State& state, uint32_t address);
uint32_t sp_biker_cop_model(X86State& state, uint32_t address);

}  // namespace vl::host::native
