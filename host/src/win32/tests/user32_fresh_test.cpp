// First values of USER32 in a process: HWNDs, class atoms and message times. The
// parent process sets nothing up, so each death-test child starts as the runtime does.
#include "user32_fixture.hpp"

#include "vl/host/guest_memory.hpp"

namespace vl::host::win32 {
namespace {

using testing::ChildChecks;
using testing::guest_text;
using testing::nested_user32;
using testing::scratch;
using testing::start_process;
using testing::WndProc;
using ::testing::ExitedWithCode;

// Standard error belongs to the death test here: calls go uncaptured.
uint32_t register_class(std::string_view name) {
  const uint32_t wc = scratch(40);
  mem::write_u32(wc + 4, WndProc::thunk());
  mem::write_u32(wc + 36, guest_text(name));
  return nested_user32("RegisterClassA", {wc});
}

uint32_t create_window(std::string_view class_name) {
  return nested_user32("CreateWindowExA",
                       {0, guest_text(class_name), 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});
}

TEST(User32FreshDeathTest, FirstHandlesAtomsAndTimes) {
  EXPECT_EXIT(
      {
        start_process();
        ChildChecks checks;
        checks.check(register_class("Game Window") == 0xC000, "the first atom is 0xC000");
        checks.check(register_class("Second") == 0xC001, "the second atom is 0xC001");
        checks.check(create_window("Game Window") == 0x00C00010,
                     "the first window is 0x00C00010");
        checks.check(create_window("Second") == 0x00C00014, "the second is 0x00C00014");
        post_message(0x00C00010, 0x100, 0x41, 0);
        const uint32_t msg = scratch(28);
        checks.check(nested_user32("PeekMessageA", {msg, 0, 0, 0, 1}) == 1, "a message is queued");
        checks.check(mem::read_u32(msg + 16) == 0, "the first message has time 0");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vl::host::win32
