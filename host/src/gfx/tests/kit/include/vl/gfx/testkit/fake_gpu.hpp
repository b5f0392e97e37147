// A GPU double for tests of the renderer: a device whose objects live in host memory and
// whose command buffers only record. A committed command buffer completes when the test
// releases it (or at once, while auto-completion is on), running its handlers on the
// releasing thread. The double holds no reference to what a command buffer records, so
// whatever outlives a call is kept alive by the renderer itself; it counts what it makes
// and what is still alive, and keeps each pass, draw and blit as plain values.
#pragma once

#include "vl/gfx/gpu/device.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vl::gfx::testkit {

class FakeGpu final : public gpu::Device {
 public:
  struct Pass {
    const gpu::Texture* colour;  // identity only; null without a colour attachment
    const gpu::Texture* depth;
    uint64_t width, height;      // render_target_width and height
  };
  struct Stream {
    const gpu::Buffer* buffer = nullptr;
    uint64_t length = 0;  // of the buffer
    uint64_t offset = 0;
  };
  struct Draw {
    size_t pass;  // index into passes
    gpu::PrimitiveType type;
    bool indexed;
    uint64_t vertex_start, vertex_count;         // unindexed
    gpu::IndexType index_type;                   // indexed
    std::vector<uint32_t> indices;               // read at the call, widened
    int64_t base_vertex;
    std::array<Stream, 8> streams;               // vertex buffer indices 0-7 at the call
    gpu::CullMode cull;
    gpu::Winding winding;
    gpu::ScissorRect scissor;
    const gpu::RenderPipelineState* pipeline;
  };
  struct Blit {
    const gpu::Buffer* buffer;
    uint64_t offset, bytes_per_row;
    const gpu::Texture* texture;
    uint64_t slice, level;
  };
  struct Counts {
    uint64_t buffers = 0, textures = 0, libraries = 0, pipelines = 0, samplers = 0, depth_states = 0,
             command_buffers = 0;
  };

  const std::string& name() const override { return name_; }
  gpu::Ref<gpu::CommandQueue> new_command_queue() override;
  gpu::Ref<gpu::Buffer> new_buffer(uint64_t length) override;
  gpu::Ref<gpu::Texture> new_texture(const gpu::TextureDescriptor& descriptor) override;
  gpu::Ref<gpu::SamplerState> new_sampler_state(const gpu::SamplerDescriptor& descriptor) override;
  gpu::Ref<gpu::DepthStencilState> new_depth_stencil_state(const gpu::DepthStencilDescriptor& descriptor) override;
  // Every source compiles, unless a compile error is set.
  Result<gpu::Ref<gpu::Library>> new_library(std::string_view source, const gpu::CompileOptions& options) override;
  Result<gpu::Ref<gpu::RenderPipelineState>> new_render_pipeline_state(
      const gpu::RenderPipelineDescriptor& descriptor) override;

  // From now on new_library fails with this error (empty: succeeds again).
  void set_compile_error(std::string error) { compile_error_ = std::move(error); }
  // While set, new_buffer refuses buffers longer than this.
  void set_buffer_limit(uint64_t length) { buffer_limit_ = length; }

  // Committed command buffers not yet completed.
  size_t pending() const;
  // Completes the oldest pending command buffer, failed with the error when one is given;
  // false when none is pending.
  bool release_oldest(const std::string& error = {});
  // While on, every pending and later committed command buffer completes at once.
  void set_auto_complete(bool on);

  // What was made, and what is still alive.
  Counts made;
  uint64_t live_buffers() const { return live_buffers_; }
  uint64_t live_textures() const { return live_textures_; }
  std::vector<uint64_t> buffer_lengths;  // of every new_buffer
  std::vector<gpu::RenderPipelineDescriptor> pipeline_descriptors;
  std::vector<gpu::SamplerDescriptor> sampler_descriptors;
  std::vector<gpu::DepthStencilDescriptor> depth_stencil_descriptors;
  std::vector<gpu::CompileOptions> compile_options;

  // What command buffers recorded, in recording order.
  std::vector<Pass> passes;
  std::vector<Draw> draws;
  std::vector<Blit> blits;
  uint64_t replaced_regions = 0;  // replace_region calls on any texture

 private:
  friend class FakeCommandBuffer;
  friend class FakeBuffer;
  friend class FakeTexture;

  void committed(gpu::Ref<gpu::CommandBuffer> buffer);

  std::string name_ = "fake GPU";
  std::string compile_error_;
  uint64_t buffer_limit_ = UINT64_MAX;
  std::atomic<uint64_t> live_buffers_{0}, live_textures_{0};
  mutable std::mutex mutex_;
  std::deque<gpu::Ref<gpu::CommandBuffer>> pending_;
  bool auto_complete_ = false;
};

}  // namespace vl::gfx::testkit
