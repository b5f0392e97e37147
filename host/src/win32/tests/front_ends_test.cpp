// The DirectInput 8 and vorbisfile front ends without their devices and decoder, called
// through their thunks (DirectSound has its own tests).
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/dinput8.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/vorbisfile.hpp"

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::scratch;

class FrontEndsTest : public testing::Win32Test {};

TEST_F(FrontEndsTest, DirectInputFailsAsWithoutTheDevice) {
  const uint32_t out = scratch(4);
  mem::write_u32(out, 0xFFFFFFFF);
  EXPECT_EQ(call_import("DINPUT8.dll", "DirectInput8Create", {0x400000, 0x800, 0, out, 0}).eax,
            kDiErrDeviceNotReg);
  EXPECT_EQ(mem::read_u32(out), 0u);
}

TEST_F(FrontEndsTest, VorbisfileWithoutADecoder) {
  const auto vorbis = [](std::string_view name, std::initializer_list<uint32_t> args) {
    return call_import("vorbisfile.dll", name, args, kCdecl);
  };
  const auto open = vorbis("ov_open_callbacks", {1, 2, 0, 0, 3, 4, 5, 6});
  EXPECT_EQ(int32_t(open.eax), kOvEImpl);
  EXPECT_EQ(open.log, "[VORBIS] ov_open_callbacks: no Ogg Vorbis decoder in this runtime\n");
  EXPECT_EQ(vorbis("ov_clear", {2}).eax, 0u);
  EXPECT_EQ(int32_t(vorbis("ov_read", {2, 0x10000, 4096, 0, 2, 1, 0}).eax), kOvEInval);
  EXPECT_EQ(vorbis("ov_info", {2, 0xFFFFFFFF}).eax, 0u);
  EXPECT_EQ(int32_t(vorbis("ov_time_seek", {2, 0, 0x40240000}).eax), kOvEInval);  // 10.0

  // The time queries answer on the guest x87 stack.
  const uint16_t sw = state().fpu.sw;
  vorbis("ov_time_total", {2, 0xFFFFFFFF});
  vorbis("ov_time_tell", {2});
  EXPECT_EQ(x87_pop(state()), double(kOvEInval));
  EXPECT_EQ(x87_pop(state()), double(kOvEInval));
  EXPECT_EQ(state().fpu.sw, sw);
}

}  // namespace
}  // namespace vl::host::win32
