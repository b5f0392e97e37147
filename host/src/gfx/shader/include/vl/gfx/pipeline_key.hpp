// The two keys of a draw: the ShaderKey decides the text of the generated shader pair,
// the PipelineKey adds what a render pipeline bakes in. The renderer hashes and compares
// them as raw 8-byte words, so every byte is defined: whatever no rule sets is zero.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <cstdint>
#include <type_traits>

namespace vl::gfx {

namespace sm {
struct Program;
}

enum class TextureKind : uint8_t { none = 0, texture_2d = 1, cube = 2 };

// One texture stage, or one sampler of a pixel program (then only the texture members,
// texcoord_index to texture_kind, are filled).
struct StageKey {
  uint8_t color_op;  // D3DTEXTUREOP
  uint8_t color_arg0, color_arg1, color_arg2;  // D3DTA; 0 where the op does not use it
  uint8_t alpha_op;
  uint8_t alpha_arg0, alpha_arg1, alpha_arg2;
  uint8_t result_temp;          // the stage writes the temporary register
  uint8_t texcoord_index;       // 0-7
  uint8_t texcoord_gen;         // 0 pass-through, 1 normal, 2 position, 3 reflection (camera space)
  uint8_t texcoord_components;  // 1-4; 0 when the layout has no such set
  uint8_t transform_count;      // texture-matrix count: 0 none, 1-3, 4 any other
  uint8_t projected;
  uint8_t texture_kind;         // TextureKind of the sampled texture; 0 samples nothing
  uint8_t zero;
};

struct ShaderKey {
  uint64_t vs_hash;  // 0: fixed-function vertex stage
  uint64_t ps_hash;  // 0: fixed-function texture stages
  VertexElement elements[16];
  uint8_t element_count;
  uint8_t pretransformed;  // 0 when a vertex program is bound
  uint8_t lighting;
  uint8_t color_vertex;
  uint8_t normalize_normals;
  uint8_t local_viewer;
  uint8_t specular_enable;
  // Material sources: 0 material, 1 vertex COLOR0, 2 vertex COLOR1.
  uint8_t diffuse_source, ambient_source, specular_source, emissive_source;
  uint8_t fog_kind;  // 0 none; 1 from a distance by fog_mode; 2 factor from the vertex stage
  uint8_t fog_mode;  // D3DFOGMODE of kind 1
  uint8_t range_fog;
  uint8_t alpha_func;  // D3DCMPFUNC; 0 no alpha test
  uint8_t stage_count;
  uint8_t light_types[8];  // D3DLIGHTTYPE per light slot; 0 empty
  StageKey stages[8];      // stages at or past stage_count are zero
  uint8_t texcoord_mask;   // texture-coordinate sets passed on when a program is bound
  uint8_t zero[7];
};

struct PipelineKey {
  ShaderKey shader;
  uint16_t strides[8];  // byte stride of vertex streams 0-7
  uint8_t blend_enable;
  uint8_t src_blend, dst_blend, blend_op;  // D3DBLEND, D3DBLENDOP
  uint8_t src_blend_alpha, dst_blend_alpha, blend_op_alpha;
  uint8_t color_write_mask;
  uint8_t has_depth;
  uint8_t has_color;
  uint8_t zero[6];
};

static_assert(sizeof(StageKey) == 16 && sizeof(ShaderKey) == 304 && sizeof(PipelineKey) == 336);
static_assert(std::has_unique_object_representations_v<PipelineKey>, "keys have no padding");

// Both keys of a draw from the device state, the vertex layout, the stream strides, the
// kinds of the textures bound to stages 0-7, the targets present and the bound programs
// (null for the fixed-function stages). Allocates nothing.
PipelineKey build_pipeline_key(const FixedFunctionState& state, const VertexLayout& layout,
                               const uint16_t (&strides)[8], const TextureKind (&textures)[8],
                               bool has_color, bool has_depth, const sm::Program* vertex,
                               const sm::Program* pixel);

}  // namespace vl::gfx
