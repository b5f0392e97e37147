// StablePatch's speech line fixes: handlers at the game's calls of a ped's Say routine and
// at a few decision points, so that replies use the right sound, failed lookups fall
// back, the right character speaks and lines that should not play stay silent.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

// At Say call sites (thiscall, six words).
Memory* sp_say_solicit_then_mood(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_say_crash_generic_fallback(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_arrest_cj_chased_reply(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_shoot_context_check_target(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_say_without_car_hit_ped(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_dismiss_reply_where_you_from(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_say_weather_reply(X86State& state, uint32_t pc, Memory* memory);

Memory* sp_sound_bank_weather_fallback(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_cj_mood_override(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_cj_mood_store(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_turf_text_label_stricmp(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_gang_abuse_lsv(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_gang_attack_player(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_peds_group_for_cops(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_drugged_ignore_on_homie(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_ped_hit_passenger_line(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_shoot_store_target(X86State& state, uint32_t address);
uint32_t sp_pain_sprayed(X86State& state, uint32_t address);
uint32_t sp_good_citizen_check(X86State& state, uint32_t address);

}  // namespace vl::host::native
