// StablePatch's fixes of the game's world bookkeeping: the CD stream sync's race with the
// streaming thread, temporary objects freed when the object pool is full, escalator steps
// removed before the update, new collision data, the player after a replay, garages, car
// generators, impounding, plane sectors and a new game that reloads the text IPL lines.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_try_to_free_up_temp_objects(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_escalator_switch_off(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_coldata_malloc_init(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_coldata_new_init(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_restore_replay_rebuild_player(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_rebuild_player_load_motion_groups(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_automobile_ctor_or_train(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_restore_car_bomb_owner(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_record_vehicle_deleted(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_interesting_and_impoundable(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_set_position_and_area_code(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_fort_carson_beagle(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plane_sector_numbers(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_load_pickup_save_line(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_load_car_generator_save_line(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_load_stunt_jump_save_line(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_reinit_game_object_variables(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_cdstream_sync(X86State& state, uint32_t address);
uint32_t sp_cdstream_thread_done(X86State& state, uint32_t address);
uint32_t sp_escalators_update(X86State& state, uint32_t address);

}  // namespace vl::host::native
