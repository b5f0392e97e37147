// StablePatch's fixes of characters: weapons drawn at the hand bone with their ped (in the
// ped's own render, in the one-pass weapon render and in shadows), the animation
// interpolator's set-up, the radio-change animation, remote-controlled vehicles counted as
// the player's, bicycle fires, and the jetpack, replay, riot, gang-war, invincibility,
// biker-cop and follow-car camera fixes.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

// How a ped's weapon is drawn: rendered with the ped, in the one-pass weapon render
// (with its muzzle flash), or into the shadow camera's raster.
enum class WeaponPass : uint8_t { normal, one_pass, shadow };

// Places the ped's weapon object at its hand bone (a second time at the back bone for
// weapons worn on the back) and draws it for the pass; nothing without a weapon object
// or an animation hierarchy.
void render_ped_weapon(X86State& state, uint32_t ped, WeaponPass pass);

// The entity the player number (negative: the current player) controls: the remote-
// controlled vehicle, else the ped's vehicle while the ped is in one, else the ped.
uint32_t find_player_entity_with_rc(int32_t player);

Memory* sp_render_weapon_with_ped(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_render_weapon_peds_for_pc(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_anim_set_current_anim(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_radio_change_anim(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_find_player_entity_with_rc(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_find_player_vehicle_with_rc(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_bicycle_fire_noop(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_start_fire_null_check(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_weapon_info_or_camera(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_biker_cop_abort_drive_by(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_jetpack_keyboard_hover(X86State& state, uint32_t address);
uint32_t sp_player_ped_data_assignment(X86State& state, uint32_t address);
uint32_t sp_weapon_range_vehicle_check(X86State& state, uint32_t address);
uint32_t sp_bicycle_fire_driver(X86State& state, uint32_t address);
uint32_t sp_follow_car_mouse_forward(X86State& state, uint32_t address);
uint32_t sp_riot_skip_player_group(X86State& state, uint32_t address);
uint32_t sp_gang_war_friendly_blips(X86State& state, uint32_t address);
uint32_t sp_true_invincibility(X86State& state, uint32_t address);

}  // namespace vl::host::native
