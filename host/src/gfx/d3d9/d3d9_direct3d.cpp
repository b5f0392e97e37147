// d3d9.dll's one import, Direct3DCreate9, and the IDirect3D9 object behind it: one adapter
// with the runtime's display modes, the format and device checks, the capabilities.
#include "vl/host/d3d9.hpp"

#include "d3d9_adapter.hpp"
#include "d3d9_guest_records.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/display_modes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/settings.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vl::host::d3d9 {
namespace {

// D3DUSAGE and D3DRESOURCETYPE values the checks look at.
constexpr uint32_t kUsageRenderTarget = 0x1;
constexpr uint32_t kUsageDepthStencil = 0x2;
constexpr uint32_t kUsageAutoGenMipmap = 0x400;
constexpr uint32_t kUsageQueryVertexTexture = 0x100000;
constexpr uint32_t kResourceVolume = 2;
constexpr uint32_t kResourceVolumeTexture = 4;
constexpr uint32_t kResourceVertexBuffer = 6;
constexpr uint32_t kResourceIndexBuffer = 7;
constexpr uint32_t kDeviceHal = 1;
constexpr uint32_t kMonitor = 0x00D00001;

// The SDK version is only logged; any value gets an object, and each call makes a new one.
uint32_t direct3d_create9(uint32_t sdk_version) {
  const Settings& s = settings();
  std::fprintf(stderr, "[D3D9] Direct3DCreate9(sdk=%u), mode %ux%u@%u, %zu modes\n", sdk_version,
               s.width, s.height, s.refresh, display_modes().size());
  return win32::com_objects().wrap(g_d3d_iface, std::make_unique<Direct3D>());
}

// The argument count comes from the function's own signature, so the table follows if that
// changes. Under stdcall the callee removes the arguments, and a wrong count would unbalance the
// guest's stack.
const ApiDef kD3d9[] = {
    {"d3d9.dll", "Direct3DCreate9", 0, NativeExport<kStdcall, direct3d_create9>::kArgWords,
     kStdcall, NativeExport<kStdcall, direct3d_create9>::invoke, 0},
};

D3DADAPTER_IDENTIFIER9 adapter_identifier() {
  // Zeroed first, because the whole record is copied to the guest and the fields not set below
  // must read as 0.
  D3DADAPTER_IDENTIFIER9 id{};
  std::strcpy(id.driver, "velmora.dll");
  std::strcpy(id.description, "Velmora Metal");
  // The escapes spell \\.\DISPLAY1, the Windows form of a display device's name.
  std::strcpy(id.device_name, "\\\\.\\DISPLAY1");
  id.driver_version_low = 0x00010000;
  id.driver_version_high = 0x00060000;
  id.vendor_id = 0x106B;
  id.device_id = 1;
  id.whql_level = 1;
  return id;
}

// The mode count and the enumeration share this test, so they agree on which adapter and format
// have modes.
bool is_mode_format(uint32_t adapter, uint32_t format) {
  return adapter == 0 && format == gfx::kFormatX8R8G8B8;
}

bool write_mode(uint32_t address, DisplayMode mode) {
  // Only the size comes from the mode. Every mode carries the configured refresh rate and the one
  // display format.
  const D3DDISPLAYMODE record{mode.width, mode.height, settings().refresh, gfx::kFormatX8R8G8B8};
  return mem::copy_in(address, &record, sizeof record);
}

}  // namespace

std::span<const ApiDef> apis() { return kD3d9; }

// Gives the configured size and not the back buffer's; the device and its swap chain answer their
// display-mode queries through this too.
bool write_current_mode(uint32_t mode) {
  return write_mode(mode, {settings().width, settings().height});
}

uint32_t d3d_get_adapter_count(uint32_t /*self*/) { return 1; }

uint32_t d3d_get_adapter_identifier(uint32_t /*self*/, uint32_t adapter, uint32_t /*flags*/,
                                    uint32_t identifier) {
  if (adapter != 0) return kD3dErrInvalidCall;
  const D3DADAPTER_IDENTIFIER9 id = adapter_identifier();
  return mem::copy_in(identifier, &id, sizeof id) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t d3d_get_adapter_mode_count(uint32_t /*self*/, uint32_t adapter, uint32_t format) {
  // An unsupported adapter or format has 0 modes, which is a count and not an error code.
  return is_mode_format(adapter, format) ? uint32_t(display_modes().size()) : 0;
}

uint32_t d3d_enum_adapter_modes(uint32_t /*self*/, uint32_t adapter, uint32_t format,
                                uint32_t index, uint32_t mode) {
  const auto& modes = display_modes();
  // Valid indices run from 0 to the count less one; an index equal to the count is refused, which
  // also ends a game's loop that enumerates until failure.
  if (!is_mode_format(adapter, format) || index >= modes.size()) return kD3dErrInvalidCall;
  return write_mode(mode, modes[index]) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t d3d_get_adapter_display_mode(uint32_t /*self*/, uint32_t adapter, uint32_t mode) {
  if (adapter != 0) return kD3dErrInvalidCall;
  return write_current_mode(mode) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t d3d_check_device_type(uint32_t /*self*/, uint32_t adapter, uint32_t type,
                               uint32_t adapter_format, uint32_t back_buffer_format,
                               uint32_t /*windowed*/) {
  // Unknown is accepted because setup_swap_chain later turns it into X8R8G8B8.
  const bool back_buffer_ok = back_buffer_format == gfx::kFormatUnknown ||
                              back_buffer_format == gfx::kFormatA8R8G8B8 ||
                              back_buffer_format == gfx::kFormatX8R8G8B8;
  return adapter == 0 && type == kDeviceHal && adapter_format == gfx::kFormatX8R8G8B8 &&
                 back_buffer_ok
             ? kD3dOk
             : kD3dErrNotAvailable;
}

// The first test that matches decides, so usage bits outrank the resource type. A usage of 0x3,
// render target and depth together, is answered by the depth test alone. Adapter, device type and
// adapter format play no part.
uint32_t d3d_check_device_format(uint32_t /*self*/, uint32_t /*adapter*/, uint32_t /*type*/,
                                 uint32_t /*adapter_format*/, uint32_t usage,
                                 uint32_t resource_type, uint32_t format) {
  const auto answer = [](bool ok) { return ok ? kD3dOk : kD3dErrNotAvailable; };
  const gfx::FormatInfo info = gfx::format_info(format);
  // Vertex textures are refused for every format, before anything else is looked at.
  if ((usage & kUsageQueryVertexTexture) != 0) return kD3dErrNotAvailable;
  if ((usage & kUsageDepthStencil) != 0) return answer(info.is_depth);
  // Stricter than the is_render_target flag that d3d_check_format_conversion reads: only the two
  // 32-bit formats pass.
  if ((usage & kUsageRenderTarget) != 0)
    return answer(format == gfx::kFormatA8R8G8B8 || format == gfx::kFormatX8R8G8B8);
  // Buffers are accepted without a look at the format.
  if (resource_type == kResourceVertexBuffer || resource_type == kResourceIndexBuffer)
    return kD3dOk;
  // Volume resources are refused outright. Automatic mipmaps are refused only for compressed
  // formats; an uncompressed one goes on to the colour test below.
  if (resource_type == kResourceVolume || resource_type == kResourceVolumeTexture ||
      ((usage & kUsageAutoGenMipmap) != 0 && info.is_compressed))
    return kD3dErrNotAvailable;
  return answer(info.is_color);
}

uint32_t d3d_check_multisample(uint32_t /*self*/, uint32_t /*adapter*/, uint32_t /*type*/,
                               uint32_t /*format*/, uint32_t /*windowed*/, uint32_t samples,
                               uint32_t quality) {
  // Any sample type but D3DMULTISAMPLE_NONE (0) is refused, and the quality word is then left
  // unwritten.
  if (samples != 0) return kD3dErrNotAvailable;
  // The quality pointer is optional, so null still succeeds.
  if (quality == 0) return kD3dOk;
  // Checked first because write_u32's outcome is not tested here. The 1 written is the number of
  // quality levels, so level 0 is the only one.
  if (!mem::range_ok(quality, 4)) return kD3dErrInvalidCall;
  mem::write_u32(quality, 1);
  return kD3dOk;
}

uint32_t d3d_check_depth_stencil_match(uint32_t /*self*/, uint32_t /*adapter*/,
                                       uint32_t /*type*/, uint32_t /*adapter_format*/,
                                       uint32_t /*target_format*/, uint32_t depth_format) {
  // Only the depth format counts: every depth format is said to match any colour target.
  return gfx::format_info(depth_format).is_depth ? kD3dOk : kD3dErrNotAvailable;
}

uint32_t d3d_check_format_conversion(uint32_t /*self*/, uint32_t /*adapter*/, uint32_t /*type*/,
                                     uint32_t source, uint32_t target) {
  return gfx::format_info(source).is_render_target && gfx::format_info(target).is_render_target
             ? kD3dOk
             : kD3dErrNotAvailable;
}

uint32_t d3d_get_device_caps(uint32_t /*self*/, uint32_t adapter, uint32_t /*type*/,
                             uint32_t caps) {
  if (adapter != 0) return kD3dErrInvalidCall;
  // The same fill_caps serves the device's GetDeviceCaps, so a game gets one set of capabilities
  // from both.
  return fill_caps(caps) ? kD3dOk : kD3dErrInvalidCall;
}

// A fixed handle, given for any adapter number.
uint32_t d3d_get_adapter_monitor(uint32_t /*self*/, uint32_t /*adapter*/) { return kMonitor; }

}  // namespace vl::host::d3d9
