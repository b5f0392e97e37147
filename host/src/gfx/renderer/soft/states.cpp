/*
 * Checks a render pipeline descriptor and links its two functions into a state the renderer can
 * run without further lookups. create() tests the functions and formats first, then walks the
 * vertex entry's inputs and outputs, then pairs the fragment's inputs with vertex outputs by name.
 * The pairs gather in varyings_, and layout_of() turns them into copy and interpolation lists as
 * the last step. The first mismatch returns an error and the half-built state is dropped.
 */
#include "states.hpp"

#include "vertex_fetch.hpp"

#include <string_view>

namespace vl::gfx::soft {

using gpu::PixelFormat;
using gpu::Ref;

namespace {

bool is_float(uint8_t scalar) { return scalar == VL_MSL_SCALAR_FLOAT; }

std::string_view name_of(const vl_msl_member& m) { return m.name; }

StageInLayout layout_of(const std::vector<Varying>& varyings) {
  StageInLayout layout;
  for (const Varying& v : varyings) {
    // A flat member is copied whole: three ushorts become one entry of 3 * 2 = 6 bytes.
    if (v.interpolation == VL_MSL_FLAT) {
      layout.flat.push_back({v.source_offset, v.target_offset, v.components * scalar_bytes(v.scalar),
                             v.wide_target_offset, is_float(v.scalar)});
      continue;
    }
    // One entry per float: a float3 from offset 16 to offset 0 gives 16 to 0, 20 to 4 and 24 to 8.
    // The fixed step of 4 holds because create() makes every varying that is not float flat.
    for (uint32_t i = 0; i < v.components; ++i)
      layout.interpolated.push_back({v.source_offset + 4 * i, v.target_offset + 4 * i,
                                     v.wide_target_offset + VL_MSL_WIDE_COMPONENT_BYTES * i,
                                     v.interpolation == VL_MSL_PERSPECTIVE});
  }
  return layout;
}

}  // namespace

uint32_t scalar_bytes(uint8_t scalar) {
  switch (scalar) {
    case VL_MSL_SCALAR_SHORT:
    case VL_MSL_SCALAR_USHORT:
      return 2;
    case VL_MSL_SCALAR_CHAR:
    case VL_MSL_SCALAR_UCHAR:
    case VL_MSL_SCALAR_BOOL:
      return 1;
    // Kinds not named above count as 4 bytes, float among them, so a new narrower kind needs its
    // own case.
    default:
      return 4;
  }
}

Result<Ref<SoftRenderPipelineState>> SoftRenderPipelineState::create(const gpu::RenderPipelineDescriptor& d) {
  auto* vertex = static_cast<SoftFunction*>(d.vertex_function.get());
  auto* fragment = static_cast<SoftFunction*>(d.fragment_function.get());
  if (vertex == nullptr) return fail("the pipeline has no vertex function");
  if (vertex->entry().stage != VL_MSL_STAGE_VERTEX) return fail("{} is not a vertex function", vertex->name());
  if (fragment != nullptr && fragment->entry().stage != VL_MSL_STAGE_FRAGMENT)
    return fail("{} is not a fragment function", fragment->name());
  const PixelFormat colour = d.colour_attachment.pixel_format;
  if (colour != PixelFormat::invalid && colour != PixelFormat::bgra8_unorm)
    return fail("colour attachment 0 has a pixel format that cannot be rendered to");
  // Each format is checked by itself, so a pipeline may have depth without stencil, or neither.
  for (PixelFormat f : {d.depth_attachment_pixel_format, d.stencil_attachment_pixel_format})
    if (f != PixelFormat::invalid && f != PixelFormat::depth32_float_stencil8)
      return fail("the depth or stencil attachment has a pixel format that is not a depth-stencil format");

  Ref<SoftRenderPipelineState> state = gpu::make_ref<SoftRenderPipelineState>();
  state->descriptor_ = d;
  state->vertex_ = Ref<SoftFunction>(vertex);
  state->fragment_ = Ref<SoftFunction>(fragment);

  const vl_msl_entry& ve = vertex->entry();
  for (uint32_t i = 0; i < ve.input_count; ++i) {
    const vl_msl_member& m = ve.inputs[i];
    if (m.role != VL_MSL_ROLE_ATTRIBUTE) continue;
    const gpu::VertexAttributeDescriptor& a = d.vertex_descriptor.attributes[m.index];
    if (a.format == gpu::VertexFormat::invalid)
      return fail("vertex attribute {}({}) is missing from the vertex descriptor", name_of(m), m.index);
    // Equal answers mean a mismatch: an integer format for a float member gives true == true, a
    // float format for an int member false == false.
    if (vertex_format_is_integer(a.format) == is_float(m.scalar))
      return fail("vertex attribute {}({}) has a format that does not match its type", name_of(m), m.index);
    if (a.buffer_index >= gpu::kMaxBufferBindings)
      return fail("vertex attribute {}({}) reads buffer {}, beyond the last", name_of(m), m.index, a.buffer_index);
    state->attributes_.push_back({m.index, a.format, a.buffer_index, a.offset});
  }

  bool has_position = false;
  for (uint32_t i = 0; i < ve.output_count; ++i) {
    const vl_msl_member& m = ve.outputs[i];
    if (m.role != VL_MSL_ROLE_POSITION) continue;
    if (!is_float(m.scalar) || m.components != 4) return fail("the position of {} is not a float4", vertex->name());
    state->position_offset_ = m.offset;
    has_position = true;
  }
  if (!has_position) return fail("{} writes no position", vertex->name());

  // Without a fragment function the varyings and the stage_in layout stay empty.
  if (fragment == nullptr) return state;
  const vl_msl_entry& fe = fragment->entry();
  for (uint32_t i = 0; i < fe.input_count; ++i) {
    const vl_msl_member& in = fe.inputs[i];
    const uint32_t wide_offset = fe.wide_inputs != nullptr ? fe.wide_inputs[i] : 0;
    // The window position is not a varying, so it must leave the loop before the search by name,
    // which would reject it.
    if (in.role == VL_MSL_ROLE_POSITION) {
      if (!is_float(in.scalar) || in.components != 4)
        return fail("the position input of {} is not a float4", fragment->name());
      state->fragment_position_offset_ = in.offset;
      state->fragment_wide_reads_position_ = fe.wide_inputs != nullptr && wide_offset != VL_MSL_UNREAD_INPUT;
      continue;
    }
    const vl_msl_member* out = nullptr;
    for (uint32_t j = 0; j < ve.output_count && out == nullptr; ++j)
      if (ve.outputs[j].role == VL_MSL_ROLE_VARYING && name_of(ve.outputs[j]) == name_of(in)) out = &ve.outputs[j];
    if (out == nullptr) return fail("fragment input {} is not written by the vertex function", name_of(in));
    // Types must match exactly, as the values are carried over without conversion.
    if (out->scalar != in.scalar || out->components != in.components)
      return fail("fragment input {} does not match the type of the vertex output", name_of(in));
    // Integers cannot be interpolated, so they become flat whatever the function declares.
    const uint8_t interpolation = is_float(in.scalar) ? in.interpolation : uint8_t(VL_MSL_FLAT);
    state->varyings_.push_back({out->offset, in.offset, wide_offset, in.scalar, in.components, interpolation});
  }
  state->stage_in_layout_ = layout_of(state->varyings_);
  return state;
}

}  // namespace vl::gfx::soft
