// StablePatch's fixes of effects and the pipelines behind them: skinned atomics keep
// their skin pipeline, the post effects start again after a video mode change, and the
// photo's back buffer surface is unlocked and released.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_building_pipeline_skip_skinned(X86State& state, uint32_t pc, Memory* memory);

uint32_t sp_video_mode_post_fx(X86State& state, uint32_t address);
uint32_t sp_grab_screen_release_surface(X86State& state, uint32_t address);

}  // namespace vl::host::native
