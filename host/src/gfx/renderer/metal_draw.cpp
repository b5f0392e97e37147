// Drawing: one render pass stays open across draws to the same targets, and each draw
// sends only the encoder state that changed since the one before it.
#include "metal_renderer.hpp"
#include "vl/gfx/formats.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace vl::gfx {

namespace {

// Vertex streams take buffer indices 0 to 7, so the uniforms and constants of the vertex stage
// start at 8. Fragment buffers are numbered separately and start at 0.
constexpr uint32_t kVertexUniformsIndex = 8, kVertexConstantsIndex = 9;
constexpr uint32_t kFragmentUniformsIndex = 0, kFragmentConstantsIndex = 1;
constexpr uint64_t kVertexConstantsBytes = 4416, kPixelConstantsBytes = 3904;

bool has_texture(const GpuTexture* t) { return t != nullptr && t->texture != nullptr; }

// Fans, type 6, never get here because encode_primitives expands them first. Values without a case
// of their own are drawn as a triangle list.
gpu::PrimitiveType primitive_type(uint8_t d3dprimitivetype) {
  switch (d3dprimitivetype) {
    case 1: return gpu::PrimitiveType::point;
    case 2: return gpu::PrimitiveType::line;
    case 3: return gpu::PrimitiveType::line_strip;
    case 5: return gpu::PrimitiveType::triangle_strip;
    default: return gpu::PrimitiveType::triangle;
  }
}

// Index m of the draw's own index array, widened; m itself without one.
uint32_t index_at(const DrawCall& call, uint32_t m) {
  if (call.indices == nullptr) return m;
  if (call.index32) {
    uint32_t i;
    // The indices arrive as bytes that may not be aligned for a wider read, so they are copied out
    // rather than dereferenced.
    std::memcpy(&i, call.indices + 4 * size_t(m), 4);
    return i;
  }
  uint16_t i;
  std::memcpy(&i, call.indices + 2 * size_t(m), 2);
  return i;
}

}  // namespace

// Setting the same targets again keeps the open pass, and with it all the state recorded in bound.
// A real change only ends the pass; the new one is opened by ensure_encoder when a draw or clear
// needs it.
void MetalRenderer::set_targets(RenderTarget new_colour, GpuTexture* new_depth) {
  if (new_colour.texture == colour.texture && new_colour.slice == colour.slice &&
      new_colour.level == colour.level && new_depth == depth)
    return;
  end_encoder();
  colour = new_colour;
  depth = new_depth;
}

// Opens a pass on the current targets unless one is already open, and returns false when neither
// target has a GPU texture. A successful return means encoder can be used.
bool MetalRenderer::ensure_encoder() {
  if (encoder) return true;
  const bool has_colour = has_texture(colour.texture), has_depth = has_texture(depth);
  if (!has_colour && !has_depth) return false;
  ensure_cmd();
  gpu::RenderPassDescriptor pass;
  if (has_colour) {
    gpu::RenderPassColourAttachment& a = pass.colour_attachment;
    a.texture = gpu::Ref<gpu::Texture>(colour.texture->texture);
    a.level = colour.level;
    a.slice = colour.slice;
    // A pass can be broken off by a copy or a target change and resumed later, so contents are
    // loaded at the start and stored at the end. Clearing is done by drawing, not by a load
    // action.
    a.load_action = gpu::LoadAction::load;
    a.store_action = gpu::StoreAction::store;
    colour.texture->last_use = serial;
  }
  if (has_depth) {
    // Depth and stencil live in one combined texture, so both attachments point to it.
    for (auto* a : {&pass.depth_attachment.texture, &pass.stencil_attachment.texture})
      *a = gpu::Ref<gpu::Texture>(depth->texture);
    pass.depth_attachment.load_action = pass.stencil_attachment.load_action = gpu::LoadAction::load;
    pass.depth_attachment.store_action = pass.stencil_attachment.store_action = gpu::StoreAction::store;
    depth->last_use = serial;
    // With no colour attachment the pass takes its size from the depth texture.
    if (!has_colour) {
      pass.render_target_width = depth->info.width;
      pass.render_target_height = depth->info.height;
    }
  }
  encoder = cmd->render_command_encoder(pass);
  // A new encoder starts with Metal's defaults and none of the previous bindings, so everything
  // remembered about the old one has to go, or draws would skip state this encoder never received.
  bound_pipeline = nullptr;
  bound = BoundState{};
  return bool(encoder);
}

// Colour decides the size when present, at its selected level: level 1 of a 256x256 texture counts
// as 128x128. Depth is used only without colour, and 1x1 stands in when neither exists.
gpu::PixelSize MetalRenderer::target_size() const {
  if (has_texture(colour.texture))
    return {level_dim(colour.texture->info.width, colour.level), level_dim(colour.texture->info.height, colour.level)};
  if (has_texture(depth)) return {depth->info.width, depth->info.height};
  return {1, 1};
}

void MetalRenderer::bind_vertex_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) {
  // Staged slices can come from the same buffer at different offsets; then only the offset is
  // sent. The offset is sent even if unchanged, because bound keeps just the buffer.
  if (bound.vertex_buffers[index].get() == buffer) {
    encoder->set_vertex_buffer_offset(offset, index);
    return;
  }
  encoder->set_vertex_buffer(buffer, offset, index);
  bound.vertex_buffers[index] = gpu::Ref<gpu::Buffer>(buffer);
}

// Binds each stream that some vertex element reads, at the buffer index equal to its number.
// Returning false drops the draw, since a needed stream could not be supplied.
bool MetalRenderer::bind_streams(const DrawCall& call) {
  // Static, so the count is shared by all renderers, and only the first eight missing streams are
  // printed.
  static std::atomic<uint32_t> reported_missing{0};
  bool used[8] = {};
  const ShaderKey& key = call.key.shader;
  // Element and stream numbers are bounded here, so a key with larger values cannot index past the
  // arrays.
  for (uint32_t i = 0; i < key.element_count && i < 16; ++i)
    if (key.elements[i].stream < 8) used[key.elements[i].stream] = true;
  for (uint32_t s = 0; s < 8; ++s) {
    if (!used[s]) continue;
    const StreamData& stream = call.streams[s];
    if (stream.buffer != nullptr) {
      if (stream.buffer->buffer == nullptr) return false;
      // Stamps the buffer with the serial of the current command buffer, as is done for textures
      // and targets.
      stream.buffer->last_use = serial;
      bind_vertex_buffer(stream.buffer->buffer, stream.offset, s);
    } else if (stream.data != nullptr && stream.length != 0) {
      const StagingSlice slice = stage(stream.length, 16);
      if (slice.buffer == nullptr) return false;
      // Data in the caller's memory is copied into staging memory now, so the GPU does not read
      // the caller's pointer later.
      std::memcpy(slice.cpu, stream.data, stream.length);
      bind_vertex_buffer(slice.buffer, slice.offset, s);
    } else {
      if (reported_missing.fetch_add(1, std::memory_order_relaxed) < 8)
        std::fprintf(stderr, "[METAL] draw skipped: stream %u has no data\n", s);
      return false;
    }
  }
  return true;
}

// The uniform blocks are sent inline on each draw, without comparing. The constant blocks go
// through staging memory, and only when the key names a shader for that stage by a nonzero hash.
void MetalRenderer::bind_constants(const DrawCall& call) {
  encoder->set_vertex_bytes(&call.vertex_uniforms, sizeof call.vertex_uniforms, kVertexUniformsIndex);
  encoder->set_fragment_bytes(&call.fragment_uniforms, sizeof call.fragment_uniforms, kFragmentUniformsIndex);
  if (call.key.shader.vs_hash != 0 && call.vs_constants != nullptr) {
    const StagingSlice slice = stage(kVertexConstantsBytes, 256);
    if (slice.buffer != nullptr) {
      // The smaller of the two sizes is copied, so a larger block from the caller cannot run past
      // the slice.
      std::memcpy(slice.cpu, call.vs_constants, std::min<uint64_t>(call.vs_constants_size, kVertexConstantsBytes));
      bind_vertex_buffer(slice.buffer, slice.offset, kVertexConstantsIndex);
    }
  }
  if (call.key.shader.ps_hash != 0 && call.ps_constants != nullptr) {
    const StagingSlice slice = stage(kPixelConstantsBytes, 256);
    if (slice.buffer != nullptr) {
      std::memcpy(slice.cpu, call.ps_constants, std::min<uint64_t>(call.ps_constants_size, kPixelConstantsBytes));
      encoder->set_fragment_buffer(slice.buffer, slice.offset, kFragmentConstantsIndex);
      bound.fragment_buffer = gpu::Ref<gpu::Buffer>(slice.buffer);
    }
  }
}

bool MetalRenderer::bind_textures(const DrawCall& call) {
  const ShaderKey& key = call.key.shader;
  for (uint32_t s = 0; s < key.stage_count && s < 8; ++s) {
    // A stage with no texture kind samples nothing, so its slot may be null. Any other stage
    // without a GPU texture makes the whole draw fail.
    if (key.stages[s].texture_kind == uint8_t(TextureKind::none)) continue;
    GpuTexture* t = call.textures[s];
    if (!has_texture(t)) return false;
    // The view, when there is one, is what the shader samples. The mipmap flag for the sampler
    // still comes from the underlying texture.
    gpu::Texture* sampled = t->view != nullptr ? t->view : t->texture;
    if (bound.fragment_textures[s].get() != sampled) {
      encoder->set_fragment_texture(sampled, s);
      bound.fragment_textures[s] = gpu::Ref<gpu::Texture>(sampled);
    }
    gpu::SamplerState* state = sampler(call.samplers[s], t->texture->mipmap_level_count() > 1);
    if (bound.fragment_samplers[s].get() != state) {
      encoder->set_fragment_sampler_state(state, s);
      bound.fragment_samplers[s] = gpu::Ref<gpu::SamplerState>(state);
    }
    t->last_use = serial;
  }
  return true;
}

// Depth-stencil, stencil reference, blend colour, viewport, scissor and raster state;
// false when the scissor leaves nothing to draw.
bool MetalRenderer::set_fixed_state(const DrawCall& call) {
  gpu::DepthStencilState* ds = depth_state(call.depth_stencil);
  if (bound.depth_stencil_state.get() != ds) {
    encoder->set_depth_stencil_state(ds);
    bound.depth_stencil_state = gpu::Ref<gpu::DepthStencilState>(ds);
  }

  const uint32_t stencil_ref = call.stencil_ref & 0xFF;
  // The _set flags tell "never sent to this encoder" from "sent with this value". Without them a
  // first reference of 0 could match the initial field and be skipped.
  if (!bound.stencil_ref_set || bound.stencil_ref != stencil_ref) {
    encoder->set_stencil_reference_value(stencil_ref);
    bound.stencil_ref = stencil_ref;
    bound.stencil_ref_set = true;
  }

  const std::array<float, 4> blend = {call.blend_factor[0], call.blend_factor[1], call.blend_factor[2],
                                      call.blend_factor[3]};
  if (!bound.blend_colour_set || bound.blend_colour != blend) {
    encoder->set_blend_colour(blend[0], blend[1], blend[2], blend[3]);
    bound.blend_colour = blend;
    bound.blend_colour_set = true;
  }

  const Viewport& v = call.viewport;
  // Width and height are raised to at least 1, so a zero-sized viewport never reaches the encoder.
  const gpu::Viewport viewport{double(v.x), double(v.y), double(std::max<uint32_t>(v.width, 1)),
                               double(std::max<uint32_t>(v.height, 1)), double(v.min_z), double(v.max_z)};
  if (!bound.viewport_set || !(bound.viewport == viewport)) {
    encoder->set_viewport(viewport);
    bound.viewport = viewport;
    bound.viewport_set = true;
  }

  const gpu::PixelSize size = target_size();
  // Metal keeps the last scissor, so a draw with scissoring off sends the full target rather than
  // nothing.
  gpu::ScissorRect scissor{0, 0, size.width, size.height};
  if (call.scissor_enable) {
    const int64_t width = size.width, height = size.height;
    // Right and bottom are clamped from left and top upwards, so a reversed rectangle becomes
    // empty instead of giving a negative size. On a target 640 wide, 600 to 700 becomes 600 to
    // 640, a width of 40, while 700 to 800 becomes 640 to 640 and the draw is skipped.
    const int64_t left = std::clamp<int64_t>(call.scissor.left, 0, width);
    const int64_t top = std::clamp<int64_t>(call.scissor.top, 0, height);
    const int64_t right = std::clamp<int64_t>(call.scissor.right, left, width);
    const int64_t bottom = std::clamp<int64_t>(call.scissor.bottom, top, height);
    // Returning here leaves the scissor and raster state neither sent nor recorded, so bound still
    // matches the encoder for the next draw.
    if (right == left || bottom == top) return false;
    scissor = {uint64_t(left), uint64_t(top), uint64_t(right - left), uint64_t(bottom - top)};
  }
  if (!bound.scissor_set || !(bound.scissor == scissor)) {
    encoder->set_scissor_rect(scissor);
    bound.scissor = scissor;
    bound.scissor_set = true;
  }

  const gpu::CullMode cull = call.cull == 2   ? gpu::CullMode::front
                             : call.cull == 3 ? gpu::CullMode::back
                                              : gpu::CullMode::none;
  const gpu::TriangleFillMode fill = call.wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill;
  // The winding is the same for every draw, so it is sent once and repeated only after bound has
  // been reset. Cull values 2 and 3 drop front and back faces as judged by this clockwise rule.
  if (!bound.raster_set) encoder->set_front_facing_winding(gpu::Winding::clockwise);
  if (!bound.raster_set || bound.cull != cull) encoder->set_cull_mode(cull);
  if (!bound.raster_set || bound.fill != fill) encoder->set_triangle_fill_mode(fill);
  if (!bound.raster_set || bound.depth_bias != call.depth_bias || bound.slope_scale != call.slope_scale)
    encoder->set_depth_bias(call.depth_bias, call.slope_scale, 0);
  bound.cull = cull;
  bound.fill = fill;
  bound.depth_bias = call.depth_bias;
  bound.slope_scale = call.slope_scale;
  bound.raster_set = true;
  return true;
}

// Indices come from one of three places: a GPU index buffer first, then an array in the caller's
// memory, which is staged, and otherwise none. If staging fails, nothing is drawn.
void MetalRenderer::encode_primitives(const DrawCall& call) {
  constexpr uint8_t kTriangleFan = 6;
  if (call.primitive == kTriangleFan) {
    // Fans become indexed triangles around the first vertex.
    const uint32_t n = call.indices != nullptr ? call.index_count : call.vertex_count;
    if (n < 3) return;
    // A fan of n vertices gives n - 2 triangles of three 4-byte indices. Five vertices give
    // (0,1,2), (0,2,3) and (0,3,4): nine indices, 36 bytes. Fewer than three vertices were turned
    // away above, so the subtraction cannot wrap.
    const uint32_t triangles = n - 2;
    const StagingSlice slice = stage(12 * uint64_t(triangles), 4);
    if (slice.buffer == nullptr) return;
    auto* out = reinterpret_cast<uint32_t*>(slice.cpu);
    const uint32_t first = index_at(call, 0);
    for (uint32_t k = 0; k < triangles; ++k) {
      out[3 * k] = first;
      out[3 * k + 1] = index_at(call, k + 1);
      out[3 * k + 2] = index_at(call, k + 2);
    }
    // Without an index array the generated indices count from 0, so the first vertex is added as
    // the base. With one, the draw's own base vertex applies as usual.
    const int64_t base = call.indices != nullptr ? call.base_vertex : int64_t(call.first_vertex);
    encoder->draw_indexed_primitives(gpu::PrimitiveType::triangle, 3 * uint64_t(triangles), gpu::IndexType::uint32,
                                     *slice.buffer, slice.offset, 1, base, 0);
    return;
  }
  const gpu::PrimitiveType type = primitive_type(call.primitive);
  const gpu::IndexType index_type = call.index32 ? gpu::IndexType::uint32 : gpu::IndexType::uint16;
  if (call.index_buffer != nullptr) {
    if (call.index_buffer->buffer == nullptr) return;
    call.index_buffer->last_use = serial;
    encoder->draw_indexed_primitives(type, call.index_count, index_type, *call.index_buffer->buffer,
                                     call.index_offset, 1, call.base_vertex, 0);
  } else if (call.indices != nullptr) {
    // The product is formed in 64 bits, so a large index count does not overflow.
    const uint64_t bytes = uint64_t(call.index_count) * (call.index32 ? 4 : 2);
    const StagingSlice slice = stage(bytes, 4);
    if (slice.buffer == nullptr) return;
    std::memcpy(slice.cpu, call.indices, bytes);
    encoder->draw_indexed_primitives(type, call.index_count, index_type, *slice.buffer, slice.offset, 1,
                                     call.base_vertex, 0);
  } else {
    encoder->draw_primitives(type, call.first_vertex, call.vertex_count);
  }
}

void MetalRenderer::draw(const DrawCall& call) {
  // A target the GPU refused is left out of the pass; a pipeline that writes it would
  // fail the whole command buffer.
  if ((call.key.has_color != 0 && !has_texture(colour.texture)) ||
      (call.key.has_depth != 0 && !has_texture(depth)))
    return;
  // The encoder must be open before any state is compared: opening it resets bound and
  // bound_pipeline, which the steps below read and update.
  if (!ensure_encoder()) return;
  gpu::RenderPipelineState* pipeline = pipeline_for(call.key);
  if (pipeline == nullptr) return;
  if (bound_pipeline != pipeline) {
    encoder->set_render_pipeline_state(*pipeline);
    bound_pipeline = pipeline;
  }
  // Each step below may give up on the draw. What it has already sent stays on the encoder and in
  // bound, so the next draw can build on it.
  if (!bind_streams(call)) return;
  bind_constants(call);
  if (!bind_textures(call)) return;
  if (!set_fixed_state(call)) return;
  encode_primitives(call);
}

}  // namespace vl::gfx
