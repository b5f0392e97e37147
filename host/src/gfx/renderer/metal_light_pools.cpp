// The light-pool pass: soft pools of coloured light added onto the drawn scene, each pixel
// lit by where the scene's depth buffer puts it in the world.
#include "metal_renderer.hpp"

#include <cstdio>
#include <cstring>

namespace vl::gfx {

// Built on first use and then kept. A failed build leaves light_pool null, so the next call tries
// again.
gpu::RenderPipelineState* MetalRenderer::light_pool_pipeline() {
  if (light_pool || !utility) return light_pool.get();
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = utility->new_function("pool_vs");
  d.fragment_function = utility->new_function("pool_fs");
  gpu::ColourAttachmentDescriptor& a = d.colour_attachment;
  a.pixel_format = gpu::PixelFormat::bgra8_unorm;
  // Alpha is left out of the mask, so the target keeps its own alpha whatever the blend factors
  // say.
  a.write_mask = gpu::ColourWriteMask::red | gpu::ColourWriteMask::green | gpu::ColourWriteMask::blue;
  a.blending_enabled = true;
  // Light is summed with the scene: 0.5 in the target plus 0.25 from a pool gives 0.75, and sums
  // above 1 clamp in this format.
  a.source_rgb_blend_factor = a.destination_rgb_blend_factor = gpu::BlendFactor::one;
  a.source_alpha_blend_factor = a.destination_alpha_blend_factor = gpu::BlendFactor::one;
  a.rgb_blend_operation = a.alpha_blend_operation = gpu::BlendOperation::add;
  auto created = device->new_render_pipeline_state(d);
  if (created)
    light_pool = std::move(*created);
  else
    std::fprintf(stderr, "[METAL] light pool pipeline failed: %s\n", created.error().c_str());
  return light_pool.get();
}

// The early returns come before the open pass is touched, so a refused call leaves the draw state
// as it was.
bool MetalRenderer::draw_light_pools(const LightPoolPass& pass) {
  if (pass.count == 0 || colour.texture == nullptr || colour.texture->texture == nullptr || depth == nullptr ||
      depth->texture == nullptr)
    return false;
  gpu::RenderPipelineState* pipeline = light_pool_pipeline();
  if (pipeline == nullptr) return false;
  // A command buffer takes one encoder at a time, so the scene's pass has to end first. That also
  // stores the depth this pass samples.
  end_encoder();
  ensure_cmd();

  gpu::RenderPassDescriptor d;
  d.colour_attachment.texture = gpu::Ref<gpu::Texture>(colour.texture->texture);
  d.colour_attachment.level = colour.level;
  d.colour_attachment.slice = colour.slice;
  // Loading keeps the drawn scene as the base for the added light. No depth attachment is set,
  // since the depth buffer is read as a texture here.
  d.colour_attachment.load_action = gpu::LoadAction::load;
  d.colour_attachment.store_action = gpu::StoreAction::store;
  // Marks both textures as used by this command buffer, so upload will not write them in place and
  // destroy_texture keeps them alive.
  colour.texture->last_use = depth->last_use = serial;
  const gpu::Ref<gpu::RenderCommandEncoder> pools = cmd->render_command_encoder(d);
  if (!pools) return false;

  // Widened before the multiplication so that a large count cannot overflow 32 bits.
  const uint64_t bytes = uint64_t(pass.count) * sizeof(LightPoolVertex);
  const StagingSlice vertices = stage(bytes, 16);
  if (vertices.buffer != nullptr) {
    std::memcpy(vertices.cpu, pass.vertices, bytes);
    pools->set_render_pipeline_state(*pipeline);
    pools->set_vertex_buffer(vertices.buffer, vertices.offset, 0);
    // One copy covers two members, so fog must directly follow inverse in LightPoolPass, with no
    // padding between them.
    pools->set_fragment_bytes(&pass.inverse, sizeof pass.inverse + sizeof pass.fog, 0);
    pools->set_fragment_texture(depth->texture, 0);
    pools->set_cull_mode(gpu::CullMode::none);
    // The count is of vertices, three to a triangle, not of pools.
    pools->draw_primitives(gpu::PrimitiveType::triangle, 0, pass.count);
  }
  pools->end_encoding();
  return true;
}

}  // namespace vl::gfx
