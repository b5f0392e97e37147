// StablePatch's fixes of the world's lights and of effects drawn with them: the extra
// directionals by visual effects quality, the directional following the sun, the material
// colours saved for restore, the head light beam's render states, the sun's far clip, the
// road reflection's depth, the mirror buffers and the timecycle file's short lines.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_create_mirror_buffers(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_timecyc_line(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_extra_directionals(X86State& state, uint32_t address);
uint32_t sp_directional_from_sun(X86State& state, uint32_t address);
uint32_t sp_light_materials_save(X86State& state, uint32_t address);
uint32_t sp_lightbeam_push_state(X86State& state, uint32_t address);
uint32_t sp_lightbeam_pop_state(X86State& state, uint32_t address);
uint32_t sp_sun_size_far_clip(X86State& state, uint32_t address);
uint32_t sp_road_reflection_depth(X86State& state, uint32_t address);

float sp_light_status_randomness(float value);

}  // namespace vl::host::native
