// StablePatch's fixes of the sky: the moon drawn through a mask of its phase, shooting
// stars drawn untextured, the coronas' rotation argument, and the lens flare's sprites
// flushed before the Z test switches and set up after it.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstddef>
#include <cstdint>

namespace vl::host::native {

namespace sp {
// The moon's mask (data/moon_mask.png, our own picture), followed by a NUL; its size
// without the NUL.
extern const unsigned char kLunarPng[];
extern const std::size_t kLunarPngSize;
}  // namespace sp

Memory* sp_moon_phases_mask(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_shooting_stars_untextured(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_corona_rotate_aspect(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_lens_flush_before_ztest(X86State& state, uint32_t address);
uint32_t sp_lens_init_after_ztest(X86State& state, uint32_t address);

}  // namespace vl::host::native
