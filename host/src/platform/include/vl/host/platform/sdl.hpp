// Starting SDL. Every layer that uses SDL (audio, window, gamepad) starts its part
// through this one function, which first tells SDL to leave the process's signals
// alone: otherwise Ctrl+C would become an SDL quit event that nobody reads.
#pragma once

#include "vl/result.hpp"

#include <cstdint>

namespace vl::host::platform {

// Starts the SDL subsystems named by `subsystems` (SDL_INIT_* flags); the error is
// SDL's own text. Starting a subsystem that runs already only counts it again.
Status start_sdl(uint32_t subsystems);

}  // namespace vl::host::platform
