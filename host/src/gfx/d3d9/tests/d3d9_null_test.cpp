// Direct3DCreate9 without a Direct3D 9 device.
#include "vl/host/win32/test_kit.hpp"

namespace vl::host::d3d9 {
namespace {

using win32::testing::call_import;

// Calls the import with version 32 and expects a null interface in eax, plus one log line that
// repeats the argument.
class D3d9Test : public win32::testing::Win32Test {};

TEST_F(D3d9Test, Direct3DCreate9FailsAsWithoutADriver) {
  const auto d3d = call_import("d3d9.dll", "Direct3DCreate9", {32});
  EXPECT_EQ(d3d.eax, 0u);
  EXPECT_EQ(d3d.log, "[D3D9] Direct3DCreate9(32): no Direct3D 9 device in this runtime\n");
}

}  // namespace
}  // namespace vl::host::d3d9
