// CreateDevice, the implicit swap chain, Reset and the device's small methods, called by
// vtable slot with recording renderers.
#include "d3d9_device_fixture.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/d3d9.hpp"

#include "vl/host/api.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/win32/user32.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace vl::host::d3d9 {
namespace {

using namespace testing;
using win32::testing::call_import;
using win32::testing::call_method;
using win32::testing::call_thunk;
using win32::testing::guest_text;
using win32::testing::scratch;

// A top-level window of the given client size.
uint32_t make_window(uint32_t width, uint32_t height) {
  static const uint32_t atom = [] {
    const uint32_t wc = scratch(40);
    mem::write_u32(wc + 4, thunk_for("USER32.dll", "DefWindowProcA", 0));
    mem::write_u32(wc + 36, guest_text("d3d9 test"));
    return call_import("USER32.dll", "RegisterClassA", {wc}).eax;
  }();
  EXPECT_NE(atom, 0u);
  const uint32_t hwnd =
      call_import("USER32.dll", "CreateWindowExA",
                  {0, guest_text("d3d9 test"), guest_text("game"), 0x10CF0000, 0, 0, width,
                   height, 0, 0, 0x400000, 0})
          .eax;
  win32::set_client_size(hwnd, width, height);
  return hwnd;
}

// The device slot's thunk, to call it on another object.
uint32_t device_thunk(uint32_t slot) { return mem::read_u32(g_device_iface.vtable() + 4 * slot); }

std::optional<win32::Window> window(uint32_t hwnd) {
  for (const win32::Window& w : win32::windows_snapshot())
    if (w.hwnd == hwnd) return w;
  return std::nullopt;
}

bool same_info(const gfx::TextureInfo& a, const gfx::TextureInfo& b) {
  return a.width == b.width && a.height == b.height && a.levels == b.levels && a.kind == b.kind &&
         a.cube == b.cube && a.flags == b.flags && a.no_alpha == b.no_alpha;
}

TEST_F(DeviceTest, TheBackBufferTakesTheAskedSizeElseTheWindowsElseTheSettings) {
  const uint32_t window_800 = make_window(800, 600);
  struct Case {
    const char* what;
    uint32_t width, height, format, focus;
    gfx::TextureInfo info;
    uint32_t written_format;
  };
  const Case cases[] = {
      {"zero size, known window", 0, 0, 0, window_800, {800, 600, 1, 0, false, 1, 1}, 22},
      {"zero height, known window", 1024, 0, 22, window_800, {800, 600, 1, 0, false, 1, 1}, 22},
      {"zero size, unknown window", 0, 0, 0, 0xBAD0, {1280, 720, 1, 0, false, 1, 1}, 22},
      {"asked size, alpha format", 320, 200, 21, 0xBAD0, {320, 200, 1, 0, false, 1, 0}, 21},
      {"asked size, R5G6B5", 320, 200, 23, 0xBAD0, {320, 200, 1, 0, false, 1, 1}, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DPRESENT_PARAMETERS p = windowed(c.width, c.height);
    p.back_buffer_format = c.format;
    const Created created = create_device(p, kHardwareVertexProcessing, c.focus);
    ASSERT_EQ(created.result, kD3dOk);
    ASSERT_EQ(renderer().texture_infos.size(), 1u);
    EXPECT_TRUE(same_info(renderer().texture_infos[0], c.info));
    EXPECT_EQ(created.written.back_buffer_width, c.info.width);
    EXPECT_EQ(created.written.back_buffer_height, c.info.height);
    EXPECT_EQ(created.written.back_buffer_format, c.written_format);
    EXPECT_EQ(created.written.back_buffer_count, 1u);
    EXPECT_EQ(created.log,
              "[D3D9] CreateDevice(adapter=0, type=1, behavior=0x00000040 (FPU set to single "
              "precision)) requested " +
                  std::to_string(c.width) + "x" + std::to_string(c.height) + " fmt=" +
                  std::to_string(c.format) + " windowed=1\n[D3D9] swap chain " +
                  std::to_string(c.info.width) + "x" + std::to_string(c.info.height) +
                  " format=" + std::to_string(c.written_format) +
                  " windowed=1 depth=0/0 interval=0x0\n");
    // The layer of a window the headless layer does not show: none.
    EXPECT_EQ(renderer().layers, std::vector<void*>{nullptr});
  }
  // The window follows the back buffer: the last device here asked for 320 x 200 in it.
  D3DPRESENT_PARAMETERS p = windowed(512, 384);
  p.device_window = window_800;
  ASSERT_EQ(create_device(p, kHardwareVertexProcessing, 0xBAD0).result, kD3dOk);
  EXPECT_EQ(window(window_800)->width, 512);
  EXPECT_EQ(window(window_800)->height, 384);
}

TEST_F(DeviceTest, AutomaticDepthWithFormatZeroIsD24S8AndTheGameKeepsItsZero) {
  D3DPRESENT_PARAMETERS p = windowed(640, 480);
  p.enable_auto_depth_stencil = 1;
  const Created created = create_device(p);
  ASSERT_EQ(created.result, kD3dOk);
  ASSERT_EQ(renderer().texture_infos.size(), 2u);
  EXPECT_TRUE(same_info(renderer().texture_infos[1], {640, 480, 1, 4, false, 1, 0}));
  EXPECT_NE(created.log.find(" depth=1/0 "), std::string::npos) << created.log;
  EXPECT_EQ(created.written.auto_depth_stencil_format, 0u);
  const Device* device = find_object<Device>(created.device);
  const Surface* depth = find_object<Surface>(device->auto_depth);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->format, 75u);
  EXPECT_EQ(depth->usage, 2u);
  EXPECT_EQ(device->depth_stencil, device->auto_depth);
  EXPECT_EQ(device->state.render_states[7], 1u);  // ZENABLE

  const Created without = create_device(windowed(640, 480));
  EXPECT_EQ(find_object<Device>(without.device)->depth_stencil, 0u);
  EXPECT_EQ(find_object<Device>(without.device)->state.render_states[7], 0u);
}

TEST_F(DeviceTest, CreateDeviceSetsSinglePrecisionUnlessAskedToPreserve) {
  struct Case {
    uint32_t behavior;
    uint16_t control_word;
    const char* suffix;
  };
  for (const Case& c : {Case{kHardwareVertexProcessing, 0x007F, " (FPU set to single precision)"},
                        Case{kHardwareVertexProcessing | kFpuPreserve, 0x027F, " FPU_PRESERVE"}}) {
    state().fpu.cw = 0x027F;
    const Created created = create_device(windowed(64, 64), c.behavior);
    EXPECT_EQ(created.result, kD3dOk);
    EXPECT_EQ(state().fpu.cw, c.control_word);
    EXPECT_NE(created.log.find(c.suffix + std::string(") requested 64x64")), std::string::npos)
        << created.log;
  }
}

TEST_F(DeviceTest, TheLastDeviceCreatedIsCurrentUntilItIsDestroyed) {
  const uint32_t focus = 0xF0C5;
  const Created first = create_device(windowed(64, 64), 0x20, focus);
  Device* first_device = find_object<Device>(first.device);
  EXPECT_EQ(g_device.load(), first_device);
  EXPECT_EQ(count_of(first.device), 1u);

  const uint32_t d3d_count = count_of(d3d_);
  const uint32_t out = filled(16);
  EXPECT_EQ(call(first.device, kGetDirect3D, {out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), d3d_);
  EXPECT_EQ(count_of(d3d_), d3d_count + 1);
  EXPECT_EQ(call(first.device, kGetCreationParameters, {out}), kD3dOk);
  EXPECT_EQ(words(out, 4), (std::vector<uint32_t>{0, 1, focus, 0x20}));

  const Created second = create_device(windowed(64, 64));
  EXPECT_EQ(factory_.made(), 2u);
  EXPECT_EQ(g_device.load(), find_object<Device>(second.device));
  // Its death destroys its renderer and leaves no current device.
  EXPECT_EQ(call(second.device, kRelease), 0u);
  devices_.pop_back();
  EXPECT_EQ(factory_.destroyed(), 1u);
  EXPECT_EQ(g_device.load(), nullptr);
  // The first one's death after that touches nothing else.
  EXPECT_EQ(call(first.device, kRelease), 0u);
  devices_.pop_back();
  EXPECT_EQ(factory_.destroyed(), 2u);
}

// Games release surfaces after their device at shutdown and when they rebuild it: the
// GPU texture goes to the renderer of the device current then, or nowhere without one.
TEST_F(DeviceTest, ASurfaceReleasedAfterItsDeviceIsDestroyedByTheCurrentRenderer) {
  const Created created = create_device(windowed(64, 64));
  const uint32_t out = filled(4);
  std::vector<uint32_t> surfaces;
  ASSERT_EQ(call(created.device, kGetBackBuffer, {0, 0, 0, out}), kD3dOk);
  surfaces.push_back(mem::read_u32(out));
  ASSERT_EQ(call(created.device, kCreateRenderTarget, {32, 16, 21, 0, 0, 1, out, 0}), kD3dOk);
  surfaces.push_back(mem::read_u32(out));
  ASSERT_EQ(call(created.device, kCreateDepthStencilSurface, {32, 16, 75, 0, 0, 0, out, 0}),
            kD3dOk);
  surfaces.push_back(mem::read_u32(out));
  const uint32_t orphan = filled(4);
  ASSERT_EQ(call(created.device, kCreateRenderTarget, {8, 8, 21, 0, 0, 1, orphan, 0}), kD3dOk);
  std::vector<gfx::GpuTexture*> gpu;
  for (const uint32_t surface : surfaces) gpu.push_back(find_object<Surface>(surface)->gpu);
  ASSERT_EQ(call(created.device, kRelease), 0u);
  devices_.pop_back();

  // No device: the destruction is skipped.
  win32::com_objects().destroy(mem::read_u32(orphan));
  const Created next = create_device(windowed(64, 64));
  ASSERT_EQ(next.result, kD3dOk);
  const size_t before = renderer().destroyed_textures.size();
  for (const uint32_t surface : surfaces) win32::com_objects().destroy(surface);
  const std::vector<gfx::GpuTexture*> destroyed(renderer().destroyed_textures.begin() + before,
                                                renderer().destroyed_textures.end());
  EXPECT_EQ(destroyed, gpu);
}

// The window layer reports a window going: every device presenting to it, current or not,
// lets its surface go; a device of another window keeps its own.
TEST_F(DeviceTest, AWindowGoingTakesItsLayerFromTheDevicesShowingInIt) {
  std::vector<gfx::testkit::RecordingRenderer*> renderers;
  for (const uint32_t focus : {0xA1u, 0xA1u, 0xB2u}) {
    ASSERT_EQ(create_device(windowed(64, 64), kHardwareVertexProcessing, focus).result, kD3dOk);
    renderers.push_back(&renderer());
  }
  for (gfx::testkit::RecordingRenderer* r : renderers) r->layers.clear();
  release_window_layer(0xA1);
  EXPECT_EQ(renderers[0]->layers, std::vector<void*>{nullptr});
  EXPECT_EQ(renderers[1]->layers, std::vector<void*>{nullptr});
  EXPECT_TRUE(renderers[2]->layers.empty());
}

TEST_F(DeviceTest, CreateDeviceRefusals) {
  const Created current = create_device(windowed(64, 64));
  const uint32_t record = guest_copy(windowed(64, 64)), out = filled(4);
  for (const auto& [parameters, out_pointer] :
       {std::pair{0u, out}, std::pair{record, 0u}, std::pair{kGuestAccessibleEnd - 8, out}}) {
    EXPECT_EQ(call(d3d_, kCreateDevice, {0, 1, 0, 0x20, parameters, out_pointer}),
              kD3dErrInvalidCall);
    EXPECT_EQ(mem::read_u32(out), kFilled);
  }
  // Called on an object that is no IDirect3D9.
  const uint32_t create = mem::read_u32(mem::read_u32(d3d_) + 4 * kCreateDevice);
  EXPECT_EQ(call_thunk(create, {current.device, 0, 1, 0, 0x20, record, out}).eax,
            kD3dErrInvalidCall);
  EXPECT_EQ(mem::read_u32(out), kFilled);

  // Without a renderer nothing is published.
  gfx::override_create_metal([](const gfx::PresentOptions&) { return nullptr; });
  const auto refused = call_method(d3d_, kCreateDevice, {0, 1, 0, 0x20, record, out});
  EXPECT_EQ(refused.eax, kD3dErrNotAvailable);
  EXPECT_EQ(mem::read_u32(out), 0u);
  EXPECT_TRUE(refused.log.ends_with("\n[D3D9] CreateDevice: no renderer\n")) << refused.log;
  EXPECT_EQ(g_device.load(), find_object<Device>(current.device));
}

TEST_F(DeviceTest, TheRendererGetsTheCaptureSettings) {
  Settings& s = settings();
  const Settings saved = s;
  s.capture_dir = "captures";
  s.capture_frames = {3, 9};
  s.capture_all = true;
  create_device(windowed(64, 64));
  s = saved;
  EXPECT_EQ(renderer().options().capture_dir, "captures");
  EXPECT_EQ(renderer().options().capture_frames, (std::vector<uint32_t>{3, 9}));
  EXPECT_TRUE(renderer().options().capture_all);
}

TEST_F(DeviceTest, ResetRebuildsTheSwapChainAndTheFixedFunctionState) {
  const uint32_t device = make_device();
  Device* d = find_object<Device>(device);
  const uint32_t held = filled(4);
  ASSERT_EQ(call(device, kGetBackBuffer, {0, 0, 0, held}), kD3dOk);
  const uint32_t old_back_buffer = mem::read_u32(held);
  EXPECT_EQ(count_of(old_back_buffer), 3u);  // the device's, the binding's and the game's
  gfx::GpuTexture* old_gpu = find_object<Surface>(old_back_buffer)->gpu;
  const uint32_t texture = win32::com_objects().wrap(g_texture_iface, std::make_unique<Texture>());
  call(device, kSetTexture, {2, texture});
  call(device, kSetRenderState, {7, 0});
  call(device, kSetViewport, {guest_copy(gfx::D3DVIEWPORT9{8, 8, 16, 16, 0.5f, 0.75f})});

  D3DPRESENT_PARAMETERS p = windowed(1024, 768);
  p.enable_auto_depth_stencil = 1;
  p.auto_depth_stencil_format = 75;
  const uint32_t record = guest_copy(p);
  ASSERT_EQ(call(device, kReset, {record}), kD3dOk);

  // The old surface died with its GPU texture (its guest address may be the new one's).
  EXPECT_NE(std::find(renderer().destroyed_textures.begin(), renderer().destroyed_textures.end(),
                      old_gpu),
            renderer().destroyed_textures.end());
  ASSERT_NE(find_object<Surface>(d->back_buffer), nullptr);
  EXPECT_NE(find_object<Surface>(d->back_buffer)->gpu, old_gpu);
  EXPECT_EQ(find_object<Surface>(d->back_buffer)->width, 1024u);
  EXPECT_EQ(count_of(d->back_buffer), 2u);
  EXPECT_EQ(d->render_target, d->back_buffer);
  const auto viewport = d->state.viewport;
  EXPECT_EQ((std::array{viewport.x, viewport.y, viewport.width, viewport.height}),
            (std::array<uint32_t, 4>{0, 0, 1024, 768}));
  EXPECT_EQ(viewport.min_z, 0.0f);
  EXPECT_EQ(viewport.max_z, 1.0f);
  EXPECT_EQ((std::array{d->state.scissor.left, d->state.scissor.top, d->state.scissor.right,
                        d->state.scissor.bottom}),
            (std::array<int32_t, 4>{0, 0, 1024, 768}));
  EXPECT_EQ(d->state.render_states[7], 1u);
  EXPECT_EQ(guest_read<D3DPRESENT_PARAMETERS>(record).back_buffer_count, 1u);
  // The renderer and the bound textures stay.
  EXPECT_EQ(factory_.made(), 1u);
  EXPECT_EQ(d->textures[2], texture);
  // Two surfaces live: the new back buffer and depth surface.
  EXPECT_EQ(renderer().live_textures(), 2u);

  EXPECT_EQ(call(device, kReset, {0}), kD3dErrInvalidCall);
  EXPECT_EQ(call_thunk(device_thunk(kReset), {texture, record}).eax, kD3dErrInvalidCall);
}

TEST_F(DeviceTest, SmallMethods) {
  const uint32_t device = make_device();
  const uint32_t out = filled(16);
  struct Case {
    const char* what;
    uint32_t slot;
    std::vector<uint32_t> args;
    uint32_t result;
  };
  const Case cases[] = {
      {"TestCooperativeLevel", kTestCooperativeLevel, {}, kD3dOk},
      {"GetAvailableTextureMem", kGetAvailableTextureMem, {}, 0x20000000},
      {"EvictManagedResources", kEvictManagedResources, {}, kD3dOk},
      {"SetCursorProperties", kSetCursorProperties, {0, 0, 0}, 0},
      {"SetCursorPosition", kSetCursorPosition, {10, 10, 0}, 0},
      {"ShowCursor", kShowCursor, {1}, 0},
      {"GetNumberOfSwapChains", kGetNumberOfSwapChains, {}, 1},
      {"SetDialogBoxMode", kSetDialogBoxMode, {1}, kD3dOk},
      {"SetGammaRamp", kSetGammaRamp, {0, 0, out}, kD3dOk},
      {"GetBackBuffer index 1", kGetBackBuffer, {0, 1, 0, out}, kD3dErrInvalidCall},
      {"GetBackBuffer without out", kGetBackBuffer, {0, 0, 0, 0}, kD3dErrInvalidCall},
      {"GetSwapChain index 1", kGetSwapChain, {1, out}, kD3dErrInvalidCall},
      {"GetSwapChain without out", kGetSwapChain, {0, 0}, kD3dErrInvalidCall},
      {"GetDirect3D without out", kGetDirect3D, {0}, kD3dErrInvalidCall},
      {"GetDeviceCaps without record", kGetDeviceCaps, {0}, kD3dErrInvalidCall},
      {"GetDisplayMode without record", kGetDisplayMode, {0, 0}, kD3dErrInvalidCall},
      {"GetCreationParameters without record", kGetCreationParameters, {0}, kD3dErrInvalidCall},
      {"GetRasterStatus without record", kGetRasterStatus, {0, 0}, kD3dOk},
      {"GetGammaRamp without record", kGetGammaRamp, {0, 0}, kD3dOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call_slot(device, c.slot, c.args).eax, c.result) << c.what;
  EXPECT_EQ(mem::read_u32(out), kFilled);  // no refused call wrote

  const uint32_t ramp = filled(3 * 512);
  EXPECT_EQ(call(device, kGetGammaRamp, {0, ramp}), kD3dOk);
  for (const uint32_t channel : {0u, 1u, 2u}) {
    const uint32_t at = ramp + 512 * channel;
    EXPECT_EQ(mem::read<uint16_t>(at), 0u);
    EXPECT_EQ(mem::read<uint16_t>(at + 2 * 128), 128u * 257);
    EXPECT_EQ(mem::read<uint16_t>(at + 2 * 255), 65535u);
  }
  EXPECT_EQ(call(device, kGetDisplayMode, {0, out}), kD3dOk);
  EXPECT_EQ(words(out, 4), (std::vector<uint32_t>{1280, 720, 60, 22}));
  EXPECT_EQ(call(device, kGetRasterStatus, {0, out}), kD3dOk);
  EXPECT_EQ(words(out, 2), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(call(device, kGetDeviceCaps, {filled(304)}), kD3dOk);
}

TEST_F(DeviceTest, TheImplicitSwapChain) {
  const uint32_t device = make_device();
  const uint32_t out = filled(56);
  ASSERT_EQ(call(device, kGetSwapChain, {0, out}), kD3dOk);
  const uint32_t chain = mem::read_u32(out);
  EXPECT_EQ(count_of(chain), 2u);
  ASSERT_EQ(call(chain, kScGetDevice, {out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), device);
  call(device, kRelease);

  const uint32_t back_buffer = find_object<Device>(device)->back_buffer;
  ASSERT_EQ(call(chain, kScGetBackBuffer, {0, 0, out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), back_buffer);
  EXPECT_EQ(call(chain, kScGetBackBuffer, {1, 0, out}), kD3dErrInvalidCall);
  ASSERT_EQ(call(chain, kScGetPresentParameters, {out}), kD3dOk);
  const auto p = guest_read<D3DPRESENT_PARAMETERS>(out);
  EXPECT_EQ(std::memcmp(&p, &find_object<Device>(device)->present, sizeof p), 0);
  EXPECT_EQ(p.back_buffer_width, 640u);
  ASSERT_EQ(call(chain, kScGetDisplayMode, {out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), 1280u);
  EXPECT_EQ(call(chain, kScGetRasterStatus, {out}), kD3dOk);
  EXPECT_EQ(call(chain, kScPresent, {0, 0, 0, 0, 0}), kD3dOk);
  EXPECT_EQ(renderer().presents.size(), 1u);

  // The swap chain's methods on another object.
  const uint32_t other = filled(56);
  struct Foreign {
    uint32_t slot;
    std::vector<uint32_t> args;
  };
  const Foreign calls[] = {{kScPresent, {device, 0, 0, 0, 0, 0}},
                           {kScGetBackBuffer, {device, 0, 0, other}},
                           {kScGetDisplayMode, {device, other}},
                           {kScGetPresentParameters, {device, other}}};
  for (const Foreign& c : calls)
    EXPECT_EQ(call_thunk(mem::read_u32(g_swapchain_iface.vtable() + 4 * c.slot), c.args).eax,
              kD3dErrInvalidCall)
        << c.slot;
  EXPECT_EQ(mem::read_u32(other), kFilled);
  EXPECT_EQ(renderer().presents.size(), 1u);
}

}  // namespace
}  // namespace vl::host::d3d9
