// The file functions of KERNEL32.dll, called through their thunks over a temporary
// game folder and Documents folder.
#include "files_fixture.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::guest_text;
using testing::scratch;

// Calls the emulated WriteFile and GetFileType through their thunks and compares the return value,
// the last error, the count word and the captured log. Text written to a standard handle comes
// back in the log of the call's result. Count words start as 0xDEAD and the last error as 0 where
// they are compared, so a value left by an earlier call cannot pass for an answer.
class FilesTest : public testing::GuestFilesTest {};

TEST_F(FilesTest, StandardHandlesWriteToStandardError) {
  const uint32_t text = guest_text("hello\n");
  const uint32_t written = scratch(4);
  for (const int which : {0, 1, 2}) {
    mem::write_u32(written, 0xDEAD);
    const auto r = call_import("KERNEL32.dll", "WriteFile", {std_handle(which), text, 6, written, 0});
    EXPECT_EQ(r.eax, 1u) << which;
    EXPECT_EQ(r.log, "hello\n") << which;
    EXPECT_EQ(mem::read_u32(written), 6u) << which;
  }
  // Through GetStdHandle, as a console program does; no count word.
  const uint32_t out = call("GetStdHandle", {0xFFFFFFF5});
  const auto r = call_import("KERNEL32.dll", "WriteFile", {out, text, 2, 0, 0});
  EXPECT_EQ(r.eax, 1u);
  EXPECT_EQ(r.log, "he");
  EXPECT_EQ(call("GetFileType", {out}), 2u);
}

TEST_F(FilesTest, WritesOfRangesOutsideTheGuestSpaceFail) {
  const uint32_t written = scratch(4);
  struct Case {
    uint32_t buffer, count, written;
  };
  // The first buffer wraps, as 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits. The second lies in the null
  // area. The third is readable, but only two bytes of its count word fit below the end of the
  // address space.
  const Case cases[] = {
      {0xFFFFFFF0, 0x20, written}, {0x1000, 4, written}, {guest_text("ok"), 2, 0xFFFFFFFE}};
  for (const Case& c : cases) {
    mem::write_u32(written, 0xDEAD);
    set_last_error(0);
    const auto r = call_import("KERNEL32.dll", "WriteFile", {std_handle(2), c.buffer, c.count, c.written, 0});
    EXPECT_EQ(r.eax, 0u) << std::hex << c.buffer;
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(last_error(), 998u);
    EXPECT_EQ(mem::read_u32(written), 0xDEADu);
  }
}

TEST_F(FilesTest, OtherHandlesAreNoFiles) {
  const uint32_t heap = call("HeapCreate", {0, 0, 0});
  for (const uint32_t handle : {0u, 0xFFFFFFFFu, heap}) {
    set_last_error(0);
    EXPECT_EQ(call("WriteFile", {handle, guest_text("x"), 1, 0, 0}), 0u);
    EXPECT_EQ(last_error(), 6u);
    set_last_error(0);
    EXPECT_EQ(call("GetFileType", {handle}), 0u);
    EXPECT_EQ(last_error(), 0u);
  }
}

}  // namespace
}  // namespace vl::host::win32
