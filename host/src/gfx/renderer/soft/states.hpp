// Depth-stencil states and render pipeline states. A pipeline is checked and linked when
// it is made, as Metal does: the vertex descriptor against the vertex function's
// attributes, and the fragment function's inputs against the vertex function's outputs.
#pragma once

#include "library.hpp"
#include "vl/gfx/gpu/states.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::gfx::soft {

class SoftDepthStencilState final : public gpu::DepthStencilState {
 public:
  explicit SoftDepthStencilState(const gpu::DepthStencilDescriptor& descriptor) : descriptor_(descriptor) {}
  const gpu::DepthStencilDescriptor& descriptor() const { return descriptor_; }

 private:
  gpu::DepthStencilDescriptor descriptor_;
};

// The bytes of one component of a stage_in or output member of that scalar kind.
uint32_t scalar_bytes(uint8_t scalar);

// A vertex attribute the vertex function reads, and where it is fetched from.
struct AttributeFetch {
  uint32_t index;
  gpu::VertexFormat format;
  uint32_t buffer;
  uint64_t offset;
};

// A vertex output that a fragment input reads.
struct Varying {
  uint32_t source_offset;       // in the vertex function's output
  uint32_t target_offset;       // in the fragment function's stage_in
  uint32_t wide_target_offset;  // in its wide entry point's stage_in, if it has one
  uint8_t scalar;
  uint8_t components;
  uint8_t interpolation;
};

// How a fragment function's stage_in is made from the vertex outputs of a primitive: the
// float components interpolated across it, and the members taken from its provoking vertex.
// Where the function has a wide entry point, each float of its wide stage_in holds the lanes
// of two quads (VL_MSL_WIDE_COMPONENT_BYTES) at the wide offsets.
struct StageInLayout {
  struct Interpolated {
    uint32_t source;  // offset of the float in the vertex function's output
    uint32_t target;  // in stage_in
    uint32_t wide_target;
    bool perspective;
  };
  struct Flat {
    uint32_t source, target, bytes;
    uint32_t wide_target;
    bool spread;  // floats, each of which is spread over the lanes in the wide stage_in
  };
  std::vector<Interpolated> interpolated;
  std::vector<Flat> flat;
};

class SoftRenderPipelineState final : public gpu::RenderPipelineState {
 public:
  static Result<gpu::Ref<SoftRenderPipelineState>> create(const gpu::RenderPipelineDescriptor& descriptor);

  const SoftFunction& vertex_function() const { return *vertex_; }
  // Null for a pipeline without fragment stage.
  const SoftFunction* fragment_function() const { return fragment_.get(); }
  const std::vector<AttributeFetch>& attributes() const { return attributes_; }
  const gpu::VertexBufferLayoutDescriptor& layout(uint32_t buffer) const {
    return descriptor_.vertex_descriptor.layouts[buffer];
  }
  // Offset of the float4 clip-space position in the vertex function's output.
  uint32_t position_offset() const { return position_offset_; }
  const std::vector<Varying>& varyings() const { return varyings_; }
  // Offset of the float4 window position in the fragment function's stage_in, if it has one.
  std::optional<uint32_t> fragment_position_offset() const { return fragment_position_offset_; }
  // Whether its wide entry point reads that position (which it takes from the builtins).
  bool fragment_wide_reads_position() const { return fragment_wide_reads_position_; }
  const StageInLayout& stage_in_layout() const { return stage_in_layout_; }
  const gpu::ColourAttachmentDescriptor& colour_attachment() const { return descriptor_.colour_attachment; }
  gpu::PixelFormat depth_format() const { return descriptor_.depth_attachment_pixel_format; }
  gpu::PixelFormat stencil_format() const { return descriptor_.stencil_attachment_pixel_format; }

 private:
  gpu::RenderPipelineDescriptor descriptor_;
  gpu::Ref<SoftFunction> vertex_;
  gpu::Ref<SoftFunction> fragment_;
  std::vector<AttributeFetch> attributes_;
  uint32_t position_offset_ = 0;
  std::vector<Varying> varyings_;
  std::optional<uint32_t> fragment_position_offset_;
  bool fragment_wide_reads_position_ = false;
  StageInLayout stage_in_layout_;
};

}  // namespace vl::gfx::soft
