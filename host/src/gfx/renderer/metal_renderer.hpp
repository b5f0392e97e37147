// The renderer written to Metal's model over the GPU interface: textures and buffers on
// the GPU, per-draw data staged through 8 MiB chunks, three command buffers in flight,
// one render pass kept open across draws to the same targets, and caches of libraries,
// pipelines, depth-stencil and sampler states keyed by the draw's own state.
#pragma once

#include "key_hash.hpp"
#include "vl/gfx/gpu/device.hpp"
#include "vl/gfx/gpu/layer.hpp"
#include "vl/gfx/renderer.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vl::gfx {

// A piece of staging memory that the command buffer being recorded reads.
struct StagingSlice {
  gpu::Buffer* buffer = nullptr;  // null when no memory could be had
  uint64_t offset = 0;
  uint8_t* cpu = nullptr;  // the slice's bytes
};

class MetalRenderer final : public Renderer {
 public:
  // Draws on this device (Renderer::create_metal: the system default device).
  MetalRenderer(const PresentOptions& options, gpu::Ref<gpu::Device> device);
  ~MetalRenderer() override;

  void set_layer(void* layer) override;
  GpuTexture* create_texture(const TextureInfo& info) override;
  void destroy_texture(GpuTexture* texture) override;
  const TextureInfo& texture_info(const GpuTexture* texture) override;
  void upload(GpuTexture* texture, uint32_t slice, uint32_t level, const uint8_t* pixels,
              uint32_t pitch) override;
  GpuBuffer* create_buffer(uint32_t size) override;
  void destroy_buffer(GpuBuffer* buffer) override;
  void update_buffer(GpuBuffer* buffer, const uint8_t* contents, uint32_t begin, uint32_t end,
                     BufferWrite mode) override;
  BufferStats buffer_stats() override { return stats; }
  void set_targets(RenderTarget colour, GpuTexture* depth) override;
  void clear(uint32_t flags, std::span<const Rect> rects, const Viewport& viewport,
             uint32_t colour, float z, uint32_t stencil) override;
  void draw(const DrawCall& call) override;
  bool draw_light_pools(const LightPoolPass& pass) override;
  void stretch(RenderTarget source, Rect source_rect, RenderTarget destination,
               Rect destination_rect, bool linear) override;
  void generate_mipmaps(GpuTexture* texture) override;
  bool read_back(RenderTarget source, uint8_t* destination, uint32_t pitch) override;
  void present(GpuTexture* back_buffer) override;
  void present_image(const uint8_t* pixels, uint32_t width, uint32_t height,
                     uint32_t pitch) override;
  uint64_t frame() const override { return frame_count; }
  uint64_t image_frame() const override { return image_count; }

 private:
  struct Recycled {
    gpu::Ref<gpu::Buffer> buffer;
    uint64_t serial = 0;  // the last command buffer that used it
  };

  // What is bound on the open render encoder, so that unchanged state is not sent again.
  struct BoundState {
    std::array<gpu::Ref<gpu::Buffer>, gpu::kMaxBufferBindings> vertex_buffers;
    gpu::Ref<gpu::Buffer> fragment_buffer;
    std::array<gpu::Ref<gpu::Texture>, 8> fragment_textures;
    std::array<gpu::Ref<gpu::SamplerState>, 8> fragment_samplers;
    gpu::Ref<gpu::DepthStencilState> depth_stencil_state;
    uint32_t stencil_ref = 0;
    bool stencil_ref_set = false;
    std::array<float, 4> blend_colour{};
    bool blend_colour_set = false;
    gpu::Viewport viewport;
    bool viewport_set = false;
    gpu::ScissorRect scissor;
    bool scissor_set = false;
    gpu::CullMode cull = gpu::CullMode::none;
    gpu::TriangleFillMode fill = gpu::TriangleFillMode::fill;
    float depth_bias = 0, slope_scale = 0;
    bool raster_set = false;
  };

  template <class Key, class Value>
  using Cache = std::unordered_map<Key, Value, KeyHash, KeyEqual>;

  // Frames: the command buffer being recorded and the staging memory it reads.
  void ensure_cmd();
  void submit();
  void retire(gpu::Ref<gpu::Object> object, uint64_t use);
  StagingSlice stage(uint64_t length, uint64_t alignment);
  void end_encoder();
  void completed_handler(gpu::CommandBuffer& buffer, uint64_t buffer_serial);
  // Buffers that renames replaced and the GPU no longer reads go back to the pool.
  void recycle();
  // A shared buffer of this length from the pool, or a new one; null when none can be had.
  gpu::Ref<gpu::Buffer> pooled_buffer(uint64_t length);

  // Drawing.
  bool ensure_encoder();
  gpu::RenderPipelineState* pipeline_for(const PipelineKey& key);
  gpu::Library* library_for(const ShaderKey& key);
  gpu::DepthStencilState* depth_state(const DepthStencilDesc& desc);
  gpu::SamplerState* sampler(SamplerDesc desc, bool has_mips);
  bool bind_streams(const DrawCall& call);
  void bind_vertex_buffer(gpu::Buffer* buffer, uint64_t offset, uint32_t index);
  void bind_constants(const DrawCall& call);
  bool bind_textures(const DrawCall& call);
  bool set_fixed_state(const DrawCall& call);
  void encode_primitives(const DrawCall& call);
  gpu::PixelSize target_size() const;

  // Clears, copies and presentation, drawn with the utility shaders.
  // The clear pipeline for bit 0 a colour target, bit 1 a depth target, bit 2 the colour
  // cleared; null when it failed.
  gpu::RenderPipelineState* clear_pipeline(uint32_t key);
  gpu::RenderPipelineState* quad_pipeline();
  gpu::RenderPipelineState* light_pool_pipeline();
  gpu::SamplerState* blit_sampler(bool linear);
  // The QuadU of the quad blit: the destination in device coordinates (left, top, right,
  // bottom) and the source in texture coordinates.
  struct QuadUniforms {
    float dst[4];
    float src[4];
  };
  void draw_quad(gpu::RenderCommandEncoder& pass, gpu::Texture& source, const QuadUniforms& u, bool linear);
  void show(GpuTexture* texture);
  // Captures the texture when `number` is a frame chosen for capture, as prefix_NNNNN.png.
  void capture_if_chosen(GpuTexture* texture, uint64_t number, const char* prefix);
  void capture(GpuTexture* texture, const std::filesystem::path& path);

  PresentOptions options;
  gpu::Ref<gpu::Device> device;
  gpu::Ref<gpu::CommandQueue> queue;
  gpu::Ref<gpu::Library> utility;
  gpu::Ref<gpu::Layer> layer;
  std::counting_semaphore<3> frames_in_flight{3};
  gpu::Ref<gpu::CommandBuffer> cmd;
  gpu::Ref<gpu::CommandBuffer> last_cmd;
  // Shared with the capture handlers, which may still run after the destructor stops waiting.
  std::shared_ptr<std::atomic<int32_t>> pending_captures = std::make_shared<std::atomic<int32_t>>(0);
  std::unordered_map<uint32_t, gpu::Ref<gpu::RenderPipelineState>> clear_pipelines;
  gpu::Ref<gpu::RenderPipelineState> quad;
  gpu::Ref<gpu::RenderPipelineState> light_pool;
  GpuTexture* movie = nullptr;  // the last movie image shown
  gpu::Ref<gpu::RenderCommandEncoder> encoder;
  gpu::RenderPipelineState* bound_pipeline = nullptr;  // held by the pipeline cache
  BoundState bound;
  RenderTarget colour;
  GpuTexture* depth = nullptr;
  uint64_t serial = 0;
  uint64_t last_serial = 0;
  std::atomic<uint64_t> completed{0};
  uint64_t frame_count = 0;
  uint64_t image_count = 0;
  gpu::Ref<gpu::Buffer> chunk;
  uint64_t chunk_used = 0;
  std::vector<gpu::Ref<gpu::Buffer>> cmd_chunks;
  std::vector<gpu::Ref<gpu::Object>> cmd_retired;
  BufferStats stats;
  std::unordered_set<const GpuBuffer*> counted_buffers;  // the live buffers in stats
  std::vector<Recycled> recycled;
  std::unordered_map<uint64_t, std::vector<gpu::Ref<gpu::Buffer>>> pool;
  uint64_t pool_bytes = 0;
  std::mutex mutex;
  std::vector<gpu::Ref<gpu::Buffer>> free_chunks;
  std::unordered_map<uint64_t, std::vector<gpu::Ref<gpu::Buffer>>> inflight_chunks;
  std::unordered_map<uint64_t, std::vector<gpu::Ref<gpu::Object>>> inflight_retired;
  Cache<ShaderKey, gpu::Ref<gpu::Library>> libraries;
  Cache<PipelineKey, gpu::Ref<gpu::RenderPipelineState>> pipelines;
  PipelineKey last_key{};
  gpu::RenderPipelineState* last_pipeline = nullptr;
  bool last_valid = false;
  Cache<DepthStencilDesc, gpu::Ref<gpu::DepthStencilState>> depth_states;
  Cache<SamplerDesc, gpu::Ref<gpu::SamplerState>> sampler_states;
};

}  // namespace vl::gfx
