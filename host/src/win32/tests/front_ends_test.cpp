// The DirectInput 8 front end without its devices, called through its thunk (DirectSound
// and vorbisfile have their own tests).
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/dinput8.hpp"
#include "vl/host/win32/test_kit.hpp"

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

}  // namespace
}  // namespace vl::host::win32
