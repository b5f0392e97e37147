// The software GPU's device: it makes the resources and states in host memory, runs the
// command buffers of all its queues on one worker thread, which shades over a pool of
// shading_threads threads (itself included), and compiles MSL as C++.
#pragma once

#include "msl_compiler.hpp"
#include "vl/gfx/gpu/device.hpp"
#include "worker.hpp"

#include <filesystem>
#include <string>

namespace vl::gfx::soft {

class SoftDevice final : public gpu::Device {
 public:
  SoftDevice(std::filesystem::path header_folder, msl::Toolchain toolchain,
             uint32_t shading_threads = default_shading_threads());

  const std::string& name() const override { return name_; }
  gpu::Ref<gpu::CommandQueue> new_command_queue() override;
  gpu::Ref<gpu::Buffer> new_buffer(uint64_t length) override;
  gpu::Ref<gpu::Texture> new_texture(const gpu::TextureDescriptor& descriptor) override;
  gpu::Ref<gpu::SamplerState> new_sampler_state(const gpu::SamplerDescriptor& descriptor) override;
  gpu::Ref<gpu::DepthStencilState> new_depth_stencil_state(const gpu::DepthStencilDescriptor& descriptor) override;
  Result<gpu::Ref<gpu::Library>> new_library(std::string_view source, const gpu::CompileOptions& options) override;
  Result<gpu::Ref<gpu::RenderPipelineState>> new_render_pipeline_state(
      const gpu::RenderPipelineDescriptor& descriptor) override;

 private:
  std::string name_ = "Velmora software GPU";
  msl::Compiler compiler_;
  CommandWorker worker_;
};

}  // namespace vl::gfx::soft
