// What the software sides of vl-raster-bench share: a device of their own that shades on a
// given number of threads, and waiting for it.
#pragma once

#include "device.hpp"

#include <cstdint>

namespace vl::gfx::bench {

gpu::Ref<soft::SoftDevice> make_soft_device(uint32_t threads);

// Waits until the GPU has run everything committed so far: its command buffers run in
// commit order.
void wait_for_gpu(gpu::Device& device);

}  // namespace vl::gfx::bench
