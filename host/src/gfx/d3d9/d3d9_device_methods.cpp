// The device's small methods (cooperative level, caps, display mode, cursor, gamma and
// the swap-chain queries) and IDirect3DSwapChain9. Records the game hands over are
// written with checked copies: one that leaves the guest space is not written.
#include "d3d9_adapter.hpp"
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"

#include <array>

namespace vl::host::d3d9 {
namespace {

// Answers device and swap-chain queries from constants, from the Device record or by giving out
// handles through hand_out, which adds the reference the game must release. Handlers that read the
// device resolve it with find_object and refuse an unknown handle, while those with a fixed answer
// ignore `self`. A swap chain leads back to its device through the handle it stores, so its
// present and back-buffer methods forward to the device's functions and its present parameters are
// the device's own.
constexpr uint32_t kTextureMemory = 0x20000000;  // 512 MiB
constexpr uint32_t kDeviceHal = 1;

void write_raster_status(uint32_t status) {
  // The layout of D3DRASTER_STATUS: the in-vblank flag, then the scan line, 8 bytes in all.
  const uint32_t in_vblank_and_scan_line[2] = {0, 0};
  if (status != 0) mem::copy_in(status, in_vblank_and_scan_line, sizeof in_vblank_and_scan_line);
}

}  // namespace

uint32_t dev_release(uint32_t self) { return win32::com_objects().release(self); }

// The device is never reported lost, so a game that polls this is not sent into its lost-device
// path.
uint32_t dev_test_cooperative_level(uint32_t /*self*/) { return kD3dOk; }

// A fixed figure that does not fall as textures are created.
uint32_t dev_get_available_texture_mem(uint32_t /*self*/) { return kTextureMemory; }

uint32_t dev_evict_managed(uint32_t /*self*/) { return kD3dOk; }

uint32_t dev_get_direct3d(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  return hand_out(device->direct3d, out);
}

uint32_t dev_get_device_caps(uint32_t /*self*/, uint32_t caps) {
  return caps != 0 && fill_caps(caps) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t dev_get_display_mode(uint32_t /*self*/, uint32_t /*swap_chain*/, uint32_t mode) {
  return mode != 0 && write_current_mode(mode) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t dev_get_creation_parameters(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  // In the order of D3DDEVICE_CREATION_PARAMETERS: adapter, device type, focus window, behaviour
  // flags. Adapter and type are constants here, whatever CreateDevice was given.
  const uint32_t record[4] = {0, kDeviceHal, device->focus_window, device->behavior};
  return mem::copy_in(out, record, sizeof record) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t dev_set_cursor_properties(uint32_t /*self*/, uint32_t /*x*/, uint32_t /*y*/,
                                   uint32_t /*surface*/) {
  return 0;
}

uint32_t dev_set_cursor_position(uint32_t /*self*/, uint32_t /*x*/, uint32_t /*y*/,
                                 uint32_t /*flags*/) {
  return 0;
}

// The result is the cursor's previous visibility, not a status code: 0 says it was hidden.
uint32_t dev_show_cursor(uint32_t /*self*/, uint32_t /*show*/) { return 0; }

uint32_t dev_get_swap_chain(uint32_t self, uint32_t index, uint32_t out) {
  const Device* device = find_object<Device>(self);
  // The implicit swap chain is the only one, in step with the count of 1 given below.
  if (device == nullptr || index != 0 || out == 0) return kD3dErrInvalidCall;
  return hand_out(device->swap_chain, out);
}

uint32_t dev_get_number_of_swap_chains(uint32_t /*self*/) { return 1; }

// Takes a device handle so that the swap chain's method can share it. Only index 0 exists, even if
// the present parameters ask for more back buffers.
uint32_t dev_get_back_buffer(uint32_t device, uint32_t index, uint32_t out) {
  const Device* found = find_object<Device>(device);
  if (found == nullptr || index != 0 || out == 0) return kD3dErrInvalidCall;
  return hand_out(found->back_buffer, out);
}

uint32_t dev_get_back_buffer_method(uint32_t self, uint32_t /*swap_chain*/, uint32_t index,
                                    uint32_t /*type*/, uint32_t out) {
  return dev_get_back_buffer(self, index, out);
}

uint32_t dev_get_raster_status(uint32_t /*self*/, uint32_t /*swap_chain*/, uint32_t status) {
  write_raster_status(status);
  return kD3dOk;
}

uint32_t dev_set_dialog_box_mode(uint32_t /*self*/, uint32_t /*enable*/) { return kD3dOk; }

// The ramp is dropped, so dev_get_gamma_ramp goes on reporting the identity.
uint32_t dev_set_gamma_ramp(uint32_t /*self*/, uint32_t /*swap_chain*/, uint32_t /*flags*/,
                            uint32_t /*ramp*/) {
  return kD3dOk;
}

uint32_t dev_get_gamma_ramp(uint32_t /*self*/, uint32_t /*swap_chain*/, uint32_t ramp) {
  std::array<uint16_t, 3 * 256> identity;  // red, green, blue
  // The remainder restarts the ramp for each colour: entry 256 is green's 0. The factor 257
  // spreads 8 bits over 16 exactly, as 255 * 257 = 65535 and 128 * 257 = 32896.
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = uint16_t((i % 256) * 257);
  if (ramp != 0) mem::copy_in(ramp, identity.data(), sizeof identity);
  return kD3dOk;
}

// Rectangles, window override, region and flags are ignored: the whole frame goes the way of the
// device's own Present.
uint32_t sc_present(uint32_t self, uint32_t /*source*/, uint32_t /*destination*/,
                    uint32_t /*window*/, uint32_t /*region*/, uint32_t /*flags*/) {
  const SwapChain* chain = find_object<SwapChain>(self);
  return chain != nullptr ? dev_present(chain->device) : kD3dErrInvalidCall;
}

uint32_t sc_get_back_buffer(uint32_t self, uint32_t index, uint32_t /*type*/, uint32_t out) {
  const SwapChain* chain = find_object<SwapChain>(self);
  return chain != nullptr ? dev_get_back_buffer(chain->device, index, out) : kD3dErrInvalidCall;
}

uint32_t sc_get_raster_status(uint32_t /*self*/, uint32_t status) {
  write_raster_status(status);
  return kD3dOk;
}

uint32_t sc_get_display_mode(uint32_t self, uint32_t mode) {
  if (find_object<SwapChain>(self) == nullptr || mode == 0) return kD3dErrInvalidCall;
  return write_current_mode(mode) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t sc_get_present_parameters(uint32_t self, uint32_t out) {
  const SwapChain* chain = find_object<SwapChain>(self);
  // Two lookups, so a chain whose device can no longer be found is refused like an unknown chain.
  const Device* device = chain != nullptr ? find_object<Device>(chain->device) : nullptr;
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  // These are the parameters as setup_swap_chain completed them, so a size requested as 0 x 0
  // reads back as the one chosen.
  return mem::copy_in(out, &device->present, sizeof device->present) ? kD3dOk
                                                                      : kD3dErrInvalidCall;
}

}  // namespace vl::host::d3d9
