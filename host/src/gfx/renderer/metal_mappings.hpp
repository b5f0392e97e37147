// Direct3D 9 state values in the GPU interface's terms, and the vertex descriptor of a
// pipeline key.
#pragma once

#include "vl/gfx/gpu/states.hpp"
#include "vl/gfx/pipeline_key.hpp"

#include <cstdint>

namespace vl::gfx {

gpu::VertexFormat vertex_format(uint8_t declaration_type);
gpu::BlendFactor blend_factor(uint8_t d3dblend);
gpu::BlendOperation blend_operation(uint8_t d3dblendop);
gpu::CompareFunction compare_function(uint8_t d3dcmpfunc);
gpu::StencilOperation stencil_operation(uint8_t d3dstencilop);
gpu::SamplerAddressMode address_mode(uint8_t d3dtextureaddress);
// Direct3D's colour write bits (red 1, green 2, blue 4, alpha 8).
gpu::ColourWriteMask colour_write_mask(uint8_t d3d_mask);

// Attribute i reads element i of the key's layout from its stream. A stream whose stride
// is 0 steps never: every vertex reads its first element values.
gpu::VertexDescriptor vertex_descriptor(const PipelineKey& key);

}  // namespace vl::gfx
