/*
 * Tracks the live devices in a list under a mutex and the current one in an atomic; surfaces
 * destroy their GPU textures through the current device's renderer.
 */
#include "d3d9_objects.hpp"

#include "vl/host/guest_heap.hpp"

#include <algorithm>
#include <mutex>

namespace vl::host::d3d9 {
namespace {

std::mutex g_devices_mutex;
std::vector<Device*> g_devices;

}  // namespace

std::atomic<Device*> g_device{nullptr};

std::vector<Device*> live_devices() {
  std::lock_guard lock(g_devices_mutex);
  return g_devices;
}

gfx::Renderer* current_renderer() {
  Device* device = g_device.load();
  return device != nullptr ? device->renderer.get() : nullptr;
}

Device::Device() {
  std::lock_guard lock(g_devices_mutex);
  g_devices.push_back(this);
}

Device::~Device() {
  Device* self = this;
  // Clears g_device only while it names this device, so a newer one stays current; the exchange
  // needs a local because failure overwrites it.
  g_device.compare_exchange_strong(self, nullptr);
  std::lock_guard lock(g_devices_mutex);
  g_devices.erase(std::find(g_devices.begin(), g_devices.end(), this));
}

Surface::~Surface() {
  if (storage != 0) allocator().free(storage);
  if (gfx::Renderer* renderer = current_renderer(); owns_gpu && renderer != nullptr)
    renderer->destroy_texture(gpu);
}

}  // namespace vl::host::d3d9
