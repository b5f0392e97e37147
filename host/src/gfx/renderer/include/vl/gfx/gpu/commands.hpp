// Command queues and command buffers, and the render and blit encoders that record
// into them. A command buffer keeps every object it records alive until it completes.
#pragma once

#include "vl/gfx/gpu/ref.hpp"
#include "vl/gfx/gpu/resources.hpp"
#include "vl/gfx/gpu/states.hpp"
#include "vl/gfx/gpu/types.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vl::gfx::gpu {

class Drawable;

struct RenderPassColourAttachment {
  Ref<Texture> texture;
  uint64_t level = 0;
  uint64_t slice = 0;
  LoadAction load_action = LoadAction::dont_care;
  StoreAction store_action = StoreAction::store;
  ClearColour clear_colour;
};

struct RenderPassDepthAttachment {
  Ref<Texture> texture;
  LoadAction load_action = LoadAction::dont_care;
  StoreAction store_action = StoreAction::store;
  double clear_depth = 1;
};

struct RenderPassStencilAttachment {
  Ref<Texture> texture;
  LoadAction load_action = LoadAction::dont_care;
  StoreAction store_action = StoreAction::store;
  uint32_t clear_stencil = 0;
};

struct RenderPassDescriptor {
  // Colour attachment 0, the one colour target a pass has.
  RenderPassColourAttachment colour_attachment;
  RenderPassDepthAttachment depth_attachment;
  RenderPassStencilAttachment stencil_attachment;
  // The size of a pass without attachments to take it from (0: from the attachments).
  uint64_t render_target_width = 0;
  uint64_t render_target_height = 0;
};

class CommandEncoder : public Object {
 public:
  // Ends the recording; the command buffer may then begin another encoder.
  virtual void end_encoding() = 0;
};

// Records one render pass. Inline bytes are copied when they are set.
class RenderCommandEncoder : public CommandEncoder {
 public:
  virtual void set_render_pipeline_state(RenderPipelineState& state) = 0;
  virtual void set_vertex_buffer(Buffer* buffer, uint64_t offset, uint32_t index) = 0;
  virtual void set_vertex_buffer_offset(uint64_t offset, uint32_t index) = 0;
  virtual void set_vertex_bytes(const void* bytes, uint64_t length, uint32_t index) = 0;
  virtual void set_fragment_buffer(Buffer* buffer, uint64_t offset, uint32_t index) = 0;
  virtual void set_fragment_bytes(const void* bytes, uint64_t length, uint32_t index) = 0;
  virtual void set_fragment_texture(Texture* texture, uint32_t index) = 0;
  virtual void set_fragment_sampler_state(SamplerState* sampler, uint32_t index) = 0;
  virtual void set_depth_stencil_state(DepthStencilState* state) = 0;
  virtual void set_stencil_reference_value(uint32_t value) = 0;
  virtual void set_blend_colour(float red, float green, float blue, float alpha) = 0;
  virtual void set_viewport(const Viewport& viewport) = 0;
  virtual void set_scissor_rect(const ScissorRect& rect) = 0;
  virtual void set_front_facing_winding(Winding winding) = 0;
  virtual void set_cull_mode(CullMode mode) = 0;
  virtual void set_triangle_fill_mode(TriangleFillMode mode) = 0;
  virtual void set_depth_bias(float depth_bias, float slope_scale, float clamp) = 0;
  virtual void draw_primitives(PrimitiveType type, uint64_t vertex_start, uint64_t vertex_count) = 0;
  virtual void draw_indexed_primitives(PrimitiveType type, uint64_t index_count, IndexType index_type,
                                       Buffer& index_buffer, uint64_t index_buffer_offset,
                                       uint64_t instance_count, int64_t base_vertex,
                                       uint64_t base_instance) = 0;
};

class BlitCommandEncoder : public CommandEncoder {
 public:
  // Rows of the source are bytes_per_row apart (rows of 4 x 4 blocks for BC formats).
  virtual void copy_from_buffer(Buffer& source, uint64_t source_offset, uint64_t source_bytes_per_row,
                                uint64_t source_bytes_per_image, Size source_size, Texture& destination,
                                uint64_t destination_slice, uint64_t destination_level,
                                Origin destination_origin) = 0;
  virtual void copy_from_texture(Texture& source, uint64_t source_slice, uint64_t source_level,
                                 Origin source_origin, Size source_size, Buffer& destination,
                                 uint64_t destination_offset, uint64_t destination_bytes_per_row,
                                 uint64_t destination_bytes_per_image) = 0;
  // Rebuilds every level below the first from the one above it.
  virtual void generate_mipmaps(Texture& texture) = 0;
};

enum class CommandBufferStatus : uint8_t { not_enqueued, committed, completed, error };

class CommandBuffer : public Object {
 public:
  using Handler = std::function<void(CommandBuffer&)>;

  // Null while another encoder of this buffer is still open.
  virtual Ref<RenderCommandEncoder> render_command_encoder(const RenderPassDescriptor& pass) = 0;
  virtual Ref<BlitCommandEncoder> blit_command_encoder() = 0;
  // Shows the drawable once the work recorded before this call is done.
  virtual void present_drawable(Drawable& drawable) = 0;
  // Handlers run after the buffer's work, in the order they were added; add them before
  // commit.
  virtual void add_completed_handler(Handler handler) = 0;
  virtual void commit() = 0;
  // Returns once the buffer has completed and its handlers have run.
  virtual void wait_until_completed() = 0;
  virtual CommandBufferStatus status() const = 0;
  // Why the buffer failed (status error); empty otherwise.
  virtual std::string error() const = 0;
};

class CommandQueue : public Object {
 public:
  virtual Ref<CommandBuffer> command_buffer() = 0;
};

}  // namespace vl::gfx::gpu
