// Running a blit pass: copies between buffers and textures, and box-filtered mipmaps.
#pragma once

#include "recorded_commands.hpp"
#include "vl/result.hpp"

namespace vl::gfx::soft {

// Fails, naming the first command that would reach outside a buffer or texture or that
// Metal does not allow; the commands before it have run.
Status execute_blit_pass(const BlitPass& pass);

}  // namespace vl::gfx::soft
