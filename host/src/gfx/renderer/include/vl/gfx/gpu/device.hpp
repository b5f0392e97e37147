// The GPU device, which makes every other object. A process has one default device:
// every caller gets the same one, so resources stay valid across renderers.
#pragma once

#include "vl/gfx/gpu/commands.hpp"
#include "vl/gfx/gpu/library.hpp"
#include "vl/gfx/gpu/ref.hpp"
#include "vl/gfx/gpu/resources.hpp"
#include "vl/gfx/gpu/states.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::gfx::gpu {

class Device : public Object {
 public:
  virtual const std::string& name() const = 0;
  virtual Ref<CommandQueue> new_command_queue() = 0;
  // Shared buffers; null when the memory cannot be had.
  virtual Ref<Buffer> new_buffer(uint64_t length) = 0;
  // Null when the descriptor is refused (format, sizes, memory).
  virtual Ref<Texture> new_texture(const TextureDescriptor& descriptor) = 0;
  virtual Ref<SamplerState> new_sampler_state(const SamplerDescriptor& descriptor) = 0;
  virtual Ref<DepthStencilState> new_depth_stencil_state(const DepthStencilDescriptor& descriptor) = 0;
  // The error is the compiler's description of what failed.
  virtual Result<Ref<Library>> new_library(std::string_view source, const CompileOptions& options) = 0;
  virtual Result<Ref<RenderPipelineState>> new_render_pipeline_state(
      const RenderPipelineDescriptor& descriptor) = 0;
};

// The process's default device.
Ref<Device> system_default_device();

}  // namespace vl::gfx::gpu
