// First values of a process. The parent process sets nothing up, so each death-test
// child starts as the runtime does.
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"

namespace vl::host::win32 {
namespace {

using testing::call_uncaptured;
using testing::ChildChecks;
using testing::start_process;
using ::testing::ExitedWithCode;

// Checks the first handles, module addresses and tick count that a new process gives out. Each
// body runs in the child of EXPECT_EXIT, where start_process comes before the first guest call,
// and the parent accepts exit code 0 alone. The numbers depend on the order of calls, so another
// handle or module request ahead of a check would shift the values after it.
TEST(FreshProcessDeathTest, StandardHandlesComeFirst) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        checks.check(std_handle(0) == 0x100 && std_handle(1) == 0x104 && std_handle(2) == 0x108,
                     "standard handles 0x100, 0x104, 0x108");
        checks.check(call_uncaptured("GetStdHandle", {uint32_t(-11)}) == 0x104,
                     "GetStdHandle(-11) is 0x104");
        const uint32_t heap = call_uncaptured("HeapCreate", {0, 0, 0});
        checks.check(heap == 0x10C, "the next handle is 0x10C");
        call_uncaptured("CloseHandle", {heap});
        checks.check(call_uncaptured("HeapCreate", {0, 0, 0}) == 0x110, "0x10C is not reused");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// Module handles are 0x100000 apart and are given at the first request, whichever function makes
// it. The request for gta_sa.exe comes between the first and second module and uses up no slot, so
// kernel32 still gets 0x7C100000.
TEST(FreshProcessDeathTest, ModuleHandlesInOrderOfFirstRequest) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        const uint32_t d3d9 = call_uncaptured("LoadLibraryA", {testing::guest_text("D3D9")});
        checks.check(d3d9 == 0x7C000000, "the first module gets 0x7C000000");
        checks.check(module_handle_for("C:\\Windows\\System32\\d3d9.dll") == 0x7C000000,
                     "a path names the same module");
        checks.check(module_handle_for("gta_sa.exe") == 0, "the executable is no built-in module");
        checks.check(module_handle_for("kernel32") == 0x7C100000, "the second gets 0x7C100000");
        checks.check(module_handle_for("D3D9.DLL") == 0x7C000000, "the first keeps its handle");
        checks.check(module_handle_for("user32") == 0x7C200000, "the third gets 0x7C200000");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// An exact comparison works only because the first count does not depend on how long start_process
// took.
TEST(FreshProcessDeathTest, FirstTickCountIs65536) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        checks.check(call_uncaptured("GetTickCount", {}) == 0x10000, "the first tick count");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vl::host::win32
