// Vertex fetch: the vertex formats decoded into the four values a vertex function's
// attribute receives, and the attributes of one vertex read from the bound buffers.
#pragma once

#include "msl/vl_msl_abi.h"
#include "vl/gfx/gpu/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vl::gfx::soft {

class SoftRenderPipelineState;

// Bytes one attribute of the format takes; 0 for invalid.
uint32_t vertex_format_size(gpu::VertexFormat format);
// UChar4, Short2 and Short4 feed integer attributes; the other formats feed floats.
bool vertex_format_is_integer(gpu::VertexFormat format);
// Normalised formats map to [0, 1] or [-1, 1]; components the format lacks are (0, 0, 0, 1).
vl_msl_attribute decode_vertex_attribute(gpu::VertexFormat format, const std::byte* source);

// A buffer bound for a stage: its bytes from the bound offset on.
struct BoundBuffer {
  const std::byte* data = nullptr;
  uint64_t length = 0;
};
using StageBuffers = std::array<BoundBuffer, VL_MSL_MAX_BUFFERS>;

// The attributes the pipeline's vertex function reads, for one vertex and instance, into
// attributes[attribute index]. An attribute that would read past its buffer's end, or from
// no buffer, reads zeros.
void fetch_vertex(const SoftRenderPipelineState& pipeline, const StageBuffers& buffers, uint32_t vertex,
                  uint32_t instance, vl_msl_attribute* attributes);

}  // namespace vl::gfx::soft
