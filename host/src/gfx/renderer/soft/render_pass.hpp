// Running a render pass: its load actions, its draws and its store actions.
#pragma once

#include "recorded_commands.hpp"
#include "vl/result.hpp"

namespace vl::gfx::soft {

Status execute_render_pass(const RenderPass& pass, const InlineBytes& bytes);

}  // namespace vl::gfx::soft
