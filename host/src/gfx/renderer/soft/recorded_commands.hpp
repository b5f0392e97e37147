// What a command buffer records: render passes (the pass and its commands, in order),
// blit passes and presents. Each command holds references to the objects it names, so
// the buffer keeps them alive until it completes.
#pragma once

#include "buffer.hpp"
#include "sampler.hpp"
#include "states.hpp"
#include "texture.hpp"
#include "vl/gfx/gpu/commands.hpp"
#include "vl/gfx/gpu/layer.hpp"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace vl::gfx::soft {

// Chooses between the two sets of bindings a pass keeps; Recorder's lookups take whatever is not
// vertex as fragment.
enum class Stage : uint8_t { vertex, fragment };

// Inline bytes of a command buffer, 16-byte aligned, addressed by offset.
class InlineBytes {
 public:
  // The offset returned is the one to give at(). Offsets are recorded instead of pointers because
  // a vector's storage can move when it grows.
  uint64_t add(const void* bytes, uint64_t length);
  // Counts in bytes, not chunks: offset 32 is the start of the third chunk. The pointer holds only
  // until chunks_ grows or is cleared, and the offset is not checked.
  const std::byte* at(uint64_t offset) const { return reinterpret_cast<const std::byte*>(chunks_.data()) + offset; }
  void clear() { chunks_ = {}; }

 private:
  // The element type carries the alignment, so the vector's storage starts on a 16-byte boundary
  // and so does every offset that is a multiple of 16.
  struct alignas(16) Chunk {
    std::byte bytes[16];
  };
  std::vector<Chunk> chunks_;
};

namespace command {
struct SetPipeline {
  gpu::Ref<SoftRenderPipelineState> state;
};
struct SetBuffer {
  Stage stage;
  uint32_t index;
  // Null unbinds the slot: a binding without a buffer resolves to its inline bytes, which
  // SetBuffer leaves empty.
  gpu::Ref<SoftBuffer> buffer;
  uint64_t offset;
};
// Moves the offset of the buffer already in the slot. On a slot that holds inline bytes it changes
// nothing, since their binding does not read the offset.
struct SetBufferOffset {
  Stage stage;
  uint32_t index;
  uint64_t offset;
};
// Inline bytes at `offset` of the command buffer's InlineBytes.
struct SetBytes {
  Stage stage;
  uint32_t index;
  uint64_t offset;
  uint64_t length;
};
struct SetTexture {
  Stage stage;
  uint32_t index;
  gpu::Ref<SoftTexture> texture;
};
struct SetSampler {
  Stage stage;
  uint32_t index;
  gpu::Ref<SoftSamplerState> sampler;
};
struct SetDepthStencil {
  gpu::Ref<SoftDepthStencilState> state;
};
struct SetStencilReference {
  uint32_t value;
};
struct SetBlendColour {
  float red, green, blue, alpha;
};
struct SetViewport {
  gpu::Viewport viewport;
};
struct SetScissor {
  gpu::ScissorRect rect;
};
struct SetWinding {
  gpu::Winding winding;
};
struct SetCullMode {
  gpu::CullMode mode;
};
struct SetFillMode {
  gpu::TriangleFillMode mode;
};
struct SetDepthBias {
  float bias, slope_scale, clamp;
};
// Carries no instance fields, so the DrawSource made from it keeps its defaults for them.
struct Draw {
  gpu::PrimitiveType type;
  uint64_t vertex_start, vertex_count;
};
struct DrawIndexed {
  gpu::PrimitiveType type;
  uint64_t index_count;
  gpu::IndexType index_type;
  gpu::Ref<SoftBuffer> index_buffer;
  // In bytes from the start of the buffer; one past its end gives the draw an empty index binding.
  uint64_t index_offset;
  uint64_t instance_count;
  // Signed, because it is added to each index and may lower it.
  int64_t base_vertex;
  uint64_t base_instance;
};

struct CopyBufferToTexture {
  gpu::Ref<SoftBuffer> source;
  uint64_t offset, bytes_per_row;
  gpu::Size size;
  gpu::Ref<SoftTexture> destination;
  uint64_t slice, level;
  gpu::Origin origin;
};
struct CopyTextureToBuffer {
  gpu::Ref<SoftTexture> source;
  uint64_t slice, level;
  gpu::Origin origin;
  gpu::Size size;
  gpu::Ref<SoftBuffer> destination;
  uint64_t offset, bytes_per_row;
};
struct GenerateMipmaps {
  gpu::Ref<SoftTexture> texture;
};
}  // namespace command

using RenderCommand =
    std::variant<command::SetPipeline, command::SetBuffer, command::SetBufferOffset, command::SetBytes,
                 command::SetTexture, command::SetSampler, command::SetDepthStencil,
                 command::SetStencilReference, command::SetBlendColour, command::SetViewport,
                 command::SetScissor, command::SetWinding, command::SetCullMode, command::SetFillMode,
                 command::SetDepthBias, command::Draw, command::DrawIndexed>;
using BlitCommand = std::variant<command::CopyBufferToTexture, command::CopyTextureToBuffer, command::GenerateMipmaps>;

// Order matters within commands: state set by one holds for the draws after it until another
// replaces it, and nothing carries over to the next pass.
struct RenderPass {
  gpu::RenderPassDescriptor descriptor;
  std::vector<RenderCommand> commands;
};
struct BlitPass {
  std::vector<BlitCommand> commands;
};
// The drawable is a SoftDrawable.
struct Present {
  gpu::Ref<gpu::Drawable> drawable;
};
using Pass = std::variant<RenderPass, BlitPass, Present>;

}  // namespace vl::gfx::soft
