/*
 * Translates encoder calls into command values and appends them to the lists of the command
 * buffer, in call order; nothing is drawn or copied here. Setters that take a binding index check
 * it first and report misuse instead of recording. Everything else passes through record, which
 * drops the command once the encoder has ended. Commands hold a Ref to each object they name, so
 * the caller may release its own after the call.
 */
#include "encoders.hpp"

namespace vl::gfx::soft {

using gpu::Ref;

namespace {

// Takes an interface pointer to its software class and holds a reference to it. The cast is
// unchecked, so the object must have been made by the software device; a null pointer stays null
// through it.
template <class Soft, class Interface>
Ref<Soft> share(Interface* object) {
  return Ref<Soft>(static_cast<Soft*>(object));
}

}  // namespace

void SoftRenderEncoder::record(RenderCommand command) {
  // After end_encoding, recording() reports the misuse and the command is discarded, so the list
  // never grows behind an ended pass.
  if (recording()) buffer().render_commands().push_back(std::move(command));
}

void SoftRenderEncoder::set_render_pipeline_state(gpu::RenderPipelineState& state) {
  record(command::SetPipeline{share<SoftRenderPipelineState>(&state)});
}

void SoftRenderEncoder::set_buffer(Stage stage, gpu::Buffer* buffer, uint64_t offset, uint32_t index) {
  // Indices count from 0, so VL_MSL_MAX_BUFFERS itself is already out of range. The check comes
  // before the one for an ended encoder, so a bad index is what gets reported when both apply.
  if (index >= VL_MSL_MAX_BUFFERS) return buffer_index_misuse();
  record(command::SetBuffer{stage, index, share<SoftBuffer>(buffer), offset});
}

void SoftRenderEncoder::set_bytes(Stage stage, const void* bytes, uint64_t length, uint32_t index) {
  if (index >= VL_MSL_MAX_BUFFERS) return buffer_index_misuse();
  // record checks this too, but its argument is built first: without this return, the bytes would
  // be added to the buffer's store even after the encoder had ended.
  if (!recording()) return;
  // The command carries what the store returned for these bytes, and their length, rather than the
  // caller's pointer.
  record(command::SetBytes{stage, index, buffer().bytes().add(bytes, length), length});
}

// Shared by the setters for buffers, bytes and offsets, so that all report the same message.
void SoftRenderEncoder::buffer_index_misuse() { buffer().misuse("a buffer index beyond the last was set"); }

void SoftRenderEncoder::set_vertex_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) {
  set_buffer(Stage::vertex, buffer, offset, index);
}

void SoftRenderEncoder::set_vertex_buffer_offset(uint64_t offset, uint32_t index) {
  if (index >= VL_MSL_MAX_BUFFERS) return buffer_index_misuse();
  // Only the new offset is recorded. Which buffer is bound at the index is not known here, since
  // bindings exist only as earlier commands in the list.
  record(command::SetBufferOffset{Stage::vertex, index, offset});
}

void SoftRenderEncoder::set_vertex_bytes(const void* bytes, uint64_t length, uint32_t index) {
  set_bytes(Stage::vertex, bytes, length, index);
}

void SoftRenderEncoder::set_fragment_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) {
  set_buffer(Stage::fragment, buffer, offset, index);
}

void SoftRenderEncoder::set_fragment_bytes(const void* bytes, uint64_t length, uint32_t index) {
  set_bytes(Stage::fragment, bytes, length, index);
}

void SoftRenderEncoder::set_fragment_texture(gpu::Texture* texture, uint32_t index) {
  // Misuse is reported to the command buffer, as these calls have no return value through which to
  // tell the caller.
  if (index >= VL_MSL_MAX_TEXTURES) return buffer().misuse("a texture index beyond the last was set");
  record(command::SetTexture{Stage::fragment, index, share<SoftTexture>(texture)});
}

void SoftRenderEncoder::set_fragment_sampler_state(gpu::SamplerState* sampler, uint32_t index) {
  if (index >= VL_MSL_MAX_SAMPLERS) return buffer().misuse("a sampler index beyond the last was set");
  record(command::SetSampler{Stage::fragment, index, share<SoftSamplerState>(sampler)});
}

void SoftRenderEncoder::set_depth_stencil_state(gpu::DepthStencilState* state) {
  // The state is shared as a pointer, so null can be recorded; a DrawState built without a
  // depth-stencil state keeps the default descriptor.
  record(command::SetDepthStencil{share<SoftDepthStencilState>(state)});
}

void SoftRenderEncoder::set_stencil_reference_value(uint32_t value) { record(command::SetStencilReference{value}); }

void SoftRenderEncoder::set_blend_colour(float red, float green, float blue, float alpha) {
  record(command::SetBlendColour{red, green, blue, alpha});
}

// The viewport is stored by value, so later changes to the caller's struct do not reach the
// command.
void SoftRenderEncoder::set_viewport(const gpu::Viewport& viewport) { record(command::SetViewport{viewport}); }

void SoftRenderEncoder::set_scissor_rect(const gpu::ScissorRect& rect) { record(command::SetScissor{rect}); }

void SoftRenderEncoder::set_front_facing_winding(gpu::Winding winding) { record(command::SetWinding{winding}); }

void SoftRenderEncoder::set_cull_mode(gpu::CullMode mode) { record(command::SetCullMode{mode}); }

void SoftRenderEncoder::set_triangle_fill_mode(gpu::TriangleFillMode mode) { record(command::SetFillMode{mode}); }

void SoftRenderEncoder::set_depth_bias(float depth_bias, float slope_scale, float clamp) {
  record(command::SetDepthBias{depth_bias, slope_scale, clamp});
}

void SoftRenderEncoder::draw_primitives(gpu::PrimitiveType type, uint64_t vertex_start, uint64_t vertex_count) {
  // The draw carries no pipeline or bindings of its own; what applies to it follows from the
  // commands recorded before it.
  record(command::Draw{type, vertex_start, vertex_count});
}

void SoftRenderEncoder::draw_indexed_primitives(gpu::PrimitiveType type, uint64_t index_count,
                                                gpu::IndexType index_type, gpu::Buffer& index_buffer,
                                                uint64_t index_buffer_offset, uint64_t instance_count,
                                                int64_t base_vertex, uint64_t base_instance) {
  // The index buffer travels with the draw instead of taking a binding index, so there is no index
  // to check. The offset and counts are recorded as given.
  record(command::DrawIndexed{type, index_count, index_type, share<SoftBuffer>(&index_buffer), index_buffer_offset,
                              instance_count, base_vertex, base_instance});
}

// The counterpart of the render encoder's record, with the same rule for ended encoders but a
// separate list.
void SoftBlitEncoder::record(BlitCommand command) {
  if (recording()) buffer().blit_commands().push_back(std::move(command));
}

void SoftBlitEncoder::copy_from_buffer(gpu::Buffer& source, uint64_t source_offset, uint64_t source_bytes_per_row,
                                       uint64_t, gpu::Size source_size, gpu::Texture& destination,
                                       uint64_t destination_slice, uint64_t destination_level,
                                       gpu::Origin destination_origin) {
  // The bytes per image are left unnamed in the signature and do not reach the command, which
  // names a single slice and level. The same holds for the copy in the other direction.
  record(command::CopyBufferToTexture{share<SoftBuffer>(&source), source_offset, source_bytes_per_row, source_size,
                                      share<SoftTexture>(&destination), destination_slice, destination_level,
                                      destination_origin});
}

void SoftBlitEncoder::copy_from_texture(gpu::Texture& source, uint64_t source_slice, uint64_t source_level,
                                        gpu::Origin source_origin, gpu::Size source_size, gpu::Buffer& destination,
                                        uint64_t destination_offset, uint64_t destination_bytes_per_row, uint64_t) {
  record(command::CopyTextureToBuffer{share<SoftTexture>(&source), source_slice, source_level,
                                      source_origin, source_size, share<SoftBuffer>(&destination),
                                      destination_offset, destination_bytes_per_row});
}

void SoftBlitEncoder::generate_mipmaps(gpu::Texture& texture) {
  // The Ref keeps the texture alive until the command is gone, even if the caller lets go of it at
  // once.
  record(command::GenerateMipmaps{share<SoftTexture>(&texture)});
}

}  // namespace vl::gfx::soft
