// StablePatch's resolution scaling of 2D elements laid out for a 640 x 448 screen: the
// credits, crosshairs, the map, line wraps, sliding texts, the radio station name, corona
// flares and the underwater ripple, scaled to the real screen through a call's arguments,
// a constant the game loads, or around a call.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_corona_flare_scale(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_credits_set_scale(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_credits_print(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_credits_print_shadow(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_underwater_ripple_frequency(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_crosshair_sprite_scale(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_map_limit_scaled(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_wrap_full_width(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_wrap_menu_left(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_wrap_menu_right(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_wrap_replay_right(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_radio_name_centre_size(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_sliding_mission_title(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_sliding_mission_title_wrap(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_sliding_odd_job_text(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_credits_fixed_height(X86State& state, uint32_t address);
uint32_t sp_credits_end_fixed_height(X86State& state, uint32_t address);
uint32_t sp_big_message_fixed_width(X86State& state, uint32_t address);

float sp_credits_top_margin(float value);
float sp_credits_bottom_margin(float value);
float sp_crosshair_triangle(float value);
float sp_map_cursor_x(float value);
float sp_map_cursor_y(float value);
float sp_text_padding_x(float value);
float sp_text_padding_y(float value);

}  // namespace vl::host::native
