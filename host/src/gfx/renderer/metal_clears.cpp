// Clears: a triangle over the whole target per rectangle, scissored to the rectangle, the
// viewport and the target, through a pipeline chosen by what is bound and cleared.
#include "metal_renderer.hpp"
#include "vl/gfx/fixed_function_state.hpp"

#include <algorithm>
#include <cstdio>

namespace vl::gfx {

namespace {

constexpr uint32_t kClearTarget = 1, kClearZBuffer = 2, kClearStencil = 4;
constexpr uint8_t kAlways = 8, kReplace = 3, kKeep = 1;

bool has_texture(const GpuTexture* t) { return t != nullptr && t->texture != nullptr; }

// The same 32 bytes go to buffer index 0 of both the vertex and the fragment stage, so the assert
// holds the size both sides rely on. Of z, only the first element carries the clear depth.
struct ClearUniforms {
  float colour[4];
  float z[4];
};
static_assert(sizeof(ClearUniforms) == 32);

}  // namespace

// Key bit 1 means a colour target is bound, 2 a depth-stencil target, 4 that colour is written.
// Clearing only depth with both bound gives key 3: the colour format is declared but its write
// mask is none. A failed build is cached as null too, so each key is tried and reported once.
gpu::RenderPipelineState* MetalRenderer::clear_pipeline(uint32_t key) {
  if (auto found = clear_pipelines.find(key); found != clear_pipelines.end()) return found->second.get();
  gpu::Ref<gpu::RenderPipelineState> made;
  if (utility) {
    gpu::RenderPipelineDescriptor d;
    d.vertex_function = utility->new_function("clear_vs");
    d.fragment_function = utility->new_function("clear_fs");
    if ((key & 1) != 0) {
      d.colour_attachment.pixel_format = gpu::PixelFormat::bgra8_unorm;
      d.colour_attachment.write_mask = (key & 4) != 0 ? gpu::ColourWriteMask::all : gpu::ColourWriteMask::none;
    }
    if ((key & 2) != 0)
      d.depth_attachment_pixel_format = d.stencil_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
    auto created = device->new_render_pipeline_state(d);
    if (created)
      made = std::move(*created);
    else
      std::fprintf(stderr, "[METAL] clear pipeline failed: %s\n", created.error().c_str());
  }
  return clear_pipelines.emplace(key, std::move(made)).first->second.get();
}

void MetalRenderer::clear(uint32_t flags, std::span<const Rect> rects, const Viewport& viewport, uint32_t colour_value,
                          float z, uint32_t stencil) {
  const bool has_colour = has_texture(colour.texture), has_depth = has_texture(depth);
  const bool clear_colour = (flags & kClearTarget) != 0 && has_colour;
  const bool clear_depth = (flags & kClearZBuffer) != 0 && has_depth;
  const bool clear_stencil = (flags & kClearStencil) != 0 && has_depth;
  if (!clear_colour && !clear_depth && !clear_stencil) return;
  if (!ensure_encoder()) return;

  // The formats follow what is bound, not what is cleared, because a Metal pipeline must match the
  // attachments of its pass.
  gpu::RenderPipelineState* pipeline =
      clear_pipeline((has_colour ? 1u : 0u) | (has_depth ? 2u : 0u) | (clear_colour ? 4u : 0u));
  if (pipeline == nullptr) return;
  encoder->set_render_pipeline_state(*pipeline);
  // The clear pipeline replaced whatever the last draw set, so forgetting it makes the next draw
  // send its own.
  bound_pipeline = nullptr;

  DepthStencilDesc desc{};
  desc.depth_test = desc.depth_write = clear_depth;
  // Every fragment passes, so the triangle overwrites whatever depth or stencil was there; an
  // aspect not being cleared has its writes or its replace operation turned off.
  desc.depth_func = kAlways;
  desc.stencil = clear_stencil;
  const uint8_t op = clear_stencil ? kReplace : kKeep;
  desc.front = desc.back = StencilFace{op, op, op, kAlways};
  desc.read_mask = desc.write_mask = 0xFF;
  encoder->set_depth_stencil_state(depth_state(desc));
  encoder->set_stencil_reference_value(stencil & 0xFF);
  encoder->set_cull_mode(gpu::CullMode::none);
  encoder->set_triangle_fill_mode(gpu::TriangleFillMode::fill);
  encoder->set_depth_bias(0, 0, 0);

  const gpu::PixelSize size = target_size();
  const int64_t w = size.width, h = size.height;
  // The viewport spans the whole target, since the triangle has to cover it; the caller's viewport
  // limits the clear through the scissor instead.
  encoder->set_viewport({0, 0, double(w), double(h), 0, 1});

  ClearUniforms u{};
  color_to_float4(colour_value, u.colour);
  u.z[0] = z;
  encoder->set_vertex_bytes(&u, sizeof u, 0);
  encoder->set_fragment_bytes(&u, sizeof u, 0);

  const int64_t x0 = int32_t(viewport.x), y0 = int32_t(viewport.y);
  const int64_t x1 = int32_t(viewport.x + viewport.width), y1 = int32_t(viewport.y + viewport.height);
  // Intersects a rectangle with viewport and target. With a 640x480 target, a 320x240 viewport at
  // the origin and a rectangle from (300, 200) to (400, 300), the scissor starts at (300, 200) and
  // is 20 by 40. An empty or reversed result draws nothing, which also keeps the unsigned sizes
  // from wrapping.
  auto clear_rect = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) {
    left = std::max({left, x0, int64_t(0)});
    top = std::max({top, y0, int64_t(0)});
    right = std::min({right, x1, w});
    bottom = std::min({bottom, y1, h});
    if (right <= left || bottom <= top) return;
    encoder->set_scissor_rect({uint64_t(left), uint64_t(top), uint64_t(right - left), uint64_t(bottom - top)});
    encoder->draw_primitives(gpu::PrimitiveType::triangle, 0, 3);
  };
  // No rectangles means the whole viewport is cleared, not that nothing is.
  if (rects.empty())
    clear_rect(x0, y0, x1, y1);
  else
    for (const Rect& r : rects) clear_rect(r.left, r.top, r.right, r.bottom);

  encoder->set_scissor_rect({0, 0, uint64_t(w), uint64_t(h)});
  // The calls above went to the encoder without being recorded in bound. Emptying it makes the
  // next draw send all its state rather than skip a value that this clear has replaced.
  bound = BoundState{};
}

}  // namespace vl::gfx
