// The render and blit encoders: they check each call's arguments and record it into the
// open pass of their command buffer.
#pragma once

#include "command_buffer.hpp"
#include "vl/gfx/gpu/commands.hpp"

namespace vl::gfx::soft {

// What both encoders share: recording into their buffer until end_encoding.
template <class Interface>
class SoftEncoder : public Interface {
 public:
  // The encoder holds a Ref to its command buffer, so the buffer outlives it and can still be told
  // of the end from the destructor.
  explicit SoftEncoder(gpu::Ref<SoftCommandBuffer> buffer) : buffer_(std::move(buffer)) {}
  // Closes the pass if end_encoding was never called, so that the buffer hears of the end either
  // way. The release counts as misuse only while the buffer is not yet committed.
  ~SoftEncoder() override {
    if (ended_) return;
    if (!buffer_->committed()) buffer_->misuse("an encoder was released before end_encoding");
    // The derived encoder is already destroyed at this point, so encoder_ended must not call the
    // interface's recording methods on the object it is given.
    buffer_->encoder_ended(*this);
  }
  void end_encoding() override {
    // A second call does nothing and is not misuse, unlike recording after the end.
    if (ended_) return;
    // Set before the buffer is told, so that neither a repeated call nor the destructor reports
    // the end again.
    ended_ = true;
    buffer_->encoder_ended(*this);
  }

 protected:
  // False (and the buffer fails) once the encoder has ended.
  bool recording() {
    // Call this before touching any list of the buffer: the false result comes with the misuse
    // already reported, so callers just return.
    if (!ended_) return true;
    buffer_->misuse("an encoder was used after end_encoding");
    return false;
  }
  // Does not look at ended_, so misuse can be reported through it at any time; commands need
  // recording() first.
  SoftCommandBuffer& buffer() { return *buffer_; }

 private:
  gpu::Ref<SoftCommandBuffer> buffer_;
  // Goes from false to true once and never back: an encoder cannot be reopened.
  bool ended_ = false;
};

// Holds no render state of its own: each setter becomes a command, so the effect of a call depends
// on its place in the list. The public vertex and fragment setters for buffers and bytes lead to
// the same private helpers, which take the stage as an argument.
class SoftRenderEncoder final : public SoftEncoder<gpu::RenderCommandEncoder> {
 public:
  using SoftEncoder::SoftEncoder;

  void set_render_pipeline_state(gpu::RenderPipelineState& state) override;
  void set_vertex_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) override;
  void set_vertex_buffer_offset(uint64_t offset, uint32_t index) override;
  void set_vertex_bytes(const void* bytes, uint64_t length, uint32_t index) override;
  void set_fragment_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) override;
  void set_fragment_bytes(const void* bytes, uint64_t length, uint32_t index) override;
  void set_fragment_texture(gpu::Texture* texture, uint32_t index) override;
  void set_fragment_sampler_state(gpu::SamplerState* sampler, uint32_t index) override;
  void set_depth_stencil_state(gpu::DepthStencilState* state) override;
  void set_stencil_reference_value(uint32_t value) override;
  void set_blend_colour(float red, float green, float blue, float alpha) override;
  void set_viewport(const gpu::Viewport& viewport) override;
  void set_scissor_rect(const gpu::ScissorRect& rect) override;
  void set_front_facing_winding(gpu::Winding winding) override;
  void set_cull_mode(gpu::CullMode mode) override;
  void set_triangle_fill_mode(gpu::TriangleFillMode mode) override;
  void set_depth_bias(float depth_bias, float slope_scale, float clamp) override;
  void draw_primitives(gpu::PrimitiveType type, uint64_t vertex_start, uint64_t vertex_count) override;
  void draw_indexed_primitives(gpu::PrimitiveType type, uint64_t index_count, gpu::IndexType index_type,
                               gpu::Buffer& index_buffer, uint64_t index_buffer_offset, uint64_t instance_count,
                               int64_t base_vertex, uint64_t base_instance) override;

 private:
  // Not shared through SoftEncoder, because the render and blit encoders differ in command type
  // and in the list they append to.
  void record(RenderCommand command);
  // Holds the index check for both stages, so a new stage setter should go through it rather than
  // call record directly.
  void set_buffer(Stage stage, gpu::Buffer* buffer, uint64_t offset, uint32_t index);
  void set_bytes(Stage stage, const void* bytes, uint64_t length, uint32_t index);
  void buffer_index_misuse();
};

// Each call becomes one self-contained command with its source, destination and extent; no state
// is carried from one blit call to the next.
class SoftBlitEncoder final : public SoftEncoder<gpu::BlitCommandEncoder> {
 public:
  using SoftEncoder::SoftEncoder;

  void copy_from_buffer(gpu::Buffer& source, uint64_t source_offset, uint64_t source_bytes_per_row,
                        uint64_t source_bytes_per_image, gpu::Size source_size, gpu::Texture& destination,
                        uint64_t destination_slice, uint64_t destination_level,
                        gpu::Origin destination_origin) override;
  void copy_from_texture(gpu::Texture& source, uint64_t source_slice, uint64_t source_level,
                         gpu::Origin source_origin, gpu::Size source_size, gpu::Buffer& destination,
                         uint64_t destination_offset, uint64_t destination_bytes_per_row,
                         uint64_t destination_bytes_per_image) override;
  void generate_mipmaps(gpu::Texture& texture) override;

 private:
  // Every public method ends here, which makes it the one place where use after end_encoding is
  // caught.
  void record(BlitCommand command);
};

}  // namespace vl::gfx::soft
