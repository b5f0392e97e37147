// First values of the registry and the millisecond timer in a process. The parent sets
// nothing up, so each death-test child starts as the runtime does.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <gtest/gtest.h>

namespace vl::host::win32 {
namespace {

using testing::ChildChecks;
using testing::guest_text;
using testing::scratch;
using testing::start_process;
using ::testing::ExitedWithCode;

// Looks up the thunk by module and name and calls it on the current thread, so start_process()
// must have run earlier in the same child.
uint32_t call_named(std::string_view module, std::string_view name,
                    std::initializer_list<uint32_t> args) {
  return call_guest(current_thread()->state, thunk_for(module, name, 0), args, true);
}

// Opens one key twice without closing it and expects handles 4 apart. The exact values hold only
// while no key has been opened in the process, hence the child; failed checks reach the parent
// through the exit code.
TEST(RegistryFreshDeathTest, FirstRegistryHandles) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        const uint32_t out = scratch(4);
        const uint32_t subkey = guest_text(
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\");
        checks.check(call_named("ADVAPI32.dll", "RegOpenKeyExA",
                                {0x80000001, subkey, 0, 0x20019, out}) == 0,
                     "the shell folders key opens");
        checks.check(mem::read_u32(out) == 0x80001000, "the first handle is 0x80001000");
        call_named("ADVAPI32.dll", "RegOpenKeyExA", {0x80000001, subkey, 0, 0x20019, out});
        checks.check(mem::read_u32(out) == 0x80001004, "the next handle is 0x80001004");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// The reading must be exactly 0x10000, which is 65536, so this has to be the first use of the
// timer in the child.
TEST(RegistryFreshDeathTest, FirstTimeGetTimeIs65536) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        checks.check(call_named("WINMM.dll", "timeGetTime", {}) == 0x10000, "the first reading");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vl::host::win32
