// StablePatch's fixes of what the player reads on screen: the unit system, text that may
// be missing, zone names and their colours, HUD items whose alpha the game passes as a
// float, the loading screens' splash sequence, the minimal HUD mode and the filtering of
// script sprites.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_is_metric(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_ascii_to_gxt_null_check(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_zone_locked_or_unlocked(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_script_sprites_linear(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_good_citizen_text(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_zone_name_colour(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_hud_rgba_float_alpha(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_xlu_sprite_float_alpha(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_loading_screen_change(X86State& state, uint32_t address);
uint32_t sp_loading_screen_last_splash(X86State& state, uint32_t address);
uint32_t sp_minimal_hud_mode(X86State& state, uint32_t address);

float sp_meters_to_feet(float value);

}  // namespace vl::host::native
