// StablePatch's fixes of damaged, blown-up, repaired and hitched vehicles: repaired cars
// get their component frames back from the model, exploding cars throw off their damaged
// wheels, wrecked cars are drawn dark, detached parts keep the vehicle's colours, and
// trailers get double rear wheels and a usable tow bar.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_spawn_flying_wheels(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_lit_flying_component(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_dark_vehicle_check(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_trailer_tow_bar_pos(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_prepare_vehicle_for_ped_exit(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_automobile_fix(X86State& state, uint32_t address);
uint32_t sp_plane_fix(X86State& state, uint32_t address);
uint32_t sp_detached_part_render(X86State& state, uint32_t address);
uint32_t sp_car_damage_component(X86State& state, uint32_t address);
uint32_t sp_dark_vehicle_branch_a(X86State& state, uint32_t address);
uint32_t sp_dark_vehicle_branch_b(X86State& state, uint32_t address);
uint32_t sp_dark_vehicle_branch_c(X86State& state, uint32_t address);
uint32_t sp_trailer_double_rwheels(X86State& state, uint32_t address);
uint32_t sp_trailer_double_rwheels_mirrored(X86State& state, uint32_t address);
uint32_t sp_tug_tow_bar_frame(X86State& state, uint32_t address);
uint32_t sp_reset_comps_for_no_extras(X86State& state, uint32_t address);
uint32_t sp_remove_driver_status(X86State& state, uint32_t address);

float sp_exploding_wheel_randomness(float value);

}  // namespace vl::host::native
