// IDirect3D9::CreateDevice, the device's implicit swap chain (back buffer and automatic
// depth surface) and Reset, which rebuilds it.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/d3d9.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/win32/user32.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

namespace vl::host::d3d9 {
namespace {

// CreateDevice copies the guest's present parameters into the Device, creates the renderer, wraps
// device and swap chain as guest objects and then runs setup_swap_chain; Reset repeats only that
// last step with new parameters. The renderer and the device's guest handle must exist before the
// setup, because the target surfaces are created through one and record the other. The setup fills
// gaps in device.present in place, and both callers copy the record back so that the game sees the
// values chosen. Window layers come from one process-wide hook, g_layer_source.
constexpr uint32_t kCreateFpuPreserve = 0x2;
constexpr uint16_t kX87PrecisionControl = 0x300;  // bits 8 and 9 of the control word
constexpr uint32_t kUsageRenderTarget = 1, kUsageDepthStencil = 2;
constexpr uint32_t kRenderStateZEnable = 7;

// Null until set_layer_source runs; window_layer then gives null as well.
std::atomic<LayerSource> g_layer_source{nullptr};

gfx::PresentOptions present_options() {
  const Settings& s = settings();
  return {s.capture_dir, s.capture_frames, s.capture_all};
}

// The client size of the window, each side at least 1; 0 x 0 for an unknown window.
std::pair<uint32_t, uint32_t> client_size(uint32_t hwnd) {
  for (const win32::Window& w : win32::windows_snapshot())
    if (w.hwnd == hwnd)
      return {uint32_t(std::max(w.width, 1)), uint32_t(std::max(w.height, 1))};
  return {0, 0};
}

}  // namespace

bool has_no_alpha(uint32_t format) {
  return format == gfx::kFormatX8R8G8B8 || format == gfx::kFormatR5G6B5 ||
         format == gfx::kFormatX1R5G5B5;
}

void set_layer_source(LayerSource source) { g_layer_source.store(source); }

void* window_layer(uint32_t hwnd) {
  // Loaded once, so that the test and the call use the same pointer even if the hook is replaced
  // in between.
  const LayerSource source = g_layer_source.load();
  return source != nullptr ? source(hwnd) : nullptr;
}

// Matches on device_window, the window setup_swap_chain took the layer from, and not on
// focus_window.
void release_window_layer(uint32_t hwnd) {
  for (Device* device : live_devices())
    if (device->device_window == hwnd && device->renderer != nullptr)
      device->renderer->set_layer(nullptr);
}

// Needs a device that already has its renderer. The reference in the returned handle belongs to
// the caller.
uint32_t make_target_surface(Device& device, uint32_t guest_device, uint32_t width,
                             uint32_t height, uint32_t format, bool depth) {
  auto surface = std::make_unique<Surface>();
  surface->device_ptr = &device;
  surface->device = guest_device;
  surface->width = width;
  surface->height = height;
  surface->format = format;
  surface->usage = depth ? kUsageDepthStencil : kUsageRenderTarget;
  // The surface keeps the guest's format, but a colour texture is BGRA8 whatever that format is.
  // The no_alpha flag therefore has to carry the difference between, say, X8R8G8B8 and A8R8G8B8.
  const gfx::TextureInfo info{
      .width = width,
      .height = height,
      .levels = 1,
      .kind = uint8_t(depth ? gfx::PixelKind::depth_stencil : gfx::PixelKind::bgra8),
      .cube = false,
      .flags = gfx::kTextureRenderTarget,
      .no_alpha = uint8_t(has_no_alpha(format) ? 1 : 0),
  };
  surface->gpu = device.renderer->create_texture(info);
  surface->owns_gpu = true;
  return win32::com_objects().wrap(g_surface_iface, std::move(surface));
}

void setup_swap_chain(Device& device, uint32_t guest_device) {
  // A reference, so the sizes and formats chosen below land in device.present.
  D3DPRESENT_PARAMETERS& p = device.present;
  uint32_t width = p.back_buffer_width, height = p.back_buffer_height;
  // One zero side replaces both: a request for 800 x 0 takes the client size whole and drops the
  // 800.
  if (width == 0 || height == 0) {
    std::tie(width, height) = client_size(device.device_window);
    // Width alone tells an unknown window, as client_size raises the sides of a known one to at
    // least 1. The configured size is the last resort.
    if (width == 0) std::tie(width, height) = std::pair(settings().width, settings().height);
  }
  p.back_buffer_width = width;
  p.back_buffer_height = height;
  if (p.back_buffer_format == gfx::kFormatUnknown) p.back_buffer_format = gfx::kFormatX8R8G8B8;
  if (p.back_buffer_count == 0) p.back_buffer_count = 1;

  win32::ComObjects& objects = win32::com_objects();
  // The bindings let go of their references before the surfaces are destroyed; the other way round
  // they would release handles that are already gone.
  hold(device.render_target, 0);
  hold(device.depth_stencil, 0);
  // The game may still hold references to the old ones: they end here all the same.
  for (uint32_t* owned : {&device.back_buffer, &device.auto_depth})
    if (const uint32_t old = std::exchange(*owned, 0); old != 0) objects.destroy(old);

  device.back_buffer =
      make_target_surface(device, guest_device, width, height, p.back_buffer_format, false);
  // back_buffer keeps the reference from creation and the binding adds its own, so binding another
  // target later drops only the second.
  hold(device.render_target, device.back_buffer);
  if (p.enable_auto_depth_stencil != 0) {
    // Without automatic depth this block is skipped, and depth_stencil stays 0 from the release
    // above.
    const uint32_t format = p.auto_depth_stencil_format != gfx::kFormatUnknown
                                ? p.auto_depth_stencil_format
                                : gfx::kFormatD24S8;
    device.auto_depth = make_target_surface(device, guest_device, width, height, format, true);
    hold(device.depth_stencil, device.auto_depth);
  }

  // The reset comes first because the depth test, viewport and scissor below overwrite what it
  // sets. Depth testing starts on only when there is an automatic depth surface.
  gfx::reset_state(device.state);
  device.state.render_states[kRenderStateZEnable] = p.enable_auto_depth_stencil != 0 ? 1 : 0;
  if (const Surface* target = find_object<Surface>(device.render_target)) {
    device.state.viewport = {0, 0, target->width, target->height, 0.0f, 1.0f};
    device.state.scissor = {0, 0, int32_t(target->width), int32_t(target->height)};
  }

  win32::set_client_size(device.device_window, width, height);
  // Asked for again at each Reset, so a renderer whose layer release_window_layer took away gets
  // what the hook gives now.
  device.renderer->set_layer(window_layer(device.device_window));
  std::fprintf(stderr, "[D3D9] swap chain %ux%u format=%u windowed=%u depth=%u/%u interval=0x%x\n",
               width, height, p.back_buffer_format, p.windowed, p.enable_auto_depth_stencil,
               p.auto_depth_stencil_format, p.presentation_interval);
}

uint32_t d3d_create_device(uint32_t self, uint32_t adapter, uint32_t device_type,
                           uint32_t focus_window, uint32_t behavior, uint32_t parameters,
                           uint32_t out) {
  if (find_object<Direct3D>(self) == nullptr || parameters == 0 || out == 0)
    return kD3dErrInvalidCall;
  // The record is copied in and out whole: one that leaves the guest space is refused.
  if (!mem::range_ok(parameters, sizeof(D3DPRESENT_PARAMETERS)) || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  // Cleared early, so that a later failure leaves the game a null device.
  mem::write_u32(out, 0);
  auto device = std::make_unique<Device>();
  mem::copy_out(&device->present, parameters, sizeof device->present);
  device->focus_window = focus_window;
  device->behavior = behavior;
  device->device_window =
      device->present.device_window != 0 ? device->present.device_window : focus_window;

  const bool preserve_fpu = (behavior & kCreateFpuPreserve) != 0;
  // Precision bits of 00 mean single precision on the x87: a control word of 0x037F becomes
  // 0x007F. Only the calling guest thread is changed, and FPU_PRESERVE leaves it alone.
  if (GuestThread* thread = current_thread(); thread != nullptr && !preserve_fpu)
    thread->state.fpu.cw &= uint16_t(~kX87PrecisionControl);
  const D3DPRESENT_PARAMETERS& asked = device->present;
  std::fprintf(stderr,
               "[D3D9] CreateDevice(adapter=%u, type=%u, behavior=0x%08x%s) requested %ux%u "
               "fmt=%u windowed=%u\n",
               adapter, device_type, behavior,
               preserve_fpu ? " FPU_PRESERVE" : " (FPU set to single precision)",
               asked.back_buffer_width, asked.back_buffer_height, asked.back_buffer_format,
               asked.windowed);

  device->renderer = gfx::Renderer::create_metal(present_options());
  // Leaves before the parent gains a reference or g_device is set; the unique_ptr frees the
  // half-made device.
  if (device->renderer == nullptr) {
    std::fprintf(stderr, "[D3D9] CreateDevice: no renderer\n");
    return kD3dErrNotAvailable;
  }
  win32::ComObjects& objects = win32::com_objects();
  // The device keeps its IDirect3D9 alive, since dev_get_direct3d hands it out later.
  objects.add_ref(self);
  device->direct3d = self;
  // Taken before the move below empties `device`. The reference stays valid because only ownership
  // moves, not the object.
  Device& record = *device;
  g_device = &record;

  const uint32_t guest = objects.wrap(g_device_iface, std::move(device));
  auto chain = std::make_unique<SwapChain>();
  // A plain handle with no reference added; the swap chain's methods look the device up at each
  // call.
  chain->device = guest;
  record.swap_chain = objects.wrap(g_swapchain_iface, std::move(chain));
  setup_swap_chain(record, guest);

  mem::copy_in(parameters, &record.present, sizeof record.present);
  mem::write_u32(out, guest);
  return kD3dOk;
}

// The device's handle, renderer and swap-chain object survive; surfaces and fixed-function state
// are rebuilt. The window stays the one chosen at creation, as the setup reads device_window and
// not the new record's field.
uint32_t dev_reset(uint32_t self, uint32_t parameters) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || parameters == 0 ||
      !mem::copy_out(&device->present, parameters, sizeof device->present))
    return kD3dErrInvalidCall;
  setup_swap_chain(*device, self);
  mem::copy_in(parameters, &device->present, sizeof device->present);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
