// StablePatch's shadow fixes: static and stored shadows drawn with the alpha test set to
// always, the shadow camera drawing the entity with its weapon and jetpack, the stencil
// shadows' pads made once, and shadow points transformed by the entity's whole matrix.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

// Draws an atomic, or each atomic of a clump, that is marked for rendering with the
// game's shadow atomic renderer; a skinned geometry's colour and texture flags are off
// while it is drawn. Nothing for 0.
void shadow_render_object(X86State& state, uint32_t object);

Memory* sp_render_shadows_alpha_always(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_shadow_camera_update(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_stencil_shadow_pads(X86State& state, uint32_t address);
uint32_t sp_shadow_point_transform(X86State& state, uint32_t address);

}  // namespace vl::host::native
