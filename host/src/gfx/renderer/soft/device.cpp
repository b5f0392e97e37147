/*
 * Turns requests made through the gpu interfaces into software objects. Buffers, textures,
 * samplers and depth-stencil states are returned directly, while libraries and render pipelines
 * can fail and so come back as a Result that passes the error on. The queues of one device share
 * its worker_, and its libraries are built by its compiler_.
 */
#include "device.hpp"

#include "buffer.hpp"
#include "sampler.hpp"
#include "states.hpp"
#include "texture.hpp"

#include <algorithm>

namespace vl::gfx::soft {

using gpu::Ref;

// A count of 0 is raised to 1, because the worker's own thread is counted among the shading
// threads.
SoftDevice::SoftDevice(std::filesystem::path header_folder, msl::Toolchain toolchain, uint32_t shading_threads)
    : compiler_(std::move(header_folder), std::move(toolchain)), worker_(std::max<uint32_t>(shading_threads, 1)) {}

Ref<gpu::CommandQueue> SoftDevice::new_command_queue() {
  // worker_ is a member of this device and goes to the queue as a plain reference, valid only
  // while the device lives, so a Ref to the device goes with it.
  return gpu::make_ref<SoftCommandQueue>(Ref<gpu::Device>(this), worker_);
}

Ref<gpu::Buffer> SoftDevice::new_buffer(uint64_t length) { return SoftBuffer::create(length); }

Ref<gpu::Texture> SoftDevice::new_texture(const gpu::TextureDescriptor& descriptor) {
  return SoftTexture::create(descriptor);
}

Ref<gpu::SamplerState> SoftDevice::new_sampler_state(const gpu::SamplerDescriptor& descriptor) {
  return gpu::make_ref<SoftSamplerState>(descriptor);
}

Ref<gpu::DepthStencilState> SoftDevice::new_depth_stencil_state(const gpu::DepthStencilDescriptor& descriptor) {
  return gpu::make_ref<SoftDepthStencilState>(descriptor);
}

Result<Ref<gpu::Library>> SoftDevice::new_library(std::string_view source, const gpu::CompileOptions& options) {
  auto compiled = compiler_.compile(source, options.math_mode);
  if (!compiled) return Error{compiled.error()};
  return Ref<gpu::Library>(std::move(compiled->library));
}

Result<Ref<gpu::RenderPipelineState>> SoftDevice::new_render_pipeline_state(
    const gpu::RenderPipelineDescriptor& descriptor) {
  auto state = SoftRenderPipelineState::create(descriptor);
  if (!state) return Error{state.error()};
  return Ref<gpu::RenderPipelineState>(std::move(*state));
}

}  // namespace vl::gfx::soft

namespace vl::gfx::gpu {

// Made on first use; it lives as long as anything holds it, at least until the process
// ends, so resources stay valid from one renderer to the next.
Ref<Device> system_default_device() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const Ref<Device> device =
      make_ref<soft::SoftDevice>(soft::msl::bundled_header_folder(), soft::msl::default_toolchain());
  return device;
}

}  // namespace vl::gfx::gpu
