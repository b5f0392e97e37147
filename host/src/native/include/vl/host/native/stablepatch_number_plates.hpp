// StablePatch's number plates: each vehicle gets its own plate text, texture and design
// when it is made, and its plate materials show them for that vehicle's render only.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_set_car_custom_plate(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plate_texture_create(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plate_before_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plate_after_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plate_setup_after_upgrade(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
