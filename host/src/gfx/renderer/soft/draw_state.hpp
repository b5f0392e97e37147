// What one draw of a render pass runs with: the pass's targets, the state the encoder had
// set when the draw was recorded, the resources bound for both stages, and the draw's own
// primitives. The draws of a pass are kept until the pass has shaded them.
#pragma once

#include "copy_draw.hpp"
#include "shader_calls.hpp"
#include "states.hpp"
#include "vl/gfx/gpu/states.hpp"
#include "vl/gfx/gpu/types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vl::gfx::soft {

// Pixels x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  PixelRect intersect(const PixelRect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// The attachments of a pass, as memory: BGRA8 pixels of colour attachment 0 and the depth
// and stencil planes of the depth-stencil texture. A target the pass lacks is null.
struct RenderTargets {
  uint32_t width = 0, height = 0;  // of the pass
  std::byte* colour = nullptr;
  uint64_t colour_pitch = 0;
  float* depth = nullptr;
  uint8_t* stencil = nullptr;
  uint32_t depth_pitch = 0;  // in pixels, for both planes
};

// The encoder's fixed-function state, as Metal starts every encoder with it.
struct RasterState {
  gpu::Viewport viewport;  // set from the pass's size when the pass starts
  gpu::ScissorRect scissor;
  gpu::Winding front_facing = gpu::Winding::clockwise;
  gpu::CullMode cull = gpu::CullMode::none;
  gpu::TriangleFillMode fill = gpu::TriangleFillMode::fill;
  float depth_bias = 0, slope_scale = 0, bias_clamp = 0;
  std::array<float, 4> blend_colour{};
  uint32_t stencil_reference = 0;
};

// Where a draw's vertices come from: consecutive vertices, or indices of 16 or 32 bits.
struct DrawSource {
  gpu::PrimitiveType type = gpu::PrimitiveType::triangle;
  uint64_t first = 0, count = 0;  // vertices, or index positions
  std::optional<gpu::IndexType> index_type;
  BoundBuffer indices;           // from the index buffer offset on
  int64_t base_vertex = 0;
  uint64_t instance_count = 1, base_instance = 0;
};

// The index at a position of the draw's indices; 0 past the end of the index buffer.
uint32_t index_at(const DrawSource& source, uint64_t position);

// Strip draws with indices restart at the index of all ones, as Metal's do.
constexpr uint32_t restart_index(gpu::IndexType type) { return type == gpu::IndexType::uint16 ? 0xFFFF : 0xFFFFFFFF; }

struct DrawState {
  DrawState(gpu::Ref<SoftRenderPipelineState> pipeline, const StageResources& vertex_stage,
            const StageResources& fragment_stage, const SoftDepthStencilState* depth_stencil,
            const RasterState& raster, const RenderTargets& targets, const DrawSource& source);

  gpu::Ref<SoftRenderPipelineState> pipeline;
  StageBuffers vertex_buffers;
  ShaderBindings vertex_bindings;
  std::optional<ShaderBindings> fragment_bindings;  // without a fragment function, none
  gpu::DepthStencilDescriptor depth_stencil;
  RasterState raster;
  DrawSource source;
  // The pixels the draw may touch: the viewport, the scissor and the pass.
  PixelRect region;
  // The viewport transform: window = offset + scale * normalised device coordinates.
  float scale_x, offset_x, scale_y, offset_y, scale_z, offset_z;
  float min_depth, max_depth;
  bool writes_colour;
  // A draw that copies a texture, shaded without its fragment function.
  std::optional<CopyDraw> copy;
  uint64_t primitive_count;
  // For indexed strips that restart: the index position of each primitive's first vertex,
  // shifted left by one, with the low bit set for the odd primitives of a strip.
  std::vector<uint64_t> strip_primitives;
};

}  // namespace vl::gfx::soft
