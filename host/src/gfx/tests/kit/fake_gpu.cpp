/*
 * Implements a GPU device in host memory that does no rendering, so tests can examine what was
 * asked of it. A queue makes command buffers, and these make encoders that append to the device's
 * record vectors during the encoding call, before any commit. Committing passes a buffer to the
 * device, which completes it at once or queues it until release_oldest or set_auto_complete drains
 * the queue. Each object that records or counts holds a plain reference to the FakeGpu, so the
 * device must outlive them. The mutex covers the pending queue and the auto-completion flag, not
 * the record vectors.
 */
#include "vl/gfx/testkit/fake_gpu.hpp"

#include <cstring>
#include <memory>

namespace vl::gfx::testkit {

using gpu::Ref;

// Declared outside the unnamed namespace, like FakeTexture and FakeCommandBuffer, because FakeGpu
// befriends these three by name; a class of the same name in an unnamed namespace would be a
// different one without access to the live counters.
class FakeBuffer final : public gpu::Buffer {
 public:
  // Storage is whole 64-bit words, which keeps contents() aligned for 8-byte values, and it starts
  // zeroed. A length of 10 gives (10 + 7) / 8 = 2 words, 16 bytes, while length() still answers
  // 10.
  FakeBuffer(FakeGpu& gpu, uint64_t length)
      : gpu_(gpu), length_(length), bytes_(std::make_unique<uint64_t[]>((length + 7) / 8)) {
    // Runs after the allocation has succeeded, so a throwing allocation leaves the count
    // unchanged, just as the destructor is then not run.
    ++gpu_.live_buffers_;
  }
  ~FakeBuffer() override { --gpu_.live_buffers_; }
  void* contents() const override { return bytes_.get(); }
  uint64_t length() const override { return length_; }

 private:
  FakeGpu& gpu_;
  uint64_t length_;
  std::unique_ptr<uint64_t[]> bytes_;
};

// Keeps a copy of the descriptor and no pixels; the getters answer from that copy.
class FakeTexture final : public gpu::Texture {
 public:
  FakeTexture(FakeGpu& gpu, const gpu::TextureDescriptor& d) : gpu_(gpu), d_(d) { ++gpu_.live_textures_; }
  ~FakeTexture() override { --gpu_.live_textures_; }
  gpu::TextureType texture_type() const override { return d_.texture_type; }
  gpu::PixelFormat pixel_format() const override { return d_.pixel_format; }
  uint64_t width() const override { return d_.width; }
  uint64_t height() const override { return d_.height; }
  uint64_t mipmap_level_count() const override { return d_.mipmap_level_count; }
  gpu::StorageMode storage_mode() const override { return d_.storage_mode; }
  gpu::TextureUsage usage() const override { return d_.usage; }
  void replace_region(const gpu::Region&, uint64_t, uint64_t, const void*, uint64_t, uint64_t) override {
    ++gpu_.replaced_regions;
  }
  // A view is a texture of its own, with its own address in passes and blits. It raises the live
  // count but not made.textures, which new_texture alone increments. The ranges and swizzle are
  // dropped, so a view still reports its parent's size and mipmap count.
  Ref<gpu::Texture> new_texture_view(gpu::PixelFormat format, gpu::TextureType type, gpu::Range, gpu::Range,
                                     gpu::SwizzleChannels) override {
    gpu::TextureDescriptor view = d_;
    view.pixel_format = format;
    view.texture_type = type;
    return gpu::make_ref<FakeTexture>(gpu_, view);
  }

 private:
  FakeGpu& gpu_;
  gpu::TextureDescriptor d_;
};

namespace {

class FakeFunction final : public gpu::Function {
 public:
  // The stage comes from the name's prefix: "vs_main" is a vertex function, and any name not
  // starting with "vs" is a fragment function.
  explicit FakeFunction(std::string_view name)
      : name_(name), type_(name.starts_with("vs") ? gpu::FunctionType::vertex : gpu::FunctionType::fragment) {}
  const std::string& name() const override { return name_; }
  gpu::FunctionType function_type() const override { return type_; }

 private:
  std::string name_;
  gpu::FunctionType type_;
};

class FakeLibrary final : public gpu::Library {
 public:
  Ref<gpu::Function> new_function(std::string_view name) const override { return gpu::make_ref<FakeFunction>(name); }
};

// These states have no content; a test tells pipelines apart by address, which is what
// Draw::pipeline holds.
class FakePipeline final : public gpu::RenderPipelineState {};
class FakeSampler final : public gpu::SamplerState {};
class FakeDepthStencil final : public gpu::DepthStencilState {};

}  // namespace

class FakeCommandBuffer final : public gpu::CommandBuffer {
 public:
  explicit FakeCommandBuffer(FakeGpu& gpu) : gpu_(gpu) {}

  Ref<gpu::RenderCommandEncoder> render_command_encoder(const gpu::RenderPassDescriptor& pass) override;
  Ref<gpu::BlitCommandEncoder> blit_command_encoder() override;
  void present_drawable(gpu::Drawable&) override {}
  void add_completed_handler(Handler handler) override { handlers_.push_back(std::move(handler)); }
  void commit() override {
    // Set before the hand-over, because committed() may complete the buffer before it returns, and
    // a later store would overwrite the final status.
    status_ = gpu::CommandBufferStatus::committed;
    gpu_.committed(Ref<gpu::CommandBuffer>(this));
  }
  // Returns at once if completion has already happened. With auto-completion off, another thread
  // has to release the buffer, since this one sleeps until done_ is set.
  void wait_until_completed() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }
  gpu::CommandBufferStatus status() const override { return status_; }
  std::string error() const override { return error_; }

  // Handlers run first, without the lock, and already see the final status and error. Only then is
  // done_ set, so a waiter wakes after every handler has returned and its captures are gone. A
  // handler that waits on its own buffer would therefore block forever.
  void complete(const std::string& error) {
    error_ = error;
    status_ = error.empty() ? gpu::CommandBufferStatus::completed : gpu::CommandBufferStatus::error;
    for (Handler& handler : handlers_) handler(*this);
    handlers_.clear();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

 private:
  FakeGpu& gpu_;
  std::vector<Handler> handlers_;
  std::atomic<gpu::CommandBufferStatus> status_{gpu::CommandBufferStatus::not_enqueued};
  std::string error_;  // written before status_
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

namespace {

// Tracks the current bindings and state, which each draw copies into its record; setters with
// empty bodies cover state that Draw does not keep.
class FakeRenderEncoder final : public gpu::RenderCommandEncoder {
 public:
  FakeRenderEncoder(FakeGpu& gpu, size_t pass) : gpu_(gpu), pass_(pass) {}

  void end_encoding() override {}
  void set_render_pipeline_state(gpu::RenderPipelineState& state) override { pipeline_ = &state; }
  void set_vertex_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index) override {
    // The length is taken at binding, so a record can be checked without touching the buffer
    // again. Indices from 8 up are ignored, and a null buffer is recorded with length 0.
    if (index < 8) streams_[index] = {buffer, buffer != nullptr ? buffer->length() : 0, offset};
  }
  void set_vertex_buffer_offset(uint64_t offset, uint32_t index) override {
    // Buffer and length stay as last bound; draws already recorded hold their own copy of the
    // streams and do not change.
    if (index < 8) streams_[index].offset = offset;
  }
  void set_vertex_bytes(const void*, uint64_t, uint32_t) override {}
  void set_fragment_buffer(gpu::Buffer*, uint64_t, uint32_t) override {}
  void set_fragment_bytes(const void*, uint64_t, uint32_t) override {}
  void set_fragment_texture(gpu::Texture*, uint32_t) override {}
  void set_fragment_sampler_state(gpu::SamplerState*, uint32_t) override {}
  void set_depth_stencil_state(gpu::DepthStencilState*) override {}
  void set_stencil_reference_value(uint32_t) override {}
  void set_blend_colour(float, float, float, float) override {}
  void set_viewport(const gpu::Viewport&) override {}
  void set_scissor_rect(const gpu::ScissorRect& rect) override { scissor_ = rect; }
  void set_front_facing_winding(gpu::Winding winding) override { winding_ = winding; }
  void set_cull_mode(gpu::CullMode mode) override { cull_ = mode; }
  void set_triangle_fill_mode(gpu::TriangleFillMode) override {}
  void set_depth_bias(float, float, float) override {}

  void draw_primitives(gpu::PrimitiveType type, uint64_t vertex_start, uint64_t vertex_count) override {
    FakeGpu::Draw d = snapshot(type);
    d.indexed = false;
    d.vertex_start = vertex_start;
    d.vertex_count = vertex_count;
    gpu_.draws.push_back(std::move(d));
  }
  void draw_indexed_primitives(gpu::PrimitiveType type, uint64_t index_count, gpu::IndexType index_type,
                               gpu::Buffer& index_buffer, uint64_t offset, uint64_t, int64_t base_vertex,
                               uint64_t) override {
    FakeGpu::Draw d = snapshot(type);
    d.indexed = true;
    d.index_type = index_type;
    d.base_vertex = base_vertex;
    // Indices are read now, so the caller may reuse the index buffer after the call. The range
    // from offset to offset + size * index_count must lie inside the buffer, as nothing here
    // checks it. base_vertex is recorded separately and not added to the indices.
    const auto* bytes = static_cast<const uint8_t*>(index_buffer.contents()) + offset;
    const size_t size = index_type == gpu::IndexType::uint32 ? 4 : 2;
    for (uint64_t i = 0; i < index_count; ++i) {
      uint32_t index = 0;  // little-endian, so the low bytes take a 16-bit index
      // Copying bytes needs no alignment of offset. With 16-bit indices, bytes 34 12 (hex) land in
      // the zeroed low half and give 0x1234.
      std::memcpy(&index, bytes + size * i, size);
      d.indices.push_back(index);
    }
    gpu_.draws.push_back(std::move(d));
  }

 private:
  FakeGpu::Draw snapshot(gpu::PrimitiveType type) const {
    // Value-initialised, so the fields belonging to the other kind of draw read as zero or empty.
    FakeGpu::Draw d{};
    d.pass = pass_;
    d.type = type;
    d.streams = streams_;
    d.cull = cull_;
    d.winding = winding_;
    d.scissor = scissor_;
    d.pipeline = pipeline_;
    return d;
  }

  FakeGpu& gpu_;
  size_t pass_;
  const gpu::RenderPipelineState* pipeline_ = nullptr;
  std::array<FakeGpu::Stream, 8> streams_{};
  gpu::CullMode cull_ = gpu::CullMode::none;
  gpu::Winding winding_ = gpu::Winding::clockwise;
  gpu::ScissorRect scissor_;
};

class FakeBlitEncoder final : public gpu::BlitCommandEncoder {
 public:
  explicit FakeBlitEncoder(FakeGpu& gpu) : gpu_(gpu) {}
  void end_encoding() override {}
  void copy_from_buffer(gpu::Buffer& source, uint64_t offset, uint64_t bytes_per_row, uint64_t, gpu::Size,
                        gpu::Texture& destination, uint64_t slice, uint64_t level, gpu::Origin) override {
    gpu_.blits.push_back({&source, offset, bytes_per_row, &destination, slice, level});
  }
  void copy_from_texture(gpu::Texture& source, uint64_t slice, uint64_t level, gpu::Origin, gpu::Size,
                         gpu::Buffer& destination, uint64_t offset, uint64_t bytes_per_row, uint64_t) override {
    // Uses the same layout as the upload above, buffer side first, so a Blit does not tell which
    // way the copy went. No bytes move in either direction.
    gpu_.blits.push_back({&destination, offset, bytes_per_row, &source, slice, level});
  }
  void generate_mipmaps(gpu::Texture&) override {}

 private:
  FakeGpu& gpu_;
};

class FakeQueue final : public gpu::CommandQueue {
 public:
  explicit FakeQueue(FakeGpu& gpu) : gpu_(gpu) {}
  Ref<gpu::CommandBuffer> command_buffer() override {
    ++gpu_.made.command_buffers;
    return gpu::make_ref<FakeCommandBuffer>(gpu_);
  }

 private:
  FakeGpu& gpu_;
};

}  // namespace

Ref<gpu::RenderCommandEncoder> FakeCommandBuffer::render_command_encoder(const gpu::RenderPassDescriptor& pass) {
  gpu_.passes.push_back({pass.colour_attachment.texture.get(), pass.depth_attachment.texture.get(),
                         pass.render_target_width, pass.render_target_height});
  // The pass was just appended, so its index is size - 1: the third pass gets 2, and its draws
  // carry that number.
  return gpu::make_ref<FakeRenderEncoder>(gpu_, gpu_.passes.size() - 1);
}

Ref<gpu::BlitCommandEncoder> FakeCommandBuffer::blit_command_encoder() {
  return gpu::make_ref<FakeBlitEncoder>(gpu_);
}

Ref<gpu::CommandQueue> FakeGpu::new_command_queue() { return gpu::make_ref<FakeQueue>(*this); }

Ref<gpu::Buffer> FakeGpu::new_buffer(uint64_t length) {
  // A refused buffer leaves made.buffers and buffer_lengths untouched; a length equal to the limit
  // is still accepted.
  if (length > buffer_limit_) return nullptr;
  ++made.buffers;
  buffer_lengths.push_back(length);
  return gpu::make_ref<FakeBuffer>(*this, length);
}

Ref<gpu::Texture> FakeGpu::new_texture(const gpu::TextureDescriptor& descriptor) {
  ++made.textures;
  return gpu::make_ref<FakeTexture>(*this, descriptor);
}

Ref<gpu::SamplerState> FakeGpu::new_sampler_state(const gpu::SamplerDescriptor& descriptor) {
  ++made.samplers;
  sampler_descriptors.push_back(descriptor);
  return gpu::make_ref<FakeSampler>();
}

Ref<gpu::DepthStencilState> FakeGpu::new_depth_stencil_state(const gpu::DepthStencilDescriptor& descriptor) {
  ++made.depth_states;
  depth_stencil_descriptors.push_back(descriptor);
  return gpu::make_ref<FakeDepthStencil>();
}

Result<Ref<gpu::Library>> FakeGpu::new_library(std::string_view, const gpu::CompileOptions& options) {
  // Counts and records the attempt before the error check, so failed compilations show up in
  // made.libraries and compile_options too.
  ++made.libraries;
  compile_options.push_back(options);
  if (!compile_error_.empty()) return Error{compile_error_};
  return Ref<gpu::Library>(gpu::make_ref<FakeLibrary>());
}

Result<Ref<gpu::RenderPipelineState>> FakeGpu::new_render_pipeline_state(
    const gpu::RenderPipelineDescriptor& descriptor) {
  ++made.pipelines;
  pipeline_descriptors.push_back(descriptor);
  return Ref<gpu::RenderPipelineState>(gpu::make_ref<FakePipeline>());
}

// The lock is released before complete() runs, because handlers may commit again or call
// pending(), and locking this non-recursive mutex twice on one thread would deadlock.
void FakeGpu::committed(Ref<gpu::CommandBuffer> buffer) {
  {
    std::lock_guard lock(mutex_);
    if (!auto_complete_) {
      pending_.push_back(std::move(buffer));
      return;
    }
  }
  // The cast holds because this device's queue makes only FakeCommandBuffer objects.
  static_cast<FakeCommandBuffer&>(*buffer).complete({});
}

size_t FakeGpu::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool FakeGpu::release_oldest(const std::string& error) {
  Ref<gpu::CommandBuffer> oldest;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    // Taken out under the lock, so two threads releasing at once get different buffers; the local
    // reference keeps this one alive until complete() has finished notifying.
    oldest = std::move(pending_.front());
    pending_.pop_front();
  }
  static_cast<FakeCommandBuffer&>(*oldest).complete(error);
  return true;
}

// The flag is set before draining, so a commit racing with this call is either already queued and
// drained below or completes by itself. A buffer committed by a handler during the drain completes
// ahead of older ones still queued. Turning it off leaves the queue as it is.
void FakeGpu::set_auto_complete(bool on) {
  {
    std::lock_guard lock(mutex_);
    auto_complete_ = on;
  }
  while (on && release_oldest()) {
  }
}

}  // namespace vl::gfx::testkit
