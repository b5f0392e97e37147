// Hostile calls: the guest pointers a buggy game or a broken mod hands the emulated
// functions, against the real guest space and its real guards (the null area, the top
// guard and the guard below a guest thread's stack). Where Windows catches the fault the
// call answers with its error and writes nothing; where Windows raises it in the program
// the run ends as a fatal guest error naming the function; never a host signal.
#include "user32_fixture.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/advapi32_registry.hpp"
#include "vl/host/win32/kernel32_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::Callbacks;
using testing::create_window;
using testing::ensure_class;
using testing::guest_text;
using testing::scratch;
using ::testing::ExitedWithCode;

// The lowest byte of the 64 KiB guard below the stack of a guest thread made once.
uint32_t stack_guard() {
  static const uint32_t guard = [] {
    const uint32_t handle = call("CreateThread", {0, 0, Callbacks::thunk(1), 0, 0, 0});
    EXPECT_EQ(call("WaitForSingleObject", {handle, 0xFFFFFFFF}), 0u);
    return handle_as<ThreadObject>(handle)->thread->stack_limit - 0x10000;
  }();
  return guard;
}

struct Place {
  const char* what;
  uint32_t address;
  bool first_byte_open;  // the place is two bytes before a guard
};

// Where a hostile pointer points: inside each kind of guard, or two bytes before one, so
// that a record or a text that starts there runs into it.
std::vector<Place> places() {
  const uint32_t guard = stack_guard();
  return {{"null area", 0x8, false},
          {"end of the null area", 0xFFFE, false},
          {"top guard", 0xFFFF0004, false},
          {"into the top guard", 0xFFFEFFFE, true},
          {"stack guard", guard + 0x8000, false},
          {"into a stack guard", guard - 2, true}};
}

// The two accessible bytes before each guard: texts that start there run into the guard,
// and a call that is refused leaves them as they are.
constexpr uint16_t kBeforeGuard = 0x4141;  // "AA"
void mark_before_guards() {
  mem::write<uint16_t>(0xFFFEFFFE, kBeforeGuard);
  mem::write<uint16_t>(stack_guard() - 2, kBeforeGuard);
}
bool before_guards_kept() {
  return mem::read<uint16_t>(0xFFFEFFFE) == kBeforeGuard &&
         mem::read<uint16_t>(stack_guard() - 2) == kBeforeGuard;
}

constexpr uint32_t kUnchanged = 0x5EED;  // the last error before each call
constexpr uint32_t kDdErrInvalidParams = 0x80070057;

class HostileCallTest : public testing::User32Test {
 protected:
  // An open registry key, a window, a DirectDraw object, a semaphore and a finished thread.
  void SetUp() override {
    User32Test::SetUp();
    const uint32_t out = scratch(4);
    ASSERT_EQ(call_import("ADVAPI32.dll", "RegOpenKeyExA",
                          {kHkeyCurrentUser,
                           guest_text("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                      "Shell Folders"),
                           0, 0, out})
                  .eax,
              0u);
    key_ = mem::read_u32(out);
    ensure_class("hostile");
    window_ = create_window("hostile", "hostile");
    ASSERT_EQ(call_import("ddraw.dll", "DirectDrawCreateEx", {0, out, 0, 0}).eax, 0u);
    ddraw_ = mem::read_u32(out);
    semaphore_ = call("CreateSemaphoreA", {0, 0, 4, 0});
    thread_ = call("CreateThread", {0, 0, Callbacks::thunk(1), 0, 0, 0});
    call("WaitForSingleObject", {thread_, 0xFFFFFFFF});
  }

  uint32_t key_ = 0, window_ = 0, ddraw_ = 0, semaphore_ = 0, thread_ = 0;
};

// A call with one hostile argument: `bad` is its index in `args`. The function touches
// the memory from `first_touched` bytes after the argument on, so the argument is set that
// far before the place.
struct Hostile {
  const char* module;
  const char* function;
  std::vector<uint32_t> args;
  size_t bad;
  uint32_t result = 0;
  uint32_t error = kUnchanged;
  Conv conv = kStdcall;
  uint32_t first_touched = 0;
};

std::vector<uint32_t> at_place(const Hostile& h, const Place& place) {
  std::vector<uint32_t> args = h.args;
  args[h.bad] = place.address - h.first_touched;
  return args;
}

TEST_F(HostileCallTest, WindowsErrorsForPointersWindowsCatches) {
  const uint32_t buffer = scratch(64), size = scratch(4), text = guest_text("text");
  const uint32_t personal = guest_text("Personal");
  const Hostile calls[] = {
      {"KERNEL32.dll", "QueryPerformanceCounter", {0}, 0, 0, 998},
      {"KERNEL32.dll", "QueryPerformanceFrequency", {0}, 0, 0, 998},
      {"KERNEL32.dll", "VirtualQuery", {0x400000, 0, 28}, 1, 0, 998},
      {"KERNEL32.dll", "VirtualProtect", {0x400000, 0x1000, 4, 0}, 3, 0, 998},
      {"KERNEL32.dll", "ReleaseSemaphore", {semaphore_, 1, 0}, 2, 0, 998},
      {"KERNEL32.dll", "VirtualAlloc", {0, 0x1000, 0x1000, 4}, 0, 0, 487},
      {"KERNEL32.dll", "IsBadReadPtr", {0, 4}, 0, 1},
      {"KERNEL32.dll", "IsBadWritePtr", {0, 4}, 0, 1},
      {"KERNEL32.dll", "lstrlenA", {0}, 0, 0},
      {"KERNEL32.dll", "lstrcpyA", {0, text}, 0, 0},
      {"KERNEL32.dll", "lstrcpyA", {buffer, 0}, 1, 0},
      {"KERNEL32.dll", "lstrcatA", {0, text}, 0, 0},
      {"KERNEL32.dll", "lstrcatA", {buffer, 0}, 1, 0},
      {"ADVAPI32.dll", "RegOpenKeyExA", {kHkeyCurrentUser, text, 0, 0, 0}, 4, 998},
      {"ADVAPI32.dll", "RegOpenKeyA", {kHkeyCurrentUser, 0, size}, 1, 998},
      {"ADVAPI32.dll", "RegCreateKeyExA", {kHkeyCurrentUser, text, 0, 0, 0, 0, 0, 0, size}, 7, 998},
      {"ADVAPI32.dll", "RegCreateKeyExA", {kHkeyCurrentUser, text, 0, 0, 0, 0, 0, size, 0}, 8, 998},
      {"ADVAPI32.dll", "RegQueryValueExA", {key_, personal, 0, 0, buffer, size}, 3, 998},
      {"ADVAPI32.dll", "RegQueryValueExA", {key_, personal, 0, 0, buffer, 0}, 5, 998},
      {"ADVAPI32.dll", "RegQueryValueExA", {key_, personal, 0, 0, 0, size}, 4, 998},
      {"ADVAPI32.dll", "RegQueryValueExA", {key_, 0, 0, 0, buffer, size}, 1, 998},
      {"ADVAPI32.dll", "RegSetValueExA", {key_, 0, 0, 1, buffer, 4}, 1, 998},
      {"USER32.dll", "PeekMessageA", {0, 0, 0, 0, 1}, 0, 0, 998},
      {"ddraw.dll", "DirectDrawCreateEx", {0, 0, 0, 0}, 1, kDdErrInvalidParams},
      {"ddraw.dll", "IDirectDraw7::GetAvailableVidMem", {ddraw_, 0, 0, size}, 2, kDdErrInvalidParams},
      {"ddraw.dll", "IDirectDraw7::GetAvailableVidMem", {ddraw_, 0, size, 0}, 3, kDdErrInvalidParams},
  };
  // A message queued before is still there after every refused PeekMessageA.
  post_message(window_, 0x400, 1, 2);
  for (const Hostile& h : calls)
    for (const Place& place : places()) {
      SCOPED_TRACE(fmt::format("{}({}) at the {}", h.function, h.bad, place.what));
      mem::write_cstr(buffer, "kept");
      mem::write_u32(size, 26);  // room for the value asked for
      mark_before_guards();
      set_last_error(kUnchanged);
      const auto r = call_import(h.module, h.function, at_place(h, place));
      EXPECT_EQ(r.eax, h.result);
      EXPECT_EQ(last_error(), h.error);
      EXPECT_TRUE(before_guards_kept());
      EXPECT_EQ(mem::read_cstr(buffer, 64), "kept");
      EXPECT_EQ(mem::read_u32(size), 26u);
    }
  EXPECT_EQ(testing::drain_queue(), (std::vector<testing::Msg>{{window_, 0x400, 1, 2}}));
  EXPECT_EQ(call("ReleaseSemaphore", {semaphore_, 4, 0}), 1u);  // nothing was released
}

TEST_F(HostileCallTest, IsBadCodePtrAsksForOneByte) {
  for (const Place& place : places())
    EXPECT_EQ(call("IsBadCodePtr", {place.address}), place.first_byte_open ? 0u : 1u) << place.what;
}

using HostileCallDeathTest = HostileCallTest;

// Windows raises these in the program: the run ends with status 4 and a line that names
// the function, whichever guard the pointer meets.
TEST_F(HostileCallDeathTest, AccessViolationsAreFatalGuestErrorsNamingTheFunction) {
  const uint32_t buffer = scratch(64), text = guest_text("text");
  const uint32_t format = guest_text("%d");
  const Hostile calls[] = {
      {.module = "KERNEL32.dll", .function = "GetVersionExA", .args = {0}, .bad = 0,
       .first_touched = 4},  // the size field is not read
      {"KERNEL32.dll", "GetStartupInfoA", {0}, 0},
      {"KERNEL32.dll", "GetSystemInfo", {0}, 0},
      {"KERNEL32.dll", "GlobalMemoryStatus", {0}, 0},
      {"KERNEL32.dll", "GetModuleFileNameA", {0, 0, 64}, 1},
      {"KERNEL32.dll", "GetSystemDirectoryA", {0, 64}, 0},
      {"KERNEL32.dll", "GetModuleHandleA", {0}, 0},
      {"KERNEL32.dll", "InitializeCriticalSection", {0}, 0},
      {"KERNEL32.dll", "InitializeCriticalSectionAndSpinCount", {0, 0}, 0},
      {"KERNEL32.dll", "InterlockedIncrement", {0}, 0},
      {"KERNEL32.dll", "InterlockedDecrement", {0}, 0},
      {"KERNEL32.dll", "InterlockedExchange", {0, 1}, 0},
      {"KERNEL32.dll", "GetCPInfo", {1252, 0}, 1},
      {"KERNEL32.dll", "GetSystemTimeAsFileTime", {0}, 0},
      {"KERNEL32.dll", "GetLocalTime", {0}, 0},
      {"KERNEL32.dll", "GetTimeZoneInformation", {0}, 0},
      {"KERNEL32.dll", "GetExitCodeThread", {thread_, 0}, 1},
      {"KERNEL32.dll", "CreateThread", {0, 0, Callbacks::thunk(1), 0, 0, 0}, 5},
      {"KERNEL32.dll", "lstrcmpiA", {text, 0}, 1},
      {"USER32.dll", "GetWindowRect", {window_, 0}, 1},
      {"USER32.dll", "GetClientRect", {window_, 0}, 1},
      {"USER32.dll", "ClientToScreen", {window_, 0}, 1},
      {"USER32.dll", "DispatchMessageA", {0}, 0},
      {"USER32.dll", "SystemParametersInfoA", {0x30, 0, 0, 0}, 2},
      {"USER32.dll", "wsprintfA", {0, format, 12345}, 0, 0, kUnchanged, kCdecl},
      {"USER32.dll", "wsprintfA", {buffer, 0, 5}, 1, 0, kUnchanged, kCdecl},
      // A wild object: its count, 4 bytes after it, is where the method reads first.
      {.module = "ddraw.dll", .function = "IDirectDraw7::AddRef", .args = {0}, .bad = 0,
       .first_touched = 4},
      {.module = "ddraw.dll", .function = "IDirectDraw7::Release", .args = {0}, .bad = 0,
       .first_touched = 4},
  };
  GuestThread* thread = current_thread();
  for (const Hostile& h : calls)
    for (const Place& place : places()) {
      mark_before_guards();
      const std::vector<uint32_t> args = at_place(h, place);
      EXPECT_EXIT(call_guest(thread->state, thunk_for(h.module, h.function, 0), args,
                             h.conv == kStdcall),
                  ExitedWithCode(4), fmt::format("^\\[ACCESS\\] [^!]+!{}: ", h.function))
          << h.function << " at the " << place.what;
    }
}

// A fixed VirtualAlloc is the program's: the heap never hands out its pages afterwards,
// and a fixed address the heap has already cut blocks from is refused.
TEST_F(HostileCallTest, FixedVirtualAllocIsNeverHandedOutAgain) {
  constexpr uint32_t kCommit = 0x1000, kReadWrite = 4;
  const uint32_t reserved = call("VirtualAlloc", {0, 0x10000, 0x2000, kReadWrite});
  ASSERT_NE(reserved, 0u);
  // Committing inside a reservation made before gives the same pages.
  EXPECT_EQ(call("VirtualAlloc", {reserved + 0x1234, 0x100, kCommit, kReadWrite}), reserved + 0x1000);

  // Above everything the heap has handed out: 32 MiB claimed, then filled.
  const uint32_t fixed = reserved + 0x100000, length = 0x2000000;
  ASSERT_EQ(call("VirtualAlloc", {fixed, length, 0x3000, kReadWrite}), fixed);
  mem::fill(fixed, 0x77, length);
  const uint32_t page_block = call("HeapAlloc", {0, 0, 0x8000000});  // 128 MiB
  const uint32_t region = call("VirtualAlloc", {0, 0x10000, 0x3000, kReadWrite});
  std::vector<uint32_t> blocks;  // enough small blocks for new chunks
  for (int i = 0; i < 40; ++i) blocks.push_back(call("HeapAlloc", {0, 0, 0x100000}));
  const auto overlaps = [&](uint32_t address, uint64_t size) {
    return address < fixed + uint64_t(length) && address + size > fixed;
  };
  EXPECT_FALSE(overlaps(page_block, 0x8000000));
  EXPECT_FALSE(overlaps(region, 0x10000));
  for (const uint32_t block : blocks) EXPECT_FALSE(overlaps(block, 0x100000)) << std::hex << block;
  const uint8_t* bytes = mem::checked_ptr(fixed, length);
  EXPECT_EQ(size_t(std::count(bytes, bytes + length, 0x77)), length);  // the data is kept

  // Heap memory (a live block, the chunk around it) is refused, and the block is kept.
  const uint32_t block = call("HeapAlloc", {0, 0, 100});
  mem::write_u32(block, 0xC0FFEE);
  set_last_error(0);
  EXPECT_EQ(call("VirtualAlloc", {block + 16, 16, kCommit, kReadWrite}), 0u);
  EXPECT_EQ(last_error(), 487u);
  EXPECT_EQ(mem::read_u32(block), 0xC0FFEEu);
  // Outside the arena the pages are there already, as before.
  EXPECT_EQ(call("VirtualAlloc", {0x1001234, 0x100, kCommit, kReadWrite}), 0x1001000u);
}

}  // namespace
}  // namespace vl::host::win32
