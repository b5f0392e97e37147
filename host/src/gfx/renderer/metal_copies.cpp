// Copies between targets: scaled copies drawn with the quad blit, mipmaps rebuilt by the
// GPU, and targets read back into memory once the GPU has written them.
#include "metal_renderer.hpp"
#include "vl/gfx/formats.hpp"

#include <cstdio>
#include <cstring>

namespace vl::gfx {

namespace {

// Gate for the copies here: a null entry, one without a GPU texture or any other pixel kind is
// turned away before an encoder is touched.
bool is_bgra(const GpuTexture* t) {
  return t != nullptr && t->texture != nullptr && PixelKind(t->info.kind) == PixelKind::bgra8;
}

}  // namespace

// Built on first use and kept in quad. Unlike clear_pipeline, a failure is not remembered, so the
// next call tries again and reports again.
gpu::RenderPipelineState* MetalRenderer::quad_pipeline() {
  if (quad || !utility) return quad.get();
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = utility->new_function("quad_vs");
  d.fragment_function = utility->new_function("quad_fs");
  d.colour_attachment.pixel_format = gpu::PixelFormat::bgra8_unorm;
  auto created = device->new_render_pipeline_state(d);
  if (created)
    quad = std::move(*created);
  else
    std::fprintf(stderr, "[METAL] quad pipeline failed: %s\n", created.error().c_str());
  return quad.get();
}

gpu::SamplerState* MetalRenderer::blit_sampler(bool linear) {
  constexpr uint8_t kClamp = 3, kWrap = 1, kPoint = 1, kLinear = 2;
  const uint8_t filter = linear ? kLinear : kPoint;
  // The last argument is false as for a texture with one level in bind_textures, which suits the
  // single-level view that stretch samples.
  return sampler({kClamp, kClamp, kWrap, filter, filter, 0, 1, false, 0}, false);
}

// The caller opens the pass, sets its viewport and ends it; this only adds the draw. Without a
// pipeline the pass stays empty and its target keeps its contents.
void MetalRenderer::draw_quad(gpu::RenderCommandEncoder& pass, gpu::Texture& source, const QuadUniforms& u,
                              bool linear) {
  gpu::RenderPipelineState* pipeline = quad_pipeline();
  if (pipeline == nullptr) return;
  pass.set_render_pipeline_state(*pipeline);
  pass.set_vertex_bytes(&u, sizeof u, 0);
  pass.set_fragment_texture(&source, 0);
  pass.set_fragment_sampler_state(blit_sampler(linear), 0);
  pass.draw_primitives(gpu::PrimitiveType::triangle_strip, 0, 4);
}

void MetalRenderer::stretch(RenderTarget source, Rect source_rect, RenderTarget destination, Rect destination_rect,
                            bool linear) {
  if (!is_bgra(source.texture) || !is_bgra(destination.texture)) return;
  // Metal allows one open encoder per command buffer, so the draw pass must end before the blit
  // begins. The next draw reopens it through ensure_encoder, which loads the earlier contents.
  end_encoder();
  ensure_cmd();
  const TextureInfo &si = source.texture->info, &di = destination.texture->info;
  const float sw = float(level_dim(si.width, source.level)), sh = float(level_dim(si.height, source.level));
  const float dw = float(level_dim(di.width, destination.level)), dh = float(level_dim(di.height, destination.level));

  // The view exposes just the chosen level and slice, so the shader sees them as a plain 2D
  // texture whose level 0 is the source level.
  const gpu::Ref<gpu::Texture> view = source.texture->texture->new_texture_view(
      gpu::PixelFormat::bgra8_unorm, gpu::TextureType::type_2d, {source.level, 1}, {source.slice, 1},
      {gpu::Swizzle::red, gpu::Swizzle::green, gpu::Swizzle::blue, gpu::Swizzle::alpha});
  if (!view) return;
  gpu::RenderPassDescriptor pass;
  pass.colour_attachment.texture = gpu::Ref<gpu::Texture>(destination.texture->texture);
  pass.colour_attachment.level = destination.level;
  pass.colour_attachment.slice = destination.slice;
  // Load keeps the pixels outside the destination rectangle.
  pass.colour_attachment.load_action = gpu::LoadAction::load;
  pass.colour_attachment.store_action = gpu::StoreAction::store;
  const gpu::Ref<gpu::RenderCommandEncoder> blit = cmd->render_command_encoder(pass);
  if (!blit) return;
  blit->set_viewport({0, 0, double(dw), double(dh), 0, 1});
  const Rect &s = source_rect, &t = destination_rect;
  // Pixels become clip space with y pointing up, and source pixels become 0 to 1 coordinates. On a
  // target 200 wide and 100 high, x from 50 to 150 gives -0.5 to 0.5, and y from 0 to 100 gives 1
  // to -1.
  const QuadUniforms u{{2 * t.left / dw - 1, 1 - 2 * t.top / dh, 2 * t.right / dw - 1, 1 - 2 * t.bottom / dh},
                       {s.left / sw, s.top / sh, s.right / sw, s.bottom / sh}};
  draw_quad(*blit, *view, u, linear);
  blit->end_encoding();
  source.texture->last_use = destination.texture->last_use = serial;
}

void MetalRenderer::generate_mipmaps(GpuTexture* texture) {
  // Metal needs at least two levels to generate mipmaps, so a single-level texture is left alone.
  if (!is_bgra(texture) || texture->texture->mipmap_level_count() < 2) return;
  end_encoder();
  ensure_cmd();
  const gpu::Ref<gpu::BlitCommandEncoder> blit = cmd->blit_command_encoder();
  if (!blit) return;
  blit->generate_mipmaps(*texture->texture);
  blit->end_encoding();
  texture->last_use = serial;
}

// Blocks until the GPU has finished. The destination must hold h rows spaced pitch bytes apart,
// with pitch at least w * 4; padding between rows is not written.
bool MetalRenderer::read_back(RenderTarget source, uint8_t* destination, uint32_t pitch) {
  if (!is_bgra(source.texture)) return false;
  const uint32_t w = level_dim(source.texture->info.width, source.level);
  const uint32_t h = level_dim(source.texture->info.height, source.level);
  end_encoder();
  ensure_cmd();
  // Rows are packed without gaps: a 100x50 level takes 400 bytes per row and 20000 in all.
  const gpu::Ref<gpu::Buffer> out = device->new_buffer(uint64_t(w) * 4 * h);
  if (!out) return false;
  const gpu::Ref<gpu::BlitCommandEncoder> blit = cmd->blit_command_encoder();
  if (!blit) return false;
  blit->copy_from_texture(*source.texture->texture, source.slice, source.level, {0, 0, 0}, {w, h, 1}, *out, 0,
                          uint64_t(w) * 4, 0);
  blit->end_encoding();
  source.texture->last_use = serial;
  // The copy has to be submitted before it can be waited for, and the buffer holds the pixels only
  // once the wait returns.
  submit();
  last_cmd->wait_until_completed();
  const auto* rows = static_cast<const uint8_t*>(out->contents());
  for (uint32_t y = 0; y < h; ++y) std::memcpy(destination + size_t(y) * pitch, rows + size_t(y) * w * 4, size_t(w) * 4);
  return true;
}

}  // namespace vl::gfx
