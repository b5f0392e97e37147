// The emulated process: handles, modules, the process record, the last error and the
// end of the process.
#include "vl/host/exit_work.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call;
using ::testing::ExitedWithCode;

// The alias below gives the exit tests a suite name ending in DeathTest. GoogleTest runs such
// suites ahead of the others, so their child processes come before a test here starts a thread.
class ProcessTest : public testing::Win32Test {};
using ProcessDeathTest = ProcessTest;

TEST(Handles, NeverReusedAndSharedWhileInUse) {
  // The destructor reports through the pointer, so the test sees the moment the last owner goes.
  // The flag must outlive the object.
  struct Probe : KObject {
    explicit Probe(bool* dead) : dead(dead) {}
    ~Probe() override { *dead = true; }
    bool* dead;
  };
  bool dead = false;
  const uint32_t first = handle_insert(std::make_shared<Probe>(&dead));
  const uint32_t second = handle_insert(std::make_shared<HeapObject>());
  EXPECT_EQ(second, first + 4);
  std::shared_ptr<Probe> held = handle_as<Probe>(first);
  ASSERT_TRUE(held);
  EXPECT_FALSE(handle_as<HeapObject>(first));  // another kind
  EXPECT_TRUE(handle_close(first));
  EXPECT_FALSE(handle_close(first));
  EXPECT_FALSE(handle_lookup(first));
  EXPECT_FALSE(dead);  // the lookup still owns it
  held.reset();
  EXPECT_TRUE(dead);
  // The closed first handle is not handed out again: numbering goes on after the second one in
  // steps of 4.
  EXPECT_EQ(handle_insert(std::make_shared<HeapObject>()), second + 4);
  EXPECT_FALSE(handle_lookup(0));
}

// A name is cut to what follows the last slash or backslash, lowered, and given .dll if it lacks
// that ending, so an .exe name gets it too.
TEST(Modules, NamesNormaliseToOneHandle) {
  EXPECT_EQ(normalise_module_name("C:\\Windows\\System32\\D3D9.DLL"), "d3d9.dll");
  EXPECT_EQ(normalise_module_name("dir/sub\\dsound"), "dsound.dll");
  EXPECT_EQ(normalise_module_name("gta_sa.exe"), "gta_sa.exe.dll");
  const uint32_t d3d9 = module_handle_for("D3D9");
  EXPECT_NE(d3d9, 0u);
  EXPECT_EQ(module_handle_for("C:\\Windows\\System32\\d3d9.dll"), d3d9);
  // With the low 20 bits clear and 0x7C on top, only bits 20 to 23 can tell modules apart, which
  // leaves room for 16 handles.
  EXPECT_EQ(d3d9 & 0xFFFFF, 0u);
  EXPECT_EQ(d3d9 >> 24, 0x7Cu);
  EXPECT_EQ(module_name_for(d3d9), "d3d9.dll");
  EXPECT_NE(module_handle_for("winmm"), d3d9);
  EXPECT_EQ(module_handle_for("gta_sa.exe"), 0u);
  EXPECT_EQ(module_handle_for("mss32.dll"), 0u);
  EXPECT_EQ(module_name_for(0x12340000), "");
  for (std::string_view name : kNativeModules) EXPECT_TRUE(is_native_module(name));
  EXPECT_TRUE(is_native_module("EAX"));
  EXPECT_FALSE(is_native_module("msvcrt.dll"));
}

TEST_F(ProcessTest, LastErrorNeedsAGuestThread) {
  set_last_error(31);
  // Starting from 1 shows that the 0 checked below really came from last_error() on the host
  // thread.
  uint32_t seen = 1;
  std::thread host_only([&] {
    set_last_error(5);  // nothing to store it in
    seen = last_error();
  });
  host_only.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(last_error(), 31u);
}

TEST_F(ProcessTest, ProcessRecordAndCommandLine) {
  const ProcessInfo& p = process();
  EXPECT_EQ(p.image_base, 0x400000u);
  EXPECT_EQ(p.game_dir, testing::test_home() + "/game");
  EXPECT_EQ(p.user_dir,
            std::filesystem::path(testing::test_home()) / "Library/Application Support/Velmora");
  EXPECT_TRUE(std::filesystem::is_directory(p.user_dir / "Documents"));

  const uint32_t line = call("GetCommandLineA", {});
  const std::string text = mem::read_cstr(line, 100);
  EXPECT_EQ(text, "\"C:\\GTA San Andreas\\gta_sa.exe\"");
  // The drive with its backslash takes 3 characters, the folder 15, the next backslash 1 and the
  // file name 10; the two quotes bring 29 to 31.
  EXPECT_EQ(text.size(), 31u);
  EXPECT_EQ(allocator().size_of(line), 32u);  // a block of exactly the text and its 0
}

TEST(UserFiles, HomeOrElseThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  // The value is copied because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  const std::string restore = saved != nullptr ? saved : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_files_folder(), "/home/someone/Library/Application Support/Velmora");

  const passwd* entry = getpwuid(getuid());
  const std::filesystem::path from_database =
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir
          ? std::filesystem::path(entry->pw_dir) / "Library/Application Support/Velmora"
          : std::filesystem::path();
  unsetenv("HOME");
  EXPECT_EQ(user_files_folder(), from_database);  // never a shared folder such as /tmp
  // An empty HOME is treated like a missing one, so the result does not turn into a relative path.
  setenv("HOME", "", 1);
  EXPECT_EQ(user_files_folder(), from_database);
  if (saved != nullptr) setenv("HOME", restore.c_str(), 1);
}

// The pattern covers the child's whole stderr, so a line from the atexit handler would break the
// match: exit_process ends the process without running such handlers.
TEST_F(ProcessDeathTest, ExitProcessEndsAtOnce) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        exit_process(42);
      },
      ExitedWithCode(42), "^\\[EXIT\\] process exited with code 42\n$");
}

// The exit work is registered in the child process alone, so the test process is left as it was.
// The pattern fixes the order: the work runs before the exit line is written.
TEST_F(ProcessDeathTest, ExitProcessRunsTheExitWorkFirst) {
  EXPECT_EXIT(
      {
        set_exit_work([] { std::fputs("exit work\n", stderr); });
        exit_process(3);
      },
      ExitedWithCode(3), "^exit work\n\\[EXIT\\] process exited with code 3\n$");
}

}  // namespace
}  // namespace vl::host::win32
