/*
 * Starts SDL subsystems, first setting the hint that keeps SDL's SIGINT and SIGTERM handlers out.
 */
#include "vl/host/platform/sdl.hpp"

#include <SDL.h>

namespace vl::host::platform {

Status start_sdl(uint32_t subsystems) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(subsystems) != 0) return fail("{}", SDL_GetError());
  return Done{};
}

}  // namespace vl::host::platform
