#include "d3d9_objects.hpp"

namespace vl::host::d3d9 {

std::atomic<Device*> g_device{nullptr};

Device::~Device() {
  Device* self = this;
  g_device.compare_exchange_strong(self, nullptr);
}

}  // namespace vl::host::d3d9
