// StablePatch's handlers of time and chance: the frame limiter in place of the game's own
// frame pacing, the timers' float-to-integer conversion that keeps each call site's
// fraction, the audio code's millisecond clock and the scripts' random numbers.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

uint32_t sp_frame_pacing(X86State& state, uint32_t address);
Memory* sp_timer_ftol(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_audio_utility_time_ms(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_rand31(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_rand16(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
