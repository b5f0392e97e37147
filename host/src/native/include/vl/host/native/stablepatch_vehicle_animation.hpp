// StablePatch's vehicle animations: rotors and propellers that fade into their blurred
// versions and are drawn with blending, the Sweeper's brushes, the Newsvan's antenna, the
// Phoenix's hood scoops, the extra plane flaps, and a few control and interpolation fixes
// (the quad's handlebars, the Firela's ladder, nitrous while reversing, jet thrusters).
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_automobile_pre_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plane_pre_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_heli_render_rotors(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_heli_rotor_alpha_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_plane_prop_alpha_render(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_set_renderer_plane_or_big_vehicle(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_set_renderer_heli_static_rotor(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_jet_matrix_flags(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_plane_render_rotors(X86State& state, uint32_t address);
uint32_t sp_quad_handlebar_interp(X86State& state, uint32_t address);
uint32_t sp_open_top_or_quad(X86State& state, uint32_t address);
uint32_t sp_firela_hydraulics_test(X86State& state, uint32_t address);
uint32_t sp_firela_camera_control(X86State& state, uint32_t address);
uint32_t sp_nitrous_reverse(X86State& state, uint32_t address);

float sp_engine_comp_speed(float value);

}  // namespace vl::host::native
