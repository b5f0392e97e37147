// The fixed-function states of the GPU: samplers, depth and stencil, and render pipelines
// with their vertex descriptor and colour attachment.
#pragma once

#include "vl/gfx/gpu/library.hpp"
#include "vl/gfx/gpu/ref.hpp"
#include "vl/gfx/gpu/types.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace vl::gfx::gpu {

// The defaults read the nearest texel of a single level, with coordinates clamped to the edge.
struct SamplerDescriptor {
  SamplerMinMagFilter min_filter = SamplerMinMagFilter::nearest;
  SamplerMinMagFilter mag_filter = SamplerMinMagFilter::nearest;
  SamplerMipFilter mip_filter = SamplerMipFilter::not_mipmapped;
  SamplerAddressMode s_address_mode = SamplerAddressMode::clamp_to_edge;
  SamplerAddressMode t_address_mode = SamplerAddressMode::clamp_to_edge;
  SamplerAddressMode r_address_mode = SamplerAddressMode::clamp_to_edge;
  uint32_t max_anisotropy = 1;
  // Matters only where one of the address modes is clamp_to_border_colour.
  SamplerBorderColour border_colour = SamplerBorderColour::transparent_black;
  // Limits on the computed mip level: with a minimum of 2, a computed level of 0.5 is raised to 2.
  // The default maximum sets no upper limit.
  float lod_min_clamp = 0;
  float lod_max_clamp = std::numeric_limits<float>::max();
};

class SamplerState : public Object {};

// One operation runs per sample: the first when the stencil test fails, the second when only the
// depth test fails, the third when both pass. read_mask is applied to both the reference and the
// stored value before they are compared. write_mask picks the bits that may change: with 0x0F,
// replacing 0xA5 by 0x3C stores 0xAC.
struct StencilDescriptor {
  StencilOperation stencil_failure_operation = StencilOperation::keep;
  StencilOperation depth_failure_operation = StencilOperation::keep;
  StencilOperation depth_stencil_pass_operation = StencilOperation::keep;
  CompareFunction stencil_compare_function = CompareFunction::always;
  uint8_t read_mask = 0xFF;
  uint8_t write_mask = 0xFF;
};

struct DepthStencilDescriptor {
  CompareFunction depth_compare_function = CompareFunction::always;
  bool depth_write_enabled = false;
  // No descriptor: the stencil test passes and the stencil stays as it is.
  std::optional<StencilDescriptor> front_face_stencil;
  std::optional<StencilDescriptor> back_face_stencil;
};

class DepthStencilState : public Object {};

constexpr uint32_t kMaxVertexAttributes = 31;
constexpr uint32_t kMaxBufferBindings = 31;

struct VertexAttributeDescriptor {
  VertexFormat format = VertexFormat::invalid;
  uint64_t offset = 0;
  // Selects the entry of VertexDescriptor::layouts that holds the stride, so it must stay below
  // kMaxBufferBindings.
  uint32_t buffer_index = 0;
};

struct VertexBufferLayoutDescriptor {
  uint64_t stride = 0;
  VertexStepFunction step_function = VertexStepFunction::per_vertex;
  uint64_t step_rate = 1;
};

// An attribute's position in the array is its attribute index. With stride 24 and offset 12,
// vertex 2 is read at byte 2 x 24 + 12 = 60.
struct VertexDescriptor {
  std::array<VertexAttributeDescriptor, kMaxVertexAttributes> attributes;
  std::array<VertexBufferLayoutDescriptor, kMaxBufferBindings> layouts;
};

// Blending combines source x source factor with destination x destination factor, so the default
// factors one and zero with add leave the source unchanged.
struct ColourAttachmentDescriptor {
  PixelFormat pixel_format = PixelFormat::invalid;
  ColourWriteMask write_mask = ColourWriteMask::all;
  bool blending_enabled = false;
  BlendFactor source_rgb_blend_factor = BlendFactor::one;
  BlendFactor destination_rgb_blend_factor = BlendFactor::zero;
  BlendOperation rgb_blend_operation = BlendOperation::add;
  BlendFactor source_alpha_blend_factor = BlendFactor::one;
  BlendFactor destination_alpha_blend_factor = BlendFactor::zero;
  BlendOperation alpha_blend_operation = BlendOperation::add;
};

struct RenderPipelineDescriptor {
  Ref<Function> vertex_function;
  Ref<Function> fragment_function;
  VertexDescriptor vertex_descriptor;
  // Colour attachment 0, the one colour target a pass has.
  ColourAttachmentDescriptor colour_attachment;
  // invalid stands for no such attachment.
  PixelFormat depth_attachment_pixel_format = PixelFormat::invalid;
  PixelFormat stencil_attachment_pixel_format = PixelFormat::invalid;
};

class RenderPipelineState : public Object {};

}  // namespace vl::gfx::gpu
