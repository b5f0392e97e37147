/*
 * Gathers what a draw needs before its geometry is made and shaded. The DrawState constructor
 * binds the resources of both stages, reduces viewport, scissor and pass size to one pixel region,
 * and works out the viewport transform. It then asks whether the draw is a plain texture copy, and
 * last counts the primitives. For an indexed strip that contains restart indices it also lists
 * where each primitive starts, reading the indices through index_at.
 */
#include "draw_state.hpp"

#include <cmath>
#include <cstring>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;

// Clamped to 2^30 either way, because converting a double beyond the range of int32_t is
// undefined.
int32_t to_pixel(double v) { return int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); }

// The pixels whose centres lie inside the viewport, inside the scissor and on the targets.
PixelRect region_of(const RasterState& r, const RenderTargets& t) {
  const gpu::Viewport& v = r.viewport;
  // Pixel x has its centre at x + 0.5, so the first pixel inside is ceil(origin - 0.5): an origin
  // of 0.5 gives 0, and 0.6 gives 1. The same formula on the far edge gives the exclusive end, so
  // viewports that share an edge never both take a pixel.
  const PixelRect viewport{to_pixel(std::ceil(v.origin_x - 0.5)), to_pixel(std::ceil(v.origin_y - 0.5)),
                           to_pixel(std::ceil(v.origin_x + v.width - 0.5)),
                           to_pixel(std::ceil(v.origin_y + v.height - 0.5))};
  const gpu::ScissorRect& s = r.scissor;
  const auto edge = [](uint64_t start, uint64_t extent, uint32_t size) {
    // The extent is cut to what remains after the start, so the sum cannot overflow: start 1900,
    // extent 500 and size 1920 give 1900 + 20 = 1920.
    return int32_t(std::min<uint64_t>(start, size) + std::min<uint64_t>(extent, size - std::min<uint64_t>(start, size)));
  };
  const PixelRect scissor{int32_t(std::min<uint64_t>(s.x, t.width)), int32_t(std::min<uint64_t>(s.y, t.height)),
                          edge(s.x, s.width, t.width), edge(s.y, s.height, t.height)};
  return viewport.intersect(scissor).intersect({0, 0, int32_t(t.width), int32_t(t.height)});
}

// Vertices left over make no primitive: 7 vertices are 2 triangles as a list and 5 as a strip.
uint64_t primitives_of(PrimitiveType type, uint64_t vertices) {
  switch (type) {
    case PrimitiveType::point:
      return vertices;
    case PrimitiveType::line:
      return vertices / 2;
    case PrimitiveType::line_strip:
      return vertices < 2 ? 0 : vertices - 1;
    case PrimitiveType::triangle:
      return vertices / 3;
    case PrimitiveType::triangle_strip:
      return vertices < 3 ? 0 : vertices - 2;
  }
  return 0;
}

bool is_strip(PrimitiveType type) { return type == PrimitiveType::line_strip || type == PrimitiveType::triangle_strip; }

}  // namespace

uint32_t index_at(const DrawSource& s, uint64_t position) {
  // Indices of 2 or 4 bytes: a shift, not a division, for every index read.
  const bool wide = s.index_type != gpu::IndexType::uint16;
  const int shift = wide ? 2 : 1;
  // The shift counts whole indices only: 7 bytes hold three 16-bit indices, so position 3 already
  // reads as 0.
  if (s.indices.data == nullptr || position >= s.indices.length >> shift) return 0;
  const std::byte* at = s.indices.data + (position << shift);
  if (wide) {
    uint32_t index;
    // Copied bytewise, since the index buffer offset need not leave the data aligned for a direct
    // read.
    std::memcpy(&index, at, 4);
    return index;
  }
  uint16_t index;
  std::memcpy(&index, at, 2);
  return index;
}

DrawState::DrawState(gpu::Ref<SoftRenderPipelineState> pipeline_state, const StageResources& vertex_stage,
                     const StageResources& fragment_stage, const SoftDepthStencilState* depth_stencil_state,
                     const RasterState& raster_state, const RenderTargets& targets, const DrawSource& draw_source)
    : pipeline(std::move(pipeline_state)),
      vertex_buffers(vertex_stage.buffers),
      vertex_bindings(pipeline->vertex_function().entry(), vertex_stage),
      raster(raster_state),
      source(draw_source) {
  const SoftFunction* fragment = pipeline->fragment_function();
  if (fragment != nullptr) fragment_bindings.emplace(fragment->entry(), fragment_stage);
  // Without a depth or stencil target the descriptor keeps its default values, whatever state the
  // encoder had set.
  if (depth_stencil_state != nullptr && (targets.depth != nullptr || targets.stencil != nullptr))
    depth_stencil = depth_stencil_state->descriptor();
  region = region_of(raster, targets);

  const gpu::Viewport& v = raster.viewport;
  // Height 600 at origin 0 gives scale_y -300 and offset_y 300, so y = 1 lands on row 0 and y = -1
  // on 600: clip space points up, rows count down.
  scale_x = float(v.width / 2);
  offset_x = float(v.origin_x + v.width / 2);
  scale_y = float(-v.height / 2);
  offset_y = float(v.origin_y + v.height / 2);
  scale_z = float(v.zfar - v.znear);
  offset_z = float(v.znear);
  // znear may be greater than zfar, which reverses depth, so the limits are sorted here.
  min_depth = float(std::min(v.znear, v.zfar));
  max_depth = float(std::max(v.znear, v.zfar));
  writes_colour = targets.colour != nullptr && fragment != nullptr && fragment->entry().output_size != 0 &&
                  pipeline->colour_attachment().write_mask != gpu::ColourWriteMask::none;
  // The draw is passed while still under construction: the fields above are set, but
  // primitive_count and strip_primitives are not, so find_copy_draw must not rely on them.
  copy = find_copy_draw(*this, targets);

  primitive_count = primitives_of(source.type, source.count);
  if (!source.index_type || !is_strip(source.type)) return;
  // A strip restarts after each restart index: its primitives are listed by where they start.
  const uint32_t restart = restart_index(*source.index_type);
  const uint64_t corners = source.type == PrimitiveType::line_strip ? 2 : 3;
  bool restarts = false;
  // A first pass looks for a restart index, so that strips without one need no list and keep the
  // plain count.
  for (uint64_t i = 0; i < source.count && !restarts; ++i) restarts = index_at(source, source.first + i) == restart;
  if (!restarts) return;
  uint64_t start = 0;
  // Runs one step past the last index so that the end closes the final run as a restart would.
  // With a triangle strip from position 0 and indices 0 1 2 3 restart 4 5 6, the runs start at 0
  // and 5 and give the entries 0, 3 and 10. A run shorter than one primitive adds nothing.
  for (uint64_t i = 0; i <= source.count; ++i) {
    if (i != source.count && index_at(source, source.first + i) != restart) continue;
    for (uint64_t k = 0; k + corners <= i - start; ++k) strip_primitives.push_back((source.first + start + k) << 1 | (k & 1));
    start = i + 1;
  }
  primitive_count = strip_primitives.size();
}

}  // namespace vl::gfx::soft
