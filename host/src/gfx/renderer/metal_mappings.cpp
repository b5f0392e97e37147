/*
 * Translates Direct3D 9 state numbers into the GPU interface's enums, and builds the vertex
 * descriptor that a pipeline is made with. The translators are pure functions without shared
 * state, and a number outside their range gets a fixed fallback instead of an error.
 * vertex_descriptor builds on vertex_format, taking element types, offsets and strides from the
 * pipeline key.
 */
#include "metal_mappings.hpp"

#include "vl/gfx/vertex_layout.hpp"

#include <algorithm>

namespace vl::gfx {

using gpu::BlendFactor;
using gpu::VertexFormat;

// The declaration type is the table index, so the order of the entries must not change. Type 2
// gives float3 and type 16, the last, gives half4; from 17 on the result is invalid.
gpu::VertexFormat vertex_format(uint8_t declaration_type) {
  static constexpr VertexFormat kFormats[] = {
      VertexFormat::float1,          VertexFormat::float2,
      VertexFormat::float3,          VertexFormat::float4,
      VertexFormat::uchar4_normalized_bgra, VertexFormat::uchar4,
      VertexFormat::short2,          VertexFormat::short4,
      VertexFormat::uchar4_normalized, VertexFormat::short2_normalized,
      VertexFormat::short4_normalized, VertexFormat::ushort2_normalized,
      VertexFormat::ushort4_normalized, VertexFormat::uint1010102_normalized,
      VertexFormat::int1010102_normalized, VertexFormat::half2,
      VertexFormat::half4,
  };
  return declaration_type < std::size(kFormats) ? kFormats[declaration_type] : VertexFormat::invalid;
}

// The numbers skip 12 and 13, which, like 0, end in the default and give one.
gpu::BlendFactor blend_factor(uint8_t d3dblend) {
  switch (d3dblend) {
    case 1: return BlendFactor::zero;
    case 3: return BlendFactor::source_colour;
    case 4: return BlendFactor::one_minus_source_colour;
    case 5: return BlendFactor::source_alpha;
    case 6: return BlendFactor::one_minus_source_alpha;
    case 7: return BlendFactor::destination_alpha;
    case 8: return BlendFactor::one_minus_destination_alpha;
    case 9: return BlendFactor::destination_colour;
    case 10: return BlendFactor::one_minus_destination_colour;
    case 11: return BlendFactor::source_alpha_saturated;
    case 14: return BlendFactor::blend_colour;
    case 15: return BlendFactor::one_minus_blend_colour;
    // ONE, and BOTHSRCALPHA and BOTHINVSRCALPHA, which the pipeline key has already
    // replaced by the pair they stand for.
    default: return BlendFactor::one;
  }
}

// Add covers both its own number, 1, and anything out of range.
gpu::BlendOperation blend_operation(uint8_t d3dblendop) {
  switch (d3dblendop) {
    case 2: return gpu::BlendOperation::subtract;
    case 3: return gpu::BlendOperation::reverse_subtract;
    case 4: return gpu::BlendOperation::min;
    case 5: return gpu::BlendOperation::max;
    default: return gpu::BlendOperation::add;
  }
}

// An unset or unknown value lets everything pass. The range test comes first because 0 would
// otherwise become -1.
gpu::CompareFunction compare_function(uint8_t d3dcmpfunc) {
  // D3DCMPFUNC 1-8 run in the order of the GPU's compare functions.
  if (d3dcmpfunc < 1 || d3dcmpfunc > 8) return gpu::CompareFunction::always;
  // For example 4, less-or-equal, becomes 3, counted from zero.
  return gpu::CompareFunction(d3dcmpfunc - 1);
}

// Out-of-range values leave the stencil contents alone; 1, which is keep, maps to 0.
gpu::StencilOperation stencil_operation(uint8_t d3dstencilop) {
  // D3DSTENCILOP 1-8 run in the order of the GPU's stencil operations.
  if (d3dstencilop < 1 || d3dstencilop > 8) return gpu::StencilOperation::keep;
  return gpu::StencilOperation(d3dstencilop - 1);
}

// Wrap, 1, shares the default with unknown values, so an unset mode repeats.
gpu::SamplerAddressMode address_mode(uint8_t d3dtextureaddress) {
  switch (d3dtextureaddress) {
    case 2: return gpu::SamplerAddressMode::mirror_repeat;
    case 3: return gpu::SamplerAddressMode::clamp_to_edge;
    case 4: return gpu::SamplerAddressMode::clamp_to_border_colour;
    case 5: return gpu::SamplerAddressMode::mirror_clamp_to_edge;
    default: return gpu::SamplerAddressMode::repeat;
  }
}

gpu::ColourWriteMask colour_write_mask(uint8_t d3d_mask) {
  // Both name red, green, blue and alpha by bits 0-3.
  return gpu::ColourWriteMask(d3d_mask & 15);
}

// The first loop fills the attributes and notes how far into a vertex each stream is read; the
// second gives a layout to the streams that were used. The extent matters just for streams with
// stride 0, which have no stride of their own to pass on.
gpu::VertexDescriptor vertex_descriptor(const PipelineKey& key) {
  gpu::VertexDescriptor d;
  uint32_t extent[8] = {};
  bool used[8] = {};
  const ShaderKey& shader = key.shader;
  // Stops at 16 even if the key claims more elements.
  for (uint32_t i = 0; i < shader.element_count && i < 16; ++i) {
    const VertexElement& e = shader.elements[i];
    d.attributes[i] = {vertex_format(e.type), e.offset, e.stream};
    // There are eight layouts, so a higher stream number must not index used or extent.
    if (e.stream >= 8) continue;
    used[e.stream] = true;
    // An element at offset 12 that is 4 bytes long raises the extent to 16; elements may come in
    // any order.
    extent[e.stream] = std::max(extent[e.stream], uint32_t(e.offset) + element_size(e.type));
  }
  for (uint32_t s = 0; s < 8; ++s) {
    if (!used[s]) continue;
    gpu::VertexBufferLayoutDescriptor& layout = d.layouts[s];
    if (key.strides[s] != 0) {
      layout.stride = key.strides[s];
    } else {
      // A constant step goes with a rate of 0. The stride must still cover the elements and be a
      // multiple of 4: an extent of 10 gives (10 + 3) / 4 * 4 = 12.
      layout.step_function = gpu::VertexStepFunction::constant;
      layout.step_rate = 0;
      layout.stride = (extent[s] + 3) / 4 * 4;
    }
  }
  return d;
}

}  // namespace vl::gfx
