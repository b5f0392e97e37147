#include "d3d9_objects.hpp"

#include "vl/host/guest_heap.hpp"

namespace vl::host::d3d9 {

std::atomic<Device*> g_device{nullptr};

Device::~Device() {
  Device* self = this;
  g_device.compare_exchange_strong(self, nullptr);
  // The swap chain's surfaces may outlive the device; their GPU textures die with its
  // renderer, which is destroyed after this body.
  for (const uint32_t owned : {back_buffer, auto_depth})
    if (Surface* surface = find_object<Surface>(owned)) {
      surface->gpu = nullptr;
      surface->owns_gpu = false;
      surface->device_ptr = nullptr;
    }
}

Surface::~Surface() {
  if (storage != 0) allocator().free(storage);
  if (owns_gpu && device_ptr != nullptr && device_ptr->renderer != nullptr)
    device_ptr->renderer->destroy_texture(gpu);
}

}  // namespace vl::host::d3d9
