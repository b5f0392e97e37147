// Running a render pass: its attachments checked and loaded, its commands played in
// order into the encoder state, and its draws shaded over the pool, tile by tile.
#pragma once

#include "pass_renderer.hpp"
#include "recorded_commands.hpp"
#include "shading_pool.hpp"
#include "vl/result.hpp"

namespace vl::gfx::soft {

// Fails, naming what Metal would reject (attachments that cannot be rendered to, a draw
// without a pipeline or with one made for other attachments); the draws before it have run.
// The pass works in `memory`, which the passes run one after another share.
Status execute_render_pass(const RenderPass& pass, const InlineBytes& bytes, ShadingPool& pool, PassMemory& memory);

}  // namespace vl::gfx::soft
