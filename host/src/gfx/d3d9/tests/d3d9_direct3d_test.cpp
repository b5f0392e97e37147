// Direct3DCreate9 and the IDirect3D9 object, called by vtable slot through the thunks.
#include "d3d9_results.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/display_modes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/windows.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace vl::host::d3d9 {
namespace {

using namespace gfx;  // the D3DFORMAT names
using win32::testing::call_import;
using win32::testing::call_method;
using win32::testing::guest_bytes;
using win32::testing::scratch;

// IDirect3D9's slots.
enum : uint32_t {
  // Slot numbers index the object's vtable, so each must match the interface's declaration order.
  // Slot 1, AddRef, has no name here because no test calls it.
  kQueryInterface = 0,
  kRelease = 2,
  // From here the values count up by one, so a name inserted or moved shifts all later slots.
  // GetAdapterMonitor ends up at 15.
  kRegisterSoftwareDevice = 3,
  kGetAdapterCount,
  kGetAdapterIdentifier,
  kGetAdapterModeCount,
  kEnumAdapterModes,
  kGetAdapterDisplayMode,
  kCheckDeviceType,
  kCheckDeviceFormat,
  kCheckDeviceMultiSampleType,
  kCheckDepthStencilMatch,
  kCheckDeviceFormatConversion,
  kGetDeviceCaps,
  kGetAdapterMonitor,
};

// What a guest word reads as after filled() has set its four bytes to 0xCC. Finding it again shows
// that the call under test did not write there.
constexpr uint32_t kFilled = 0xCCCCCCCC;

// Each test runs against its own object: SetUp creates it through the import, the tests call its
// slots by number, and TearDown releases it.
class Direct3DTest : public win32::testing::Win32Test {
 protected:
  void SetUp() override {
    // The base class is set up before the first guest call is made.
    Win32Test::SetUp();
    d3d_ = call_import("d3d9.dll", "Direct3DCreate9", {32}).eax;
    // A fatal assertion here skips the test body, which would otherwise call methods through a
    // null object.
    ASSERT_NE(d3d_, 0u);
  }
  // Gives back the single reference SetUp received. A test that creates a second object has to
  // release that one itself, as CreationLine does.
  void TearDown() override { call_method(d3d_, kRelease); }

  // Passes on only the return value. Tests that also check the log text use call_method directly.
  uint32_t call(uint32_t slot, std::initializer_list<uint32_t> args) {
    return call_method(d3d_, slot, args).eax;
  }

  // A guest block of `size` bytes of 0xCC.
  static uint32_t filled(uint32_t size) {
    // The pattern is nonzero on purpose: a field the callee sets to 0 can then be told from one it
    // never touched.
    const uint32_t block = scratch(size);
    std::memset(mem::ptr(block), 0xCC, size);
    return block;
  }

  // Guest address of the object, 0 until SetUp has run.
  uint32_t d3d_ = 0;
};

TEST_F(Direct3DTest, CreationLine) {
  const auto created = call_import("d3d9.dll", "Direct3DCreate9", {32});
  EXPECT_NE(created.eax, 0u);
  EXPECT_NE(created.eax, d3d_);  // every call makes a new object
  // The whole line is compared, and the mode count comes from the same list that the enumeration
  // test walks.
  EXPECT_EQ(created.log, fmt::format("[D3D9] Direct3DCreate9(sdk=32), mode 1280x720@60, {} modes\n",
                                     display_modes().size()));
  // Release returns the references left, so 0 shows that creation handed out exactly one.
  EXPECT_EQ(call_method(created.eax, kRelease).eax, 0u);
}

TEST_F(Direct3DTest, AdapterIdentifierInAZeroedRecord) {
  // Starts as zeros and receives only the fields that should be set. Comparing all 1100 bytes then
  // also proves that the gaps, text tails and unused fields were cleared.
  std::vector<uint8_t> expected(1100, 0);
  // Copies the characters without a terminator; the zeros already in the vector end each text.
  const auto put_text = [&](size_t at, std::string_view text) {
    std::memcpy(expected.data() + at, text.data(), text.size());
  };
  const auto put_word = [&](size_t at, uint32_t value) {
    std::memcpy(expected.data() + at, &value, 4);
  };
  put_text(0, "velmora.dll");
  put_text(512, "Velmora Metal");
  put_text(1024, "\\\\.\\DISPLAY1");
  // Low half of the 64-bit driver version, with the high half at 1060. Read as 16-bit parts from
  // the top, the two give 6.0.1.0.
  put_word(1056, 0x00010000);
  put_word(1060, 0x00060000);
  put_word(1064, 0x106B);
  put_word(1068, 1);
  put_word(1096, 1);

  // Filled with 0xCC first, so a callee that skipped clearing the record would fail the comparison
  // below.
  const uint32_t record = filled(1100);
  EXPECT_EQ(call(kGetAdapterIdentifier, {0, 0, record}), kD3dOk);
  EXPECT_EQ(std::vector<uint8_t>(mem::ptr(record), mem::ptr(record) + 1100), expected);
  // Building the view from a plain pointer stops at the first zero byte, so this also checks that
  // the device name is terminated inside its field.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(mem::ptr(record + 1024))),
            R"(\\.\DISPLAY1)");

  // Only adapter 0 exists. For adapter 1 the call must fail before it writes, which the last line
  // checks on the record's first word.
  const uint32_t untouched = filled(1100);
  EXPECT_EQ(call(kGetAdapterIdentifier, {1, 0, untouched}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kGetAdapterIdentifier, {0, 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(mem::read_u32(untouched), kFilled);
}

TEST_F(Direct3DTest, DisplayModes) {
  const auto& modes = display_modes();
  // Fatal because an empty list would make `last` below wrap round to 0xFFFFFFFF.
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(call(kGetAdapterCount, {}), 1u);
  // Modes are listed for X8R8G8B8 alone. The variant with alpha has none, although the device
  // accepts it as a back buffer format.
  EXPECT_EQ(call(kGetAdapterModeCount, {0, kFormatX8R8G8B8}), modes.size());
  // This method returns a count and not a status, so a bad adapter shows up as 0 modes.
  EXPECT_EQ(call(kGetAdapterModeCount, {1, kFormatX8R8G8B8}), 0u);
  EXPECT_EQ(call(kGetAdapterModeCount, {0, kFormatA8R8G8B8}), 0u);

  // A mode record is four words: width, height, refresh rate and format.
  const uint32_t mode = filled(16);
  // Reads the guest block anew at each call, so the same lambda serves both the enumerated and the
  // current mode.
  const auto mode_words = [&] {
    return std::vector<uint32_t>{mem::read_u32(mode), mem::read_u32(mode + 4),
                                 mem::read_u32(mode + 8), mem::read_u32(mode + 12)};
  };
  // The last valid index is the upper edge; the table of refused calls tries the index just after
  // it.
  const uint32_t last = uint32_t(modes.size() - 1);
  EXPECT_EQ(call(kEnumAdapterModes, {0, kFormatX8R8G8B8, last, mode}), kD3dOk);
  // 60 is the refresh rate in Hz and 22 is the number of X8R8G8B8.
  EXPECT_EQ(mode_words(), (std::vector<uint32_t>{modes[last].width, modes[last].height, 60, 22}));
  // Each row breaks one argument and keeps the others valid: the index, then the format, then the
  // adapter.
  for (const auto& [adapter, format, index] :
       {std::tuple{0u, kFormatX8R8G8B8, last + 1}, std::tuple{0u, kFormatA8R8G8B8, 0u},
        std::tuple{1u, kFormatX8R8G8B8, 0u}})
    EXPECT_EQ(call(kEnumAdapterModes, {adapter, format, index, mode}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kEnumAdapterModes, {0, kFormatX8R8G8B8, 0, 0}), kD3dErrInvalidCall);

  // The same block is reused, so the current mode has to replace what the enumeration left in it.
  EXPECT_EQ(call(kGetAdapterDisplayMode, {0, mode}), kD3dOk);
  EXPECT_EQ(mode_words(), (std::vector<uint32_t>{1280, 720, 60, 22}));
  EXPECT_EQ(call(kGetAdapterDisplayMode, {1, mode}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kGetAdapterDisplayMode, {0, 0}), kD3dErrInvalidCall);
  // The monitor handle does not depend on the adapter: 7, which no adapter has, yields the same
  // value as 0.
  EXPECT_EQ(call(kGetAdapterMonitor, {0}), 0x00D00001u);
  EXPECT_EQ(call(kGetAdapterMonitor, {7}), 0x00D00001u);
}

TEST_F(Direct3DTest, DeviceTypeAndFormatChecks) {
  struct Type {
    uint32_t adapter, type, adapter_format, back_buffer_format, result;
  };
  // A back buffer of unknown format is accepted, as are the two 32-bit formats. The 16-bit format,
  // an adapter format with alpha, device type 2 and adapter 1 each fail with "not available"
  // rather than "invalid call".
  const Type types[] = {
      {0, 1, kFormatX8R8G8B8, kFormatUnknown, kD3dOk},
      {0, 1, kFormatX8R8G8B8, kFormatA8R8G8B8, kD3dOk},
      {0, 1, kFormatX8R8G8B8, kFormatX8R8G8B8, kD3dOk},
      {0, 1, kFormatX8R8G8B8, kFormatR5G6B5, kD3dErrNotAvailable},
      {0, 1, kFormatA8R8G8B8, kFormatA8R8G8B8, kD3dErrNotAvailable},
      {0, 2, kFormatX8R8G8B8, kFormatX8R8G8B8, kD3dErrNotAvailable},  // REF
      {1, 1, kFormatX8R8G8B8, kFormatX8R8G8B8, kD3dErrNotAvailable},
  };
  // The final argument, 1, asks for windowed mode in every row.
  for (const Type& t : types)
    EXPECT_EQ(call(kCheckDeviceType, {t.adapter, t.type, t.adapter_format, t.back_buffer_format, 1}),
              t.result)
        << t.adapter << " " << t.type << " " << t.adapter_format << " " << t.back_buffer_format;

  // Usage bits as the API numbers them. They can be combined, which two rows of the table below
  // do.
  constexpr uint32_t kRenderTarget = 1, kDepthStencil = 2, kAutoGen = 0x400,
                     kVertexTexture = 0x100000;
  // Resource type numbers. The missing 5 is the cube texture, which has no row in this table.
  constexpr uint32_t kSurface = 1, kVolume = 2, kTexture = 3, kVolumeTexture = 4,
                     kVertexBuffer = 6, kIndexBuffer = 7;
  // A format that is refused for a texture but accepted for a vertex buffer, which shows that the
  // format does not matter for buffers.
  constexpr uint32_t kA8P8 = 40;
  struct Format {
    uint32_t usage, resource, format, result;
  };
  // Usage and resource decide along with the format. R5G6B5 can be sampled but not rendered to,
  // and DXT5 can be sampled but gets no generated mipmaps. The vertex texture bit causes a refusal
  // even beside a valid depth request, and volume resources are refused for a format that 2D
  // textures accept.
  const Format formats[] = {
      {kRenderTarget, kSurface, kFormatR5G6B5, kD3dErrNotAvailable},
      {0, kTexture, kFormatR5G6B5, kD3dOk},
      {kRenderTarget, kTexture, kFormatX8R8G8B8, kD3dOk},
      {kRenderTarget, kTexture, kFormatA8R8G8B8, kD3dOk},
      {kAutoGen, kTexture, kFormatDxt5, kD3dErrNotAvailable},
      {0, kTexture, kFormatDxt5, kD3dOk},
      {kAutoGen, kTexture, kFormatA8R8G8B8, kD3dOk},
      {kDepthStencil, kSurface, kFormatD24S8, kD3dOk},
      {kDepthStencil, kSurface, kFormatX8R8G8B8, kD3dErrNotAvailable},
      {0, kTexture, kFormatD24S8, kD3dErrNotAvailable},  // depth only with DEPTHSTENCIL
      {kVertexTexture, kTexture, kFormatA8R8G8B8, kD3dErrNotAvailable},
      {kVertexTexture | kDepthStencil, kSurface, kFormatD24S8, kD3dErrNotAvailable},
      {kDepthStencil | kRenderTarget, kSurface, kFormatD16, kD3dOk},  // DEPTHSTENCIL decides
      {0, kVertexBuffer, kA8P8, kD3dOk},
      {0, kIndexBuffer, kFormatUnknown, kD3dOk},
      {0, kVolumeTexture, kFormatA8R8G8B8, kD3dErrNotAvailable},
      {0, kVolume, kFormatA8R8G8B8, kD3dErrNotAvailable},
      {0, kTexture, kA8P8, kD3dErrNotAvailable},
  };
  // std::hex stays in force for the rest of the message, so the resource number prints in
  // hexadecimal too.
  for (const Format& f : formats)
    EXPECT_EQ(call(kCheckDeviceFormat, {0, 1, kFormatX8R8G8B8, f.usage, f.resource, f.format}),
              f.result)
        << std::hex << "usage 0x" << f.usage << " resource " << f.resource << " format 0x"
        << f.format;

  // Both 22s are X8R8G8B8, as adapter and as render target format. Only the last argument changes
  // between the two calls: a depth format matches, a colour format does not.
  EXPECT_EQ(call(kCheckDepthStencilMatch, {0, 1, 22, 22, kFormatD16}), kD3dOk);
  EXPECT_EQ(call(kCheckDepthStencilMatch, {0, 1, 22, 22, kFormatX8R8G8B8}), kD3dErrNotAvailable);
  // The source is X8R8G8B8 in both calls, so the target alone decides: A1R5G5B5 is accepted and
  // A4R4G4B4 is refused.
  EXPECT_EQ(call(kCheckDeviceFormatConversion, {0, 1, kFormatX8R8G8B8, kFormatA1R5G5B5}), kD3dOk);
  EXPECT_EQ(call(kCheckDeviceFormatConversion, {0, 1, kFormatX8R8G8B8, kFormatA4R4G4B4}),
            kD3dErrNotAvailable);
}

TEST_F(Direct3DTest, OnlyNoMultisampling) {
  const uint32_t quality = filled(4);
  // The fifth argument is the sample type. Type 2 is refused and the quality word keeps its fill,
  // so a caller must not read it after a failure.
  EXPECT_EQ(call(kCheckDeviceMultiSampleType, {0, 1, 22, 1, 2, quality}), kD3dErrNotAvailable);
  EXPECT_EQ(mem::read_u32(quality), kFilled);
  // Type 0 means no multisampling. It succeeds and reports one quality level.
  EXPECT_EQ(call(kCheckDeviceMultiSampleType, {0, 1, 22, 1, 0, quality}), kD3dOk);
  EXPECT_EQ(mem::read_u32(quality), 1u);
  // The quality pointer is optional, so null still succeeds.
  EXPECT_EQ(call(kCheckDeviceMultiSampleType, {0, 1, 22, 1, 0, 0}), kD3dOk);
  // A nonnull pointer is range checked: one address near the bottom of the address space and one
  // near its top give an error instead of a write.
  for (const uint32_t outside : {0x100u, 0xFFFFFFF0u})
    EXPECT_EQ(call(kCheckDeviceMultiSampleType, {0, 1, 22, 1, 0, outside}), kD3dErrInvalidCall);
}

TEST_F(Direct3DTest, CapsFillTheWholeRecord) {
  // Every field set, by its byte offset in the published D3DCAPS9; the rest stays 0.
  struct Field {
    // The offset must be a multiple of 4, because the loop below turns it into a word index.
    uint32_t offset, value;
    const char* name;
  };
  // Float fields are compared by bit pattern, so that the whole record can be checked as 32-bit
  // words.
  const auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
  // A field without a row is expected to be 0. The volume texture fields at 72, 80 and 96 are
  // among those, in step with the volume refusals in DeviceTypeAndFormatChecks. A capability added
  // to the device needs a row here.
  const Field fields[] = {
      {0, 1, "DeviceType"},
      {8, 0x00020000, "Caps"},
      {12, 0x60020000, "Caps2"},
      {16, 0x00000320, "Caps3"},
      {20, 0x80000001, "PresentationIntervals"},
      {24, 1, "CursorCaps"},
      {28, 0x001BBFF0, "DevCaps"},
      {32, 0x0003CEF2, "PrimitiveMiscCaps"},
      {36, 0x07732191, "RasterCaps"},
      {40, 0xFF, "ZCmpCaps"},
      {44, 0x3FFF, "SrcBlendCaps"},
      {48, 0x3FFF, "DestBlendCaps"},
      {52, 0xFF, "AlphaCmpCaps"},
      {56, 0x00084208, "ShadeCaps"},
      {60, 0x00014C05, "TextureCaps"},
      {64, 0x07030700, "TextureFilterCaps"},
      {68, 0x07030700, "CubeTextureFilterCaps"},
      {76, 0x3F, "TextureAddressCaps"},
      {84, 0x1F, "LineCaps"},
      {88, 8192, "MaxTextureWidth"},
      {92, 8192, "MaxTextureHeight"},
      {100, 8192, "MaxTextureRepeat"},
      {104, 8192, "MaxTextureAspectRatio"},
      {108, 16, "MaxAnisotropy"},
      {112, f(1.0e10f), "MaxVertexW"},
      {116, f(-1.0e8f), "GuardBandLeft"},
      {120, f(-1.0e8f), "GuardBandTop"},
      {124, f(1.0e8f), "GuardBandRight"},
      {128, f(1.0e8f), "GuardBandBottom"},
      {136, 0x1FF, "StencilCaps"},
      {140, 0x00100008, "FVFCaps"},
      {144, 0x03FFFFFF, "TextureOpCaps"},
      {148, 8, "MaxTextureBlendStages"},
      {152, 8, "MaxSimultaneousTextures"},
      {156, 0x3B, "VertexProcessingCaps"},
      {160, 8, "MaxActiveLights"},
      {176, f(64.0f), "MaxPointSize"},
      {180, 0xFFFFF, "MaxPrimitiveCount"},
      {184, 0xFFFFFF, "MaxVertexIndex"},
      {188, 8, "MaxStreams"},
      {192, 255, "MaxStreamStride"},
      {196, 0xFFFE0200, "VertexShaderVersion"},
      {200, 256, "MaxVertexShaderConst"},
      {204, 0xFFFF0200, "PixelShaderVersion"},
      {208, f(65504.0f), "PixelShader1xMaxValue"},
      {212, 0x41, "DevCaps2"},
      {232, 1, "NumberOfAdaptersInGroup"},
      {236, 0x3FF, "DeclTypes"},
      {240, 1, "NumSimultaneousRTs"},
      {244, 0x03000300, "StretchRectFilterCaps"},
      {248, 1, "VS20Caps.Caps"},
      {252, 24, "VS20Caps.DynamicFlowControlDepth"},
      {256, 32, "VS20Caps.NumTemps"},
      {260, 4, "VS20Caps.StaticFlowControlDepth"},
      {264, 0x1F, "PS20Caps.Caps"},
      {268, 24, "PS20Caps.DynamicFlowControlDepth"},
      {272, 32, "PS20Caps.NumTemps"},
      {276, 4, "PS20Caps.StaticFlowControlDepth"},
      {280, 512, "PS20Caps.NumInstructionSlots"},
      {288, 0xFFFF, "MaxVShaderInstructionsExecuted"},
      {292, 0xFFFF, "MaxPShaderInstructionsExecuted"},
  };
  // The record is 304 bytes, or 76 words. Offset 244, for example, lands in word 61.
  std::vector<uint32_t> expected(304 / 4, 0);
  std::vector<const char*> names(304 / 4, "a field left 0");
  for (const Field& field : fields) {
    expected[field.offset / 4] = field.value;
    names[field.offset / 4] = field.name;
  }
  // One extra word after the record keeps its fill and so catches a write that runs too far.
  const uint32_t caps = filled(304 + 4);
  EXPECT_EQ(call(kGetDeviceCaps, {0, 1, caps}), kD3dOk);
  // Walks every word and not just the table's rows, so a field set by mistake is reported as "a
  // field left 0" with its offset.
  for (uint32_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(mem::read_u32(caps + 4 * i), expected[i]) << names[i] << " at " << 4 * i;
  EXPECT_EQ(mem::read_u32(caps + 304), kFilled);  // nothing past the record
  // The adapter and the pointer are tested apart: first a bad adapter with a good block, then the
  // reverse.
  EXPECT_EQ(call(kGetDeviceCaps, {1, 1, caps}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kGetDeviceCaps, {0, 1, 0}), kD3dErrInvalidCall);
}

TEST_F(Direct3DTest, RecordsThatLeaveTheGuestSpaceAreRefused) {
  // The last 256 bytes below the guest space's end: no record fits there.
  const uint32_t near_end = kGuestAccessibleEnd - 256;
  // Filled by hand because this range is at a fixed address, while filled() takes its block from
  // scratch.
  std::memset(mem::ptr(near_end), 0xCC, 256);
  // The caps record needs 304 bytes and the identifier 1100, so both start inside the guest space
  // and end beyond it. Checking only the start address would let them through.
  EXPECT_EQ(call(kGetDeviceCaps, {0, 1, near_end}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kGetAdapterIdentifier, {0, 0, near_end}), kD3dErrInvalidCall);
  // A mode record takes 16 bytes and only 8 are left here.
  EXPECT_EQ(call(kGetAdapterDisplayMode, {0, kGuestAccessibleEnd - 8}), kD3dErrInvalidCall);
  EXPECT_EQ(call(kEnumAdapterModes, {0, kFormatX8R8G8B8, 0, kGuestAccessibleEnd - 8}),
            kD3dErrInvalidCall);
  // Reads back all 64 words: the range must be checked before the first write, since a partly
  // written record would show here. The assertion is fatal, so only the first changed word is
  // reported.
  for (uint32_t at = near_end; at < kGuestAccessibleEnd; at += 4)
    ASSERT_EQ(mem::read_u32(at), kFilled) << std::hex << at;
}

TEST_F(Direct3DTest, SlotsWithoutHandlerReportOnce) {
  // The report names the module, interface and method, and its last number is the value returned
  // in eax, D3DERR_INVALIDCALL.
  const auto first = call_method(d3d_, kRegisterSoftwareDevice, {0});
  EXPECT_EQ(first.eax, kD3dErrInvalidCall);
  EXPECT_EQ(first.log, "[COM] d3d9.dll!IDirect3D9::RegisterSoftwareDevice not implemented "
                       "(caller 0xfffffff0), returning 0x8876086c\n");
  // A repeated call returns the same error but adds no log text, so a guest that keeps calling the
  // slot does not flood the log.
  const auto again = call_method(d3d_, kRegisterSoftwareDevice, {0});
  EXPECT_EQ(again.eax, kD3dErrInvalidCall);
  EXPECT_EQ(again.log, "");
}

TEST_F(Direct3DTest, QueryInterfaceRefusesAndLogsEachInterfaceIdOnce) {
  // IID_IDirect3D9, and another interface id.
  const uint32_t d3d9 = guest_bytes({0xCA, 0xCB, 0xBD, 0x81, 0xD4, 0x64, 0x6D, 0x42, 0xAE, 0x8D,
                                     0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C});
  // An id is stored as one 32-bit and two 16-bit little-endian values, then eight bytes in order.
  // The bytes 67 45 23 01 therefore print as 01234567, and AB 89 as 89AB.
  const uint32_t other = guest_bytes({0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23,
                                      0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
  const uint32_t out = filled(4);
  // Even the object's own interface id is refused.
  const auto first = call_method(d3d_, kQueryInterface, {d3d9, out});
  EXPECT_EQ(first.eax, win32::kENoInterface);
  EXPECT_EQ(first.log, "[D3D9] QueryInterface {81BDCBCA-64D4-426D-AE8D-AD0147F4275C} refused\n");
  // The output word is cleared on refusal, so the guest finds null there and not the old fill.
  EXPECT_EQ(mem::read_u32(out), 0u);
  // The id was reported above, so nothing is logged now. The null output pointer must be tolerated
  // as well.
  EXPECT_EQ(call_method(d3d_, kQueryInterface, {d3d9, 0}).log, "");
  // A different id gets its own line, so the record of what was reported is kept by id and not by
  // method.
  EXPECT_EQ(call_method(d3d_, kQueryInterface, {other, 0}).log,
            "[D3D9] QueryInterface {01234567-89AB-CDEF-0123-456789ABCDEF} refused\n");
}

}  // namespace
}  // namespace vl::host::d3d9
