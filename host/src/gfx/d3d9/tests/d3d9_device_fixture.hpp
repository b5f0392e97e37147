// What the device tests share: the slots they call, and a fixture whose devices are made
// through Direct3DCreate9 and CreateDevice with recording renderers.
#pragma once

#include "d3d9_guest_records.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/gfx/testkit/recording_renderer.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace vl::host::d3d9::testing {

// IDirect3DDevice9's slots.
enum DeviceSlot : uint32_t {
  kAddRef = 1,
  kRelease = 2,
  kTestCooperativeLevel = 3,
  kGetAvailableTextureMem = 4,
  kEvictManagedResources = 5,
  kGetDirect3D = 6,
  kGetDeviceCaps = 7,
  kGetDisplayMode = 8,
  kGetCreationParameters = 9,
  kSetCursorProperties = 10,
  kSetCursorPosition = 11,
  kShowCursor = 12,
  kGetSwapChain = 14,
  kGetNumberOfSwapChains = 15,
  kReset = 16,
  kPresent = 17,
  kGetBackBuffer = 18,
  kGetRasterStatus = 19,
  kSetDialogBoxMode = 20,
  kSetGammaRamp = 21,
  kGetGammaRamp = 22,
  kCreateTexture = 23,
  kCreateCubeTexture = 25,
  kCreateVertexBuffer = 26,
  kCreateIndexBuffer = 27,
  kCreateRenderTarget = 28,
  kCreateDepthStencilSurface = 29,
  kUpdateSurface = 30,
  kUpdateTexture = 31,
  kGetRenderTargetData = 32,
  kGetFrontBufferData = 33,
  kStretchRect = 34,
  kColorFill = 35,
  kCreateOffscreenPlainSurface = 36,
  kSetRenderTarget = 37,
  kGetRenderTarget = 38,
  kSetDepthStencilSurface = 39,
  kGetDepthStencilSurface = 40,
  kBeginScene = 41,
  kEndScene = 42,
  kClear = 43,
  kSetTransform = 44,
  kGetTransform = 45,
  kMultiplyTransform = 46,
  kSetViewport = 47,
  kGetViewport = 48,
  kSetMaterial = 49,
  kGetMaterial = 50,
  kSetLight = 51,
  kGetLight = 52,
  kLightEnable = 53,
  kGetLightEnable = 54,
  kSetClipPlane = 55,
  kGetClipPlane = 56,
  kSetRenderState = 57,
  kGetRenderState = 58,
  kGetTexture = 64,
  kSetTexture = 65,
  kGetTextureStageState = 66,
  kSetTextureStageState = 67,
  kGetSamplerState = 68,
  kSetSamplerState = 69,
  kValidateDevice = 70,
  kSetPaletteEntries = 71,
  kSetCurrentTexturePalette = 73,
  kGetCurrentTexturePalette = 74,
  kSetScissorRect = 75,
  kGetScissorRect = 76,
  kSetSoftwareVertexProcessing = 77,
  kGetSoftwareVertexProcessing = 78,
  kSetNPatchMode = 79,
  kGetNPatchMode = 80,
  kDrawPrimitive = 81,
  kDrawIndexedPrimitive = 82,
  kDrawPrimitiveUP = 83,
  kDrawIndexedPrimitiveUP = 84,
  kCreateVertexDeclaration = 86,
  kSetVertexDeclaration = 87,
  kGetVertexDeclaration = 88,
  kSetFVF = 89,
  kGetFVF = 90,
  kCreateVertexShader = 91,
  kSetVertexShader = 92,
  kGetVertexShader = 93,
  kSetVertexShaderConstantF = 94,
  kGetVertexShaderConstantF = 95,
  kSetVertexShaderConstantI = 96,
  kGetVertexShaderConstantI = 97,
  kSetVertexShaderConstantB = 98,
  kGetVertexShaderConstantB = 99,
  kSetStreamSource = 100,
  kGetStreamSource = 101,
  kSetStreamSourceFreq = 102,
  kGetStreamSourceFreq = 103,
  kSetIndices = 104,
  kGetIndices = 105,
  kCreatePixelShader = 106,
  kSetPixelShader = 107,
  kGetPixelShader = 108,
  kSetPixelShaderConstantF = 109,
  kGetPixelShaderConstantF = 110,
  kSetPixelShaderConstantI = 111,
  kGetPixelShaderConstantI = 112,
  kSetPixelShaderConstantB = 113,
  kGetPixelShaderConstantB = 114,
};

// IDirect3DSwapChain9's slots.
enum SwapChainSlot : uint32_t {
  kScPresent = 3,
  kScGetBackBuffer = 5,
  kScGetRasterStatus = 6,
  kScGetDisplayMode = 7,
  kScGetDevice = 8,
  kScGetPresentParameters = 9,
};

inline constexpr uint32_t kCreateDevice = 16;  // IDirect3D9's slot
inline constexpr uint32_t kHardwareVertexProcessing = 0x40;
inline constexpr uint32_t kFpuPreserve = 0x2;
inline constexpr uint32_t kFilled = 0xCCCCCCCC;

inline D3DPRESENT_PARAMETERS windowed(uint32_t width, uint32_t height) {
  D3DPRESENT_PARAMETERS p{};
  p.back_buffer_width = width;
  p.back_buffer_height = height;
  p.swap_effect = 1;  // DISCARD
  p.windowed = 1;
  return p;
}

// A guest block of `size` bytes of 0xCC.
inline uint32_t filled(uint32_t size) {
  const uint32_t block = win32::testing::scratch(size);
  std::memset(mem::ptr(block), 0xCC, size);
  return block;
}

template <class T>
uint32_t guest_copy(const T& value) {
  const uint32_t block = win32::testing::scratch(sizeof(T));
  mem::copy_in(block, &value, sizeof(T));
  return block;
}

template <class T>
T guest_read(uint32_t address) {
  T value{};
  mem::copy_out(&value, address, sizeof(T));
  return value;
}

// The method in the object's vtable slot with a list of arguments after the object.
inline win32::testing::ImportResult call_slot(uint32_t object, uint32_t slot,
                                              std::span<const uint32_t> args) {
  std::vector<uint32_t> all{object};
  all.insert(all.end(), args.begin(), args.end());
  return win32::testing::call_thunk(mem::read_u32(mem::read_u32(object) + 4 * slot), all);
}

// The guest words from the address on.
inline std::vector<uint32_t> words(uint32_t address, uint32_t count) {
  std::vector<uint32_t> out(count);
  mem::copy_out(out.data(), address, 4 * count);
  return out;
}

inline uint32_t count_of(uint32_t object) { return mem::read_u32(object + 4); }

class DeviceTest : public win32::testing::Win32Test {
 protected:
  struct Created {
    uint32_t result = 0;
    uint32_t device = 0;             // what the out-pointer holds afterwards
    std::string log;
    D3DPRESENT_PARAMETERS written{};  // the game's record afterwards
  };

  void SetUp() override {
    Win32Test::SetUp();
    d3d_ = win32::testing::call_import("d3d9.dll", "Direct3DCreate9", {32}).eax;
    ASSERT_NE(d3d_, 0u);
  }
  void TearDown() override {
    for (const uint32_t device : devices_) win32::com_objects().destroy(device);
    win32::com_objects().destroy(d3d_);
  }

  Created create_device(const D3DPRESENT_PARAMETERS& parameters,
                        uint32_t behavior = kHardwareVertexProcessing, uint32_t focus = 0) {
    const uint32_t record = guest_copy(parameters), out = filled(4);
    const auto call =
        win32::testing::call_method(d3d_, kCreateDevice, {0, 1, focus, behavior, record, out});
    Created created{call.eax, mem::read_u32(out), call.log,
                    guest_read<D3DPRESENT_PARAMETERS>(record)};
    if (created.result == kD3dOk) devices_.push_back(created.device);
    return created;
  }

  // A windowed 640 x 480 device with automatic depth; its renderer is renderer().
  uint32_t make_device() {
    D3DPRESENT_PARAMETERS p = windowed(640, 480);
    p.enable_auto_depth_stencil = 1;
    p.auto_depth_stencil_format = 75;
    const Created created = create_device(p);
    EXPECT_EQ(created.result, kD3dOk) << created.log;
    return created.device;
  }

  gfx::testkit::RecordingRenderer& renderer() { return *factory_.last(); }

  uint32_t call(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args = {}) {
    return win32::testing::call_method(object, slot, args).eax;
  }

  gfx::testkit::RecordingFactory factory_;
  uint32_t d3d_ = 0;
  std::vector<uint32_t> devices_;
};

}  // namespace vl::host::d3d9::testing
