#include "soft_device.hpp"

namespace vl::gfx::bench {

// Creates the benchmark's software device, and waits for a device by committing an empty command
// buffer and blocking until it completes.
gpu::Ref<soft::SoftDevice> make_soft_device(uint32_t threads) {
  return gpu::make_ref<soft::SoftDevice>(soft::msl::bundled_header_folder(), soft::msl::default_toolchain(), threads);
}

void wait_for_gpu(gpu::Device& device) {
  const gpu::Ref<gpu::CommandBuffer> b = device.new_command_queue()->command_buffer();
  b->commit();
  b->wait_until_completed();
}

}  // namespace vl::gfx::bench
