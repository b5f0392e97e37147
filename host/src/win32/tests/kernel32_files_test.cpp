// The file functions of KERNEL32.dll, called through their thunks over a temporary
// game folder and Documents folder.
#include "kernel32_files_fixture.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::call_uncaptured;
using testing::guest_text;
using testing::guest_wide;
using testing::scratch;
namespace fs = std::filesystem;

// Drives the emulated file calls end to end: a guest call goes through its thunk, and the test
// compares the returned word, the last error, the log line and the host files behind it. The
// helpers of FilesTest build the guest side of a call, while put, contents and snapshot work on
// the host directly, so one side checks the other. Both folders are emptied before each test, and
// a relative name starts from the game folder until a test changes the current directory. The last
// error persists between calls, so a test seeds it where a stale value could mislead.
constexpr uint32_t kRead = 0x80000000;
constexpr uint32_t kWrite = 0x40000000;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;
// The same bit as kWrite, but it belongs in the flags argument and not in the access argument; the
// compiler cannot tell the two apart.
constexpr uint32_t kOverlappedFlag = 0x40000000;
// Both the failed handle of CreateFile and FindFirstFile and the failure word of SetFilePointer,
// GetFileSize and GetFileAttributes.
constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Calls a KERNEL32.dll function with the argument words of a table row.
testing::ImportResult call_words(std::string_view name, const std::vector<uint32_t>& args) {
  ::testing::internal::CaptureStderr();
  // A table row holds its arguments in a vector, so this goes straight to the thunk. The final
  // true marks the call as stdcall.
  const uint32_t eax = call_guest(current_thread()->state, thunk_for("KERNEL32.dll", name, 0), args, true);
  // The call has to be over before GetCapturedStderr, which ends the capture begun above and
  // returns its text.
  testing::ImportResult r{eax, ::testing::internal::GetCapturedStderr()};
  // A call that logs an [ABI] line fails the test even when its result is the expected one.
  EXPECT_EQ(r.log.find("[ABI]"), std::string::npos) << name << ": " << r.log;
  return r;
}

// Wraps the calls that the tests repeat. The helpers are static and pass handles as plain words,
// so nothing is closed automatically: a test that needs a handle closed calls CloseHandle itself.
class FilesTest : public testing::GuestFilesTest {
 protected:
  // CreateFileA with the share mode, security and template left 0.
  static testing::ImportResult open(std::string_view name, uint32_t access, uint32_t disposition,
                                    uint32_t flags = 0x80) {
    return call_import("KERNEL32.dll", "CreateFileA",
                       {guest_text(name), access, 0, 0, disposition, flags, 0});
  }
  // For opens whose log does not matter. The line is still captured by open and then dropped.
  static uint32_t open_quiet(std::string_view name, uint32_t access, uint32_t disposition,
                             uint32_t flags = 0x80) {
    return open(name, access, disposition, flags).eax;
  }

  // ReadFile of up to n bytes; the bytes read.
  static std::string read(uint32_t handle, uint32_t n) {
    const uint32_t buffer = scratch(n + 1);
    const uint32_t got = scratch(4);
    // EXPECT and not ASSERT, since the fatal form cannot be used in a function that returns a
    // value.
    EXPECT_EQ(call("ReadFile", {handle, buffer, n, got, 0}), 1u);
    // The length comes from the count word and not from a terminating 0, so a short read gives a
    // short string and a read at the end of the file gives an empty one.
    return std::string(reinterpret_cast<const char*>(mem::ptr(buffer)), mem::read_u32(got));
  }

  // True for a result of exactly 1. The count goes to a scratch word that is not looked at, so a
  // test that cares about the count calls WriteFile itself.
  static bool write(uint32_t handle, std::string_view text, uint32_t overlapped = 0) {
    const uint32_t buffer = guest_text(text);
    return call("WriteFile", {handle, buffer, uint32_t(text.size()), scratch(4), overlapped}) == 1;
  }

  // Builds an OVERLAPPED of 20 bytes: the status at 0, the byte count at 4, the low half of the
  // file offset at 8 and the event at 16. The markers 0x1234 and 0x5678 are no real results, so a
  // test can tell whether a call completed the record or left it alone.
  static uint32_t overlapped_at(uint32_t offset, uint32_t event = 0) {
    const uint32_t o = scratch(20);
    mem::write_u32(o, 0x1234);
    mem::write_u32(o + 4, 0x5678);
    mem::write_u32(o + 8, offset);
    mem::write_u32(o + 16, event);
    return o;
  }
};

TEST_F(FilesTest, StandardHandlesWriteToStandardError) {
  const uint32_t text = guest_text("hello\n");
  const uint32_t written = scratch(4);
  // Index 0 is included: all three standard handles take a write and pass it to standard error.
  // The count word is reset on each pass, so the 6 of one handle cannot stand in for the next.
  for (const int which : {0, 1, 2}) {
    mem::write_u32(written, 0xDEAD);
    const auto r = call_import("KERNEL32.dll", "WriteFile", {std_handle(which), text, 6, written, 0});
    EXPECT_EQ(r.eax, 1u) << which;
    EXPECT_EQ(r.log, "hello\n") << which;
    EXPECT_EQ(mem::read_u32(written), 6u) << which;
  }
  // Through GetStdHandle, as a console program does; no count word.
  const uint32_t out = call("GetStdHandle", {0xFFFFFFF5});
  // Only two of the six bytes are asked for, which shows that the count decides and not the
  // terminating 0. A count address of 0 is allowed here.
  const auto r = call_import("KERNEL32.dll", "WriteFile", {out, text, 2, 0, 0});
  EXPECT_EQ(r.eax, 1u);
  EXPECT_EQ(r.log, "he");
  // 2 is FILE_TYPE_CHAR, the answer for a console. A file on disk answers 1.
  EXPECT_EQ(call("GetFileType", {out}), 2u);
}

TEST_F(FilesTest, GuestRangesOutsideTheGuestSpaceFailTheCall) {
  put(game_ / "a.dat", "0123456789");
  const uint32_t file = open_quiet("a.dat", kRead, kOpenExisting);
  const uint32_t word = scratch(4);
  const uint32_t top = 0xFFFFFFF0;
  struct Case {
    std::string_view function;
    std::vector<uint32_t> args;
  };
  // Each row spoils one guest range and keeps the others good. 0xFFFFFFF0 + 0x20 wraps to 0x10, so
  // an end computed in 32 bits would look harmlessly small. At 0xFFFFFFFE only two bytes of a
  // four-byte count word remain, and at 0xFFFFFFF0 only 16 of the 20 bytes of an OVERLAPPED.
  const Case cases[] = {
      {"WriteFile", {std_handle(2), top, 0x20, word, 0}},
      {"WriteFile", {std_handle(2), 0x1000, 4, word, 0}},
      {"WriteFile", {std_handle(2), guest_text("ok"), 2, 0xFFFFFFFE, 0}},
      {"ReadFile", {file, top, 0x20, word, 0}},
      {"ReadFile", {file, scratch(8), 8, 0xFFFFFFFE, 0}},
      {"ReadFile", {file, scratch(8), 8, word, 0xFFFFFFF0}},
      {"GetFullPathNameA", {guest_text("x"), 0x100, top, 0}},
      {"GetCurrentDirectoryA", {0x100, 0x8000}},
      {"FindFirstFileA", {guest_text("*.*"), top}},
      {"GetOverlappedResult", {file, 0x10, word, 0}},
  };
  for (const Case& c : cases) {
    mem::write_u32(word, 0xDEAD);
    set_last_error(0);
    const auto [eax, log] = call_words(c.function, c.args);
    EXPECT_EQ(log, "") << c.function;
    // FindFirstFileA reports failure as 0xFFFFFFFF and the other functions of the table as 0.
    EXPECT_TRUE(eax == 0 || eax == kInvalid) << c.function;
    EXPECT_EQ(last_error(), 998u) << c.function;
    EXPECT_EQ(mem::read_u32(word), 0xDEADu) << c.function;
  }
  EXPECT_EQ(read(file, 10), "0123456789");  // nothing was read by the failed calls
}

// A 64 KiB guard made as the runtime makes the one below a thread's stack, with
// accessible memory on both sides; its first byte.
uint32_t guard_between_pages() {
  // Three units of 64 KiB with the middle one guarded. For a region at 0x200000 the guard is
  // 0x210000 to 0x21FFFF, and callers may use memory up to guard - 1 and again from guard +
  // 0x10000.
  const uint32_t region = allocator().reserve(3 * 0x10000, 0x10000);
  EXPECT_NE(region, 0u);
  EXPECT_TRUE(mem::make_guard(region + 0x10000, 0x10000));
  return region + 0x10000;
}

// Transfers between a file and guest memory that a guard makes partly inaccessible fail
// with ERROR_NOACCESS before anything moves: the buffer, the count word, the OVERLAPPED,
// the file and its offset stay as they were.
TEST_F(FilesTest, TransfersThroughAGuardFailBeforeAnythingMoves) {
  const uint32_t guard = guard_between_pages();
  // With the guard at G the ranges are G - 4 to G + 3, G + 16 to G + 19, G + 0xFFFC to G +
  // 0x10003, and G - 4 to G + 0x10003. The last one begins and ends in accessible memory, so a
  // check of its two ends alone would let it through.
  const struct {
    const char* what;
    uint32_t buffer, count;
  } buffers[] = {
      {"runs into the guard", guard - 4, 8},
      {"starts in the guard", guard + 16, 4},
      {"leaves the guard", guard + 0x10000 - 4, 8},
      {"spans the guard", guard - 4, 0x10000 + 8},
  };
  put(game_ / "a.dat", "0123456789");
  const uint32_t reader = open_quiet("a.dat", kRead, kOpenExisting);
  // The writer lies in Documents because a write to a file of the game folder fails with error 5
  // for a reason of its own.
  const uint32_t writer = open_quiet("C:\\Users\\Player\\Documents\\w.dat", kRead | kWrite, kCreateAlways);
  const uint32_t word = scratch(4);
  // Two of the ranges start with these four accessible bytes. A read that copied as far as the
  // guard would turn them into "0123".
  mem::write_u32(guard - 4, 0xCCCCCCCC);
  for (const auto& b : buffers) {
    for (const bool overlapped : {false, true}) {
      const std::string what = fmt::format("{}{}", b.what, overlapped ? ", overlapped" : "");
      // An address of 0 makes a plain call that works at the file's own offset. Each overlapped
      // pass gets a fresh record with its markers in place.
      const uint32_t at = overlapped ? overlapped_at(0) : 0;
      for (const char* function : {"ReadFile", "WriteFile"}) {
        mem::write_u32(word, 0xDEAD);
        set_last_error(0);
        // The first letter of the function's name picks the handle, so a new function in the list
        // above must fit this test.
        EXPECT_EQ(call(function, {function[0] == 'R' ? reader : writer, b.buffer, b.count, word, at}), 0u)
            << function << ": " << what;
        EXPECT_EQ(last_error(), 998u) << function << ": " << what;
        EXPECT_EQ(mem::read_u32(word), 0xDEADu) << function << ": " << what;
        if (at != 0) {
          EXPECT_EQ(mem::read_u32(at), 0x1234u) << function << ": " << what;
        }
      }
      EXPECT_EQ(mem::read_u32(guard - 4), 0xCCCCCCCCu) << what << ": nothing read into the buffer";
      // Method 1 with a distance of 0 reports the current offset without moving it.
      EXPECT_EQ(call("SetFilePointer", {reader, 0, 0, 1}), 0u) << what << ": nothing consumed";
      EXPECT_EQ(fs::file_size(docs_ / "w.dat"), 0u) << what << ": nothing written";
    }
    // Standard error likewise.
    mem::write_u32(word, 0xDEAD);
    set_last_error(0);
    // Goes through call_import to get the log as well: the accessible bytes in front of the guard
    // must not reach standard error either.
    const auto r = call_import("KERNEL32.dll", "WriteFile", {std_handle(2), b.buffer, b.count, word, 0});
    EXPECT_EQ(r.eax, 0u) << b.what;
    EXPECT_EQ(last_error(), 998u) << b.what;
    EXPECT_EQ(r.log, "") << b.what;
    EXPECT_EQ(mem::read_u32(word), 0xDEADu) << b.what;
  }
  EXPECT_EQ(read(reader, 10), "0123456789");
  call("CloseHandle", {reader});
  call("CloseHandle", {writer});
}

// A name that runs into a guard or off the end of the guest space before its 0 fails the
// call with ERROR_NOACCESS, as does a text answer that would run into a guard; nothing is
// opened, made, changed or written.
TEST_F(FilesTest, TextsThatRunIntoAGuardFailTheCall) {
  const uint32_t guard = guard_between_pages();
  // The three bytes end exactly at the guard, with no 0 after them. The file a.d made below has
  // this very name, so a call that took the text before the guard for the whole name would find a
  // file and succeed.
  std::memcpy(mem::ptr(guard - 3), "a.d", 3);
  // The same at the upper end: four bytes fill the guest space up to kGuestAccessibleEnd and leave
  // no room for a 0.
  const uint32_t space_end = kGuestAccessibleEnd - 4;
  std::memcpy(mem::ptr(space_end), "a.da", 4);
  put(game_ / "a.d");
  const uint32_t data = scratch(320);
  const uint32_t out = scratch(4);
  for (const uint32_t name : {guard - 3, space_end}) {
    // Each row carries the failure word of its function, while the last error of 998 is common to
    // them. CreateFileW reads the same bytes as 16-bit units, so from guard - 3 its second unit
    // already has one byte in the guard.
    const struct {
      std::string_view function;
      std::vector<uint32_t> args;
      uint32_t failure;
    } cases[] = {
        {"CreateFileA", {name, kRead, 0, 0, kOpenAlways, 0, 0}, kInvalid},
        {"CreateFileW", {name, kRead, 0, 0, kOpenAlways, 0, 0}, kInvalid},
        {"DeleteFileA", {name}, 0},
        {"CreateDirectoryA", {name, 0}, 0},
        {"GetFileAttributesA", {name}, kInvalid},
        {"GetFullPathNameA", {name, 0x100, scratch(0x100), out}, 0},
        {"SetCurrentDirectoryA", {name}, 0},
        {"FindFirstFileA", {name, data}, kInvalid},
        {"GetDriveTypeA", {name}, 1},  // DRIVE_NO_ROOT_DIR
    };
    for (const auto& c : cases) {
      set_last_error(0);
      const auto [eax, log] = call_words(c.function, c.args);
      EXPECT_EQ(eax, c.failure) << c.function << " at " << std::hex << name;
      EXPECT_EQ(last_error(), 998u) << c.function << " at " << std::hex << name;
      EXPECT_EQ(log, "") << c.function;
    }
  }
  // SetCurrentDirectoryA was among the refused calls, so the folder chosen in SetUp must still be
  // current.
  EXPECT_EQ(current_directory(), std::string(kGameRoot));

  // Text answers that would run into the guard write nothing.
  mem::write_u32(guard - 4, 0xCCCCCCCC);
  // The full path of "x" takes 21 bytes with its 0 and the current directory 19. Only four bytes
  // are accessible from guard - 4, although the stated size of 0x100 would allow either answer.
  for (const auto& [function, args] : std::vector<std::pair<std::string_view, std::vector<uint32_t>>>{
           {"GetFullPathNameA", {guest_text("x"), 0x100, guard - 4, 0}},
           {"GetCurrentDirectoryA", {0x100, guard - 4}}}) {
    set_last_error(0);
    EXPECT_EQ(call_words(function, args).eax, 0u) << function;
    EXPECT_EQ(last_error(), 998u) << function;
    EXPECT_EQ(mem::read_u32(guard - 4), 0xCCCCCCCCu) << function;
  }
}

// Writes past the host's file size limit and to standard error on a full device, in a
// child (the limit is the process's): each fails with the host's reason, and its count
// word tells what was written.
[[noreturn]] void write_short(const fs::path& docs) {
  // A failed EXPECT in a death-test child does not reach the parent's results, so the outcome
  // travels through ChildChecks and the exit code.
  testing::ChildChecks checks;
  constexpr uint32_t kLimit = 0x10000;
  const uint32_t file = call_uncaptured(
      "CreateFileA", {guest_text("C:\\Users\\Player\\Documents\\big.dat"), kWrite, 0, 0, kCreateAlways, 0, 0});
  checks.check(file != kInvalid, "the file opens");
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write that starts at the size limit returns an error instead of ending
  // the process.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // getrlimit has filled in the hard limit as well, so only the soft one changes here.
  limit.rlim_cur = kLimit;
  checks.check(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "the size limit is set");
  const uint32_t word = scratch(4);
  const uint32_t data = scratch(0x20000);
  // With the limit at 0x10000, the first write puts down 0x10000 of its 0x20000 bytes. The second
  // starts at 0xFF00 and has room for 0x100 of its 0x1000 bytes. The third starts at the limit
  // itself and writes none.
  const struct {
    const char* what;
    uint32_t count, offset;  // offset: overlapped at it, or none when 0
    uint32_t written;
  } writes[] = {
      {"a write past the limit", 0x20000, 0, kLimit},
      {"an overlapped write across the limit", 0x1000, kLimit - 0x100, 0x100},
      {"an overlapped write at the limit", 0x1000, kLimit, 0},
  };
  for (const auto& w : writes) {
    mem::write_u32(word, 0xDEAD);
    const uint32_t overlapped = w.offset == 0 ? 0 : scratch(20);
    if (overlapped != 0) {
      mem::write_u32(overlapped, 0x1234);
      mem::write_u32(overlapped + 8, w.offset);
    }
    set_last_error(0);
    checks.check(call_uncaptured("WriteFile", {file, data, w.count, word, overlapped}) == 0, w.what);
    // 31 is the general failure, and the full device below comes out as the same code.
    checks.check(last_error() == 31, fmt::format("{}: error {}", w.what, last_error()));
    checks.check(mem::read_u32(word) == w.written, fmt::format("{}: {} written", w.what, mem::read_u32(word)));
    if (overlapped != 0) checks.check(mem::read_u32(overlapped) == 0x1234, "the OVERLAPPED is not touched");
  }
  std::error_code ec;
  checks.check(fs::file_size(docs / "big.dat", ec) == kLimit, "the file holds what was written");

  // Descriptor 2 is redirected for a single call and then put back. The results are kept in
  // variables and checked after that, since a message printed in between would go to the full
  // device and be lost.
  const int saved = ::dup(STDERR_FILENO);
  // On Linux each write to /dev/full fails for lack of space, so no real disk has to be filled.
  const int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, STDERR_FILENO);
  mem::write_u32(word, 0xDEAD);
  set_last_error(0);
  const uint32_t result = call_uncaptured("WriteFile", {std_handle(2), guest_text("lost"), 4, word, 0});
  const uint32_t error = last_error();
  ::dup2(saved, STDERR_FILENO);
  checks.check(result == 0, "standard error on a full device fails");
  checks.check(error == 31, fmt::format("standard error on a full device: error {}", error));
  checks.check(mem::read_u32(word) == 0, "standard error on a full device: nothing written");
  checks.finish();
}

// The child also changes how a signal is handled and redirects descriptor 2. As a separate process
// it takes these changes with it when it exits.
TEST_F(FilesTest, AShortWriteFailsAndTellsWhatWasWritten) {
  EXPECT_EXIT(write_short(docs_), ::testing::ExitedWithCode(0), "");
}

// While it lives, the FIFO gets a peer every half second: an open that wrongly waits
// for one then returns, and the test fails instead of hanging.
std::jthread unblock_opens_of(const fs::path& fifo) {
  // The path is captured by value because the thread goes on running after this function has
  // returned. The jthread's destructor asks for a stop and joins, which ends the loop.
  return std::jthread([fifo](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate never holds, so wait_for acts as a sleep of 500 ms that a stop request cuts
    // short. The second look at the stop token keeps the thread from opening the FIFO once more
    // after that request.
    while (!never.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; }) &&
           !stop.stop_requested()) {
      // On Linux, O_RDWR opens a FIFO without waiting and counts as reader and writer at once, so
      // it releases a blocked open of either direction.
      const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (peer >= 0) ::close(peer);
    }
  });
}

// Only regular files and folders are opened: a FIFO, a socket or a device in the game
// folder or in Documents fails with error 5 at once, whatever the access and disposition.
TEST_F(FilesTest, WhatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo((docs_ / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (docs_ / "socket").string();
  // sun_path is a short fixed array. A temporary home with a long path fails here, before the copy
  // below, which also needs room for the terminating 0.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // bind alone creates the socket's entry in the folder; nobody needs to listen on it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Both links lead to character devices, so the refusal has to depend on what a link points to
  // and not on the link itself.
  fs::create_symlink("/dev/null", docs_ / "null");
  fs::create_symlink("/dev/zero", game_ / "zero");
  // The two helpers live to the end of the test body and so cover every open in the loops below.
  const std::jthread docs_pipe = unblock_opens_of(docs_ / "pipe");
  const std::jthread game_pipe = unblock_opens_of(game_ / "pipe");

  const char* const names[] = {"C:\\Users\\Player\\Documents\\pipe", "pipe", "C:\\Users\\Player\\Documents\\socket",
                               "C:\\Users\\Player\\Documents\\null", "zero"};
  // The list includes modes that would empty or create a file. kCreateNew on an existing regular
  // file in Documents fails with 80, but for these entries the answer must be 5.
  const struct {
    uint32_t access, disposition;
  } modes[] = {
      {kRead, kOpenExisting},          {kWrite, kOpenExisting},     {kRead | kWrite, kOpenAlways},
      {kRead | kWrite, kCreateAlways}, {kWrite, kTruncateExisting}, {kWrite, kCreateNew},
  };
  for (const char* name : names) {
    for (const auto& m : modes) {
      const std::string what = fmt::format("{} with access {:x}, disposition {}", name, m.access, m.disposition);
      set_last_error(0);
      const auto started = std::chrono::steady_clock::now();
      const auto r = open(name, m.access, m.disposition);
      // The bound is shorter than the helper's period of 500 ms, so an open that waits a whole
      // period for a peer is noticed even though it returns in the end.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400)) << what;
      EXPECT_EQ(r.eax, kInvalid) << what;
      // Reached only after the expectation above has failed; it keeps the wrongly opened handle
      // from staying open during the remaining modes.
      if (r.eax != kInvalid) call("CloseHandle", {r.eax});
      EXPECT_EQ(last_error(), 5u) << what;
      EXPECT_EQ(r.log, fmt::format("[FILE] CreateFile(\"{}\") failed: 5\n", name)) << what;
    }
  }
  // The create and truncate modes must not have replaced the FIFO by a plain file, nor changed the
  // device behind the link.
  EXPECT_TRUE(fs::is_fifo(docs_ / "pipe"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  ::close(listener);
}

TEST_F(FilesTest, OtherHandlesAreNoFiles) {
  const uint32_t heap = call("HeapCreate", {0, 0, 0});
  const uint32_t buffer = scratch(16);
  // A standard handle can be written to but is no file, so the calls in the table refuse it as
  // well. WriteFile and GetFileType do accept it and are left out for it further down.
  for (const uint32_t handle : {0u, kInvalid, heap, std_handle(0)}) {
    for (const auto& [name, args, failure] : std::vector<std::tuple<std::string_view, std::vector<uint32_t>, uint32_t>>{
             {"ReadFile", {handle, buffer, 4, 0, 0}, 0},
             {"SetFilePointer", {handle, 0, 0, 0}, kInvalid},
             {"GetFileSize", {handle, 0}, kInvalid},
             {"SetEndOfFile", {handle}, 0},
             {"FindNextFileA", {handle, scratch(320)}, 0},
             {"CreateFileMappingA", {handle, 0, 2, 0, 0, 0}, 0},
             {"MapViewOfFile", {handle, 4, 0, 0, 0}, 0}}) {
      set_last_error(0);
      EXPECT_EQ(call_words(name, args).eax, failure)
          << name << " " << handle;
      EXPECT_EQ(last_error(), 6u) << name << " " << handle;
    }
    if (handle != std_handle(0)) {
      set_last_error(0);
      EXPECT_EQ(call("WriteFile", {handle, buffer, 1, 0, 0}), 0u);
      EXPECT_EQ(last_error(), 6u);
      set_last_error(0);
      // GetFileType answers 0 for an unknown handle and leaves the last error alone, unlike the
      // other calls in this test, which set 6.
      EXPECT_EQ(call("GetFileType", {handle}), 0u);
      EXPECT_EQ(last_error(), 0u);
    }
  }
}

TEST_F(FilesTest, AMiscasedPathOpensTheHostFile) {
  put(game_ / "data" / "gta.dat", "hello world");
  // Both the folder and the file differ in case from data/gta.dat on the host. The log line
  // repeats the name as the game spelled it.
  const auto opened = open("DATA\\Gta.DAT", kRead, kOpenExisting);
  ASSERT_NE(opened.eax, kInvalid) << opened.log;
  EXPECT_EQ(opened.log, fmt::format("[FILE] open \"DATA\\Gta.DAT\" -> 0x{:x}\n", opened.eax));
  EXPECT_EQ(last_error(), 0u);
  const uint32_t file = opened.eax;
  EXPECT_EQ(call("GetFileType", {file}), 1u);
  EXPECT_EQ(read(file, 5), "hello");
  // Asks for 100 bytes with 6 left. A short read counts as success, and the next one starts at the
  // end of the file.
  EXPECT_EQ(read(file, 100), " world");
  EXPECT_EQ(read(file, 100), "");  // a plain read at the end succeeds with nothing
  const uint32_t high = scratch(4);
  // The marker proves that the high word is really written, as 0 for a small file, and not merely
  // skipped.
  mem::write_u32(high, 0xDEAD);
  EXPECT_EQ(call("GetFileSize", {file, high}), 11u);
  EXPECT_EQ(mem::read_u32(high), 0u);
  EXPECT_EQ(call("CloseHandle", {file}), 1u);
  // Once closed, the handle is as unknown as one that was never given out.
  EXPECT_EQ(call("GetFileType", {file}), 0u);

  // The wide form narrows the name; a unit above 255 becomes "?".
  const uint32_t wide = call("CreateFileW", {guest_wide(u"data\\GTA.dat"), kRead, 0, 0, kOpenExisting, 0, 0});
  ASSERT_NE(wide, kInvalid);
  EXPECT_EQ(read(wide, 5), "hello");
  // The unit 0x101 is narrowed to a question mark, not cut to its low byte 1. As a wildcard
  // "gt?.dat" would match gta.dat, so error 2 also shows that an open takes the name literally.
  const auto odd = call_import("KERNEL32.dll", "CreateFileW",
                               {guest_wide(u"data\\gt\u0101.dat"), kRead, 0, 0, kOpenExisting, 0, 0});
  EXPECT_EQ(odd.eax, kInvalid);
  EXPECT_EQ(odd.log, "[FILE] CreateFile(\"data\\gt?.dat\") failed: 2\n");
}

TEST_F(FilesTest, CreationDispositions) {
  const std::string folder = "C:\\Users\\Player\\Documents\\";
  struct Case {
    uint32_t disposition;
    bool exists;
    uint32_t error;          // last error after the call
    bool opened;
    std::string_view after;  // the file's contents afterwards ("-" when absent)
  };
  // The rows pair each of the five dispositions with an existing and an absent file. Error 183
  // goes with a successful open and only reports that the file was there: kCreateAlways then
  // empties it, while kOpenAlways keeps "old". The other successful opens set the last error to 0.
  const Case cases[] = {
      {kCreateNew, true, 80, false, "old"},      {kCreateNew, false, 0, true, ""},
      {kCreateAlways, true, 183, true, ""},      {kCreateAlways, false, 0, true, ""},
      {kOpenExisting, true, 0, true, "old"},     {kOpenExisting, false, 2, false, "-"},
      {kOpenAlways, true, 183, true, "old"},     {kOpenAlways, false, 0, true, ""},
      {kTruncateExisting, true, 0, true, ""},    {kTruncateExisting, false, 2, false, "-"},
  };
  for (const Case& c : cases) {
    fs::remove(docs_ / "f.txt");
    if (c.exists) put(docs_ / "f.txt", "old");
    // 12345 is none of the expected codes, so a successful open has to clear or replace it itself.
    set_last_error(12345);
    // The game asks for F.txt while an existing host file is called f.txt, so those rows also
    // depend on the case being matched.
    const uint32_t handle = open_quiet(folder + "F.txt", kRead | kWrite, c.disposition);
    const std::string what = fmt::format("disposition {} on {} file", c.disposition, c.exists ? "an existing" : "no");
    EXPECT_EQ(handle != kInvalid, c.opened) << what;
    EXPECT_EQ(last_error(), c.error) << what;
    // A new file keeps the game's spelling.
    const fs::path host = c.exists ? docs_ / "f.txt" : docs_ / "F.txt";
    EXPECT_EQ(fs::exists(host) ? contents(host) : "-", c.after) << what;
    if (handle != kInvalid) call("CloseHandle", {handle});
    fs::remove(host);
  }
}

TEST_F(FilesTest, OpenFailures) {
  fs::create_directories(docs_ / "GTA San Andreas User Files");
  put(docs_ / "plain.txt");
  struct Case {
    std::string_view name;
    uint32_t disposition;
    uint32_t error;
    std::string log;  // {} is the name
  };
  // Error 2 is for a missing name in a folder that exists. Error 3 is for a path that leads
  // nowhere: outside the two roots, through a missing folder, which kCreateAlways does not make,
  // or through a plain file used as a folder. Only the last of these logs the "failed" line.
  const Case cases[] = {
      // A folder is no file: error 5 and no line.
      {"C:\\Users\\Player\\Documents\\GTA San Andreas User Files", kOpenExisting, 5, ""},
      {"C:\\Windows\\win.ini", kOpenExisting, 3, "[FILE] CreateFile(\"{}\") is outside the mapped roots\n"},
      {"C:\\Users\\Player\\Documents\\missing.txt", kOpenExisting, 2, "[FILE] CreateFile(\"{}\") failed: 2\n"},
      {"C:\\Users\\Player\\Documents\\Missing\\x.txt", kCreateAlways, 3,
       "[FILE] CreateFile(\"{}\") is outside the mapped roots\n"},
      {"C:\\Users\\Player\\Documents\\plain.txt\\x", kCreateAlways, 3, "[FILE] CreateFile(\"{}\") failed: 3\n"},
      {"C:\\Users\\Player\\Documents\\plain.txt", kCreateNew, 80, "[FILE] CreateFile(\"{}\") failed: 80\n"},
      {"..\\..\\etc\\passwd", kOpenExisting, 3, "[FILE] CreateFile(\"{}\") is outside the mapped roots\n"},
  };
  for (const Case& c : cases) {
    set_last_error(0);
    const auto r = open(c.name, kRead | kWrite, c.disposition);
    EXPECT_EQ(r.eax, kInvalid) << c.name;
    EXPECT_EQ(last_error(), c.error) << c.name;
    // The expected line is a run-time string, so fmt::runtime is needed in place of a format
    // checked at compile time. A row with an empty text expects an empty log.
    EXPECT_EQ(r.log, fmt::format(fmt::runtime(c.log), c.name)) << c.name;
  }
  // A host path names a guest path below the drive's root: nothing outside the two
  // roots is created.
  const std::string host_name = testing::test_home() + "/escape.txt";
  // The host name begins with a slash and so starts at the root of the current guest drive. The
  // second form names the drive, and the third climbs from the game folder, where steps above the
  // root are dropped.
  for (const std::string& name : {host_name, "C:" + host_name, "..\\..\\.." + host_name}) {
    set_last_error(0);
    EXPECT_EQ(open(name, kWrite, kCreateAlways).eax, kInvalid) << name;
    EXPECT_EQ(last_error(), 3u) << name;
  }
  EXPECT_FALSE(fs::exists(host_name));

  // A name too long for the host: any other host error is a general failure.
  const std::string long_name = "C:\\Users\\Player\\Documents\\" + std::string(300, 'x');
  // The last part has 300 characters and a Linux file name may have 255 bytes, so the host itself
  // rejects it.
  set_last_error(0);
  EXPECT_EQ(open(long_name, kWrite, kCreateAlways).eax, kInvalid);
  EXPECT_EQ(last_error(), 31u);
}

TEST_F(FilesTest, TheGameFolderIsReadOnly) {
  put(game_ / "data" / "gta.dat", "original");
  put(game_ / "models" / "gta3.img", "image");
  // Holds each entry with its contents, so the comparison at the end notices a file that was made,
  // changed or removed anywhere in the folder.
  const auto before = snapshot(game_);

  struct Case {
    std::string_view name;
    uint32_t access;
    uint32_t disposition;
  };
  // Existing and new names, another spelling of the root, and a route through Documents and back
  // again. kCreateNew on the existing gta.dat gives 5 and not 80, and the last row shows that
  // kCreateAlways is refused even when only read access is asked for.
  const Case refused[] = {
      {"data\\gta.dat", kWrite, kCreateAlways},
      {"data\\gta.dat", kRead | kWrite, kTruncateExisting},
      {"data\\gta.dat", kWrite, kCreateNew},
      {"data\\new.dat", kWrite, kCreateNew},
      {"data\\new.dat", kWrite, kCreateAlways},
      {"data\\new.dat", kRead | kWrite, kOpenAlways},
      {"c:\\gta san andreas\\DATA\\new.dat", kWrite, kCreateAlways},
      {"C:\\Users\\Player\\Documents\\..\\..\\..\\GTA San Andreas\\new.dat", kWrite, kCreateAlways},
      {"new.dat", kRead, kCreateAlways},
  };
  for (const Case& c : refused) {
    set_last_error(0);
    const auto r = open(c.name, c.access, c.disposition);
    EXPECT_EQ(r.eax, kInvalid) << c.name;
    EXPECT_EQ(last_error(), 5u) << c.name;
    EXPECT_EQ(r.log, fmt::format("[FILE] CreateFile(\"{}\") failed: 5\n", c.name));
  }

  // Opening for writing reads; writing, truncating and the write of a mapping view
  // change nothing.
  const uint32_t file = open_quiet("DATA\\GTA.DAT", kRead | kWrite, kOpenAlways);
  ASSERT_NE(file, kInvalid);
  // kOpenAlways found the file, so 183 accompanies a valid handle.
  EXPECT_EQ(last_error(), 183u);
  EXPECT_EQ(read(file, 4), "orig");
  set_last_error(0);
  EXPECT_FALSE(write(file, "changed"));
  EXPECT_EQ(last_error(), 5u);
  set_last_error(0);
  EXPECT_EQ(call("SetEndOfFile", {file}), 0u);
  EXPECT_EQ(last_error(), 5u);
  const uint32_t overlapped = overlapped_at(0);
  set_last_error(0);
  EXPECT_FALSE(write(file, "x", overlapped));
  EXPECT_EQ(last_error(), 5u);
  EXPECT_EQ(mem::read_u32(overlapped), 0x1234u);  // untouched
  // Protection 4 asks for a writable mapping and access 2 for a writable view. Both are granted on
  // a read-only game file because the view is a private copy; the snapshot at the end proves that
  // "MAPPED" never reached the host.
  const uint32_t mapping = call("CreateFileMappingA", {file, 0, 4, 0, 0, 0});
  const auto view = call_import("KERNEL32.dll", "MapViewOfFile", {mapping, 2, 0, 0, 0});
  ASSERT_NE(view.eax, 0u);
  std::memcpy(mem::ptr(view.eax), "MAPPED", 6);

  // A file, a folder and a missing name all give 5, so the refusal does not depend on what the
  // name finds. In Documents a missing file gives 2.
  for (const std::string_view name : {"data\\gta.dat", "DATA", "models\\gta3.img", "nothing.txt"}) {
    set_last_error(0);
    EXPECT_EQ(call("DeleteFileA", {guest_text(name)}), 0u) << name;
    EXPECT_EQ(last_error(), 5u) << name;
  }
  // Existing folders are in the list too. They give 5 here, where the same call in Documents
  // answers 183.
  for (const std::string_view name : {"saves", "data\\sub", "DATA", "C:\\GTA San Andreas"}) {
    set_last_error(0);
    EXPECT_EQ(call("CreateDirectoryA", {guest_text(name), 0}), 0u) << name;
    EXPECT_EQ(last_error(), 5u) << name;
  }
  call("CloseHandle", {file});
  EXPECT_EQ(snapshot(game_), before);
}

TEST_F(FilesTest, WritingSeekingAndTruncatingInDocuments) {
  const uint32_t file = open_quiet("C:\\Users\\Player\\Documents\\gta_sa.set", kRead | kWrite, kCreateAlways);
  ASSERT_NE(file, kInvalid);
  // Writes 19 bytes, so the file offset is 19 when the seek table begins.
  EXPECT_TRUE(write(file, "0123456789abcdefXYZ"));
  EXPECT_EQ(contents(docs_ / "gta_sa.set"), "0123456789abcdefXYZ");

  struct Seek {
    uint32_t distance;
    bool with_high;
    uint32_t high;
    uint32_t method;
    uint32_t result;
    uint32_t error;
  };
  // Each row starts from the offset that the one before it left, so the order matters: 19 - 16 =
  // 3, then 4, then 19 - 3 = 16, then 16 + 2 = 18. Going back 256 from 18 would end before the
  // start and is refused, and the next row sets 5.
  const Seek seeks[] = {
      {0xFFFFFFF0, false, 0, 1, 3, 0},            // 16 back from 19
      {4, false, 0, 0, 4, 0},                     // from the start
      {0xFFFFFFFD, false, 0, 2, 16, 0},           // 3 before the end
      {2, false, 0, 4, 18, 0},                    // method 4 counts as 1
      {0xFFFFFF00, false, 0, 1, kInvalid, 131},   // before the start
      {5, true, 0, 0, 5, 0},                      // a 64-bit distance
      {0, true, 0xFFFFFFFF, 1, kInvalid, 131},    // high:low = -4294967296: refused
  };
  for (size_t i = 0; i < std::size(seeks); ++i) {
    const Seek& s = seeks[i];
    // Without a high word the distance is a signed 32-bit number, so 0xFFFFFFF0 means -16. With
    // one, the two words form a signed 64-bit distance, and the word also receives the high half
    // of the new offset.
    const uint32_t high = s.with_high ? scratch(4) : 0;
    if (high != 0) mem::write_u32(high, s.high);
    // A successful move must set the last error to 0. That is how a caller tells a failure from a
    // low half that happens to be 0xFFFFFFFF.
    set_last_error(777);
    const uint32_t moved = call("SetFilePointer", {file, s.distance, high, s.method});
    EXPECT_EQ(moved, s.result) << i;
    EXPECT_EQ(last_error(), s.error) << i;
    if (high != 0 && moved != kInvalid) {
      EXPECT_EQ(mem::read_u32(high), 0u) << i;
    }
  }
  EXPECT_EQ(call("SetFilePointer", {file, 0, 0, 1}), 5u);  // a refused move leaves the offset

  // Truncation at the offset.
  EXPECT_EQ(call("SetFilePointer", {file, 10, 0, 0}), 10u);
  // SetEndOfFile cuts at the file offset, so the move to 10 has to come first; it removes the last
  // nine of the 19 bytes.
  EXPECT_EQ(call("SetEndOfFile", {file}), 1u);
  EXPECT_EQ(contents(docs_ / "gta_sa.set"), "0123456789");
  EXPECT_EQ(call("GetFileSize", {file, 0}), 10u);

  // An overlapped write lands at its offset, leaves the file offset and completes.
  const uint32_t event = call("CreateEventA", {0, 0, 0, 0});
  const uint32_t overlapped = overlapped_at(2, event);
  // The offset in the record is 2, so "AB" replaces the "2" and the "3".
  EXPECT_TRUE(write(file, "AB", overlapped));
  // A timeout of 0 only looks at the event. The answer 0 means that it was already signaled when
  // WriteFile returned, so the write completes within the call.
  EXPECT_EQ(call("WaitForSingleObject", {event, 0}), 0u);
  EXPECT_EQ(mem::read_u32(overlapped), 0u);
  EXPECT_EQ(mem::read_u32(overlapped + 4), 2u);
  // The plain write goes to 10, where the truncation left the file offset, and not to 4, where the
  // overlapped write ended.
  EXPECT_TRUE(write(file, "!"));
  EXPECT_EQ(contents(docs_ / "gta_sa.set"), "01AB456789!");
  call("CloseHandle", {file});

  // A file opened for reading only cannot be written.
  const uint32_t reader = open_quiet("C:\\Users\\Player\\Documents\\gta_sa.set", kRead, kOpenExisting);
  set_last_error(0);
  EXPECT_FALSE(write(reader, "x"));
  // The same write to a file of the game folder gives 5. Here the handle lacks write access, and
  // the answer is the general failure.
  EXPECT_EQ(last_error(), 31u);
  call("CloseHandle", {reader});
}

TEST_F(FilesTest, OverlappedReads) {
  put(game_ / "stream.bin", "0123456789");
  const uint32_t file = open_quiet("stream.bin", kRead, kOpenExisting, kOverlappedFlag);
  ASSERT_NE(file, kInvalid);
  const uint32_t buffer = scratch(16);
  const uint32_t got = scratch(4);
  const uint32_t count = scratch(4);

  const uint32_t at6 = overlapped_at(6);
  // Asks for 16 bytes at offset 6 of a ten-byte file, so four arrive. The call finishes at once
  // with 1 although the file was opened for overlapped use, and the record already holds its
  // status and count.
  EXPECT_EQ(call("ReadFile", {file, buffer, 16, got, at6}), 1u);
  EXPECT_EQ(mem::read_cstr(buffer, 16), "6789");
  EXPECT_EQ(mem::read_u32(got), 4u);
  EXPECT_EQ(mem::read_u32(at6), 0u);
  EXPECT_EQ(mem::read_u32(at6 + 4), 4u);
  EXPECT_EQ(call("GetOverlappedResult", {file, at6, count, 1}), 1u);
  EXPECT_EQ(mem::read_u32(count), 4u);
  EXPECT_EQ(read(file, 3), "012");  // the file offset did not move

  // At the end of the file; the completion signals the event.
  const uint32_t event = call("CreateEventA", {0, 1, 0, 0});
  ASSERT_NE(event, 0u);
  // 258 is WAIT_TIMEOUT. The event is manual-reset and starts unsignaled, so the 0 from the later
  // wait can only come from the read.
  EXPECT_EQ(call("WaitForSingleObject", {event, 0}), 258u);
  const uint32_t at_end = overlapped_at(10, event);
  set_last_error(0);
  // Offset 10 is the end of the file. An overlapped read there fails with 38, while a plain read
  // at the end succeeds with nothing. It still counts as completed: the status word gets the
  // end-of-file code, the count becomes 0 and the event is signaled.
  EXPECT_EQ(call("ReadFile", {file, buffer, 4, got, at_end}), 0u);
  EXPECT_EQ(last_error(), 38u);
  EXPECT_EQ(mem::read_u32(got), 0u);
  EXPECT_EQ(mem::read_u32(at_end), 0xC0000011u);
  EXPECT_EQ(mem::read_u32(at_end + 4), 0u);
  EXPECT_EQ(call("WaitForSingleObject", {event, 0}), 0u);
  set_last_error(0);
  // The stored status is turned back into last error 38, and the count is written although the
  // call fails.
  EXPECT_EQ(call("GetOverlappedResult", {file, at_end, count, 1}), 0u);
  EXPECT_EQ(last_error(), 38u);
  EXPECT_EQ(mem::read_u32(count), 0u);

  // An empty request at the end is no end-of-file report.
  const uint32_t empty = overlapped_at(10);
  EXPECT_EQ(call("ReadFile", {file, buffer, 0, got, empty}), 1u);
  EXPECT_EQ(mem::read_u32(empty), 0u);

  // Any other status is a general failure.
  mem::write_u32(empty, 0xC0000001);
  set_last_error(0);
  // The answer is worked out from the status word in guest memory, so a status put there by hand
  // is enough to test this case.
  EXPECT_EQ(call("GetOverlappedResult", {file, empty, 0, 0}), 0u);
  EXPECT_EQ(last_error(), 31u);
}

TEST_F(FilesTest, FullPathNames) {
  const uint32_t buffer = scratch(64);
  const uint32_t part = scratch(4);
  std::memset(mem::ptr(buffer), 'x', 64);
  const std::string full = "C:\\GTA San Andreas\\data\\gta.dat";
  // The path has 31 characters. A size of 0 or 31 leaves no room for the terminating 0, so the
  // answer is the 32 bytes needed and the buffer stays as it is. A size of 32 is enough, and the
  // answer is then the length without the 0.
  EXPECT_EQ(call("GetFullPathNameA", {guest_text("data/./gta.dat"), 0, buffer, part}), full.size() + 1);
  EXPECT_EQ(call("GetFullPathNameA", {guest_text("data/./gta.dat"), uint32_t(full.size()), buffer, part}),
            full.size() + 1);
  EXPECT_EQ(mem::read<uint8_t>(buffer), 'x');  // nothing written
  EXPECT_EQ(call("GetFullPathNameA", {guest_text("data/./gta.dat"), uint32_t(full.size() + 1), buffer, part}),
            full.size());
  EXPECT_EQ(mem::read_cstr(buffer, 64), full);
  // The file part is a guest address inside the buffer, just after the last backslash. That one is
  // at index 23, so the part starts at buffer + 24.
  EXPECT_EQ(mem::read_u32(part), buffer + full.rfind('\\') + 1);
  // The host is not consulted; for the root the file part is the terminating 0.
  EXPECT_EQ(call("GetFullPathNameA", {guest_text("d:\\..\\"), 64, buffer, part}), 3u);
  EXPECT_EQ(mem::read_cstr(buffer, 64), "D:\\");
  EXPECT_EQ(mem::read_u32(part), buffer + 3);
  // The 18 characters of the game folder, a backslash and the "x" make 20. An address of 0 for the
  // file part is allowed.
  EXPECT_EQ(call("GetFullPathNameA", {guest_text("x"), 64, buffer, 0}), 20u);
}

TEST_F(FilesTest, Attributes) {
  put(game_ / "data" / "gta.dat");
  put(game_ / "readme.txt");
  // Taking away the owner's write permission on the host is what gives readme.txt the read-only
  // bit below.
  fs::permissions(game_ / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    std::string_view name;
    uint32_t word;
  };
  // 0x10 marks a folder and 0x20 a file, and a read-only file adds 1, which gives 0x21. The root
  // of the drive counts as missing, since only the two mapped folders and what lies below them
  // exist for the host.
  const Case cases[] = {
      {"DATA", 0x10},  {"data\\GTA.DAT", 0x20}, {"readme.txt", 0x21},
      {"C:\\Users\\Player\\Documents", 0x10},  {"missing", kInvalid}, {"C:\\Windows", kInvalid},
      {"C:\\", kInvalid},
  };
  for (const Case& c : cases) {
    set_last_error(0);
    EXPECT_EQ(call("GetFileAttributesA", {guest_text(c.name)}), c.word) << c.name;
    // A missing name and a place outside the roots share error 2 here, whereas CreateFile tells
    // them apart as 2 and 3.
    EXPECT_EQ(last_error(), c.word == kInvalid ? 2u : 0u) << c.name;
  }
}

TEST_F(FilesTest, DirectoriesAndDeletion) {
  const std::string user = "C:\\Users\\Player\\Documents\\GTA San Andreas User Files";
  EXPECT_EQ(call("CreateDirectoryA", {guest_text(user), 0}), 1u);
  EXPECT_TRUE(fs::is_directory(docs_ / "GTA San Andreas User Files"));
  struct Case {
    std::string_view function;
    std::string name;
    uint32_t error;
  };
  put(docs_ / "GTA San Andreas User Files" / "GTASAsf1.b", "save");
  // The second row differs from the existing folder in case alone and still counts as present. A
  // missing parent, an unmapped place and a file used as a folder give 3, and deleting a folder
  // gives 5.
  const Case failures[] = {
      {"CreateDirectoryA", user, 183},
      {"CreateDirectoryA", "C:\\Users\\Player\\Documents\\gta san andreas user files", 183},
      {"CreateDirectoryA", "C:\\Users\\Player\\Documents\\a\\b", 3},
      {"CreateDirectoryA", "C:\\Temp", 3},
      {"CreateDirectoryA", user + "\\GTASAsf1.b\\x", 3},
      {"DeleteFileA", user + "\\GTASAsf2.b", 2},
      {"DeleteFileA", user, 5},
      {"DeleteFileA", "C:\\Temp\\x", 3},
      {"DeleteFileA", "C:\\Users\\Player\\Documents\\a\\b", 3},
  };
  for (const Case& c : failures) {
    set_last_error(0);
    std::vector<uint32_t> args = {guest_text(c.name)};
    // call_words passes exactly the words it is given. CreateDirectoryA takes two and DeleteFileA
    // one, so the vector has to match the function.
    if (c.function == "CreateDirectoryA") args.push_back(0);  // no security attributes
    EXPECT_EQ(call_words(c.function, args).eax, 0u) << c.function << " " << c.name;
    EXPECT_EQ(last_error(), c.error) << c.function << " " << c.name;
  }
  // The host file is GTASAsf1.b, so deletion ignores case as opening does. It comes last because a
  // row above needs the file in place.
  EXPECT_EQ(call("DeleteFileA", {guest_text(user + "\\gtasasf1.B")}), 1u);
  EXPECT_FALSE(fs::exists(docs_ / "GTA San Andreas User Files" / "GTASAsf1.b"));
}

TEST_F(FilesTest, CurrentDirectory) {
  put(game_ / "data" / "maps" / "a.ipl", "ipl");
  const uint32_t buffer = scratch(64);
  std::memset(mem::ptr(buffer), 'x', 64);
  // The game folder has 18 characters. A buffer of 18 cannot hold the terminating 0, so the answer
  // is the 19 bytes needed and nothing is written. A buffer of 19 is enough and the answer is the
  // length, 18.
  EXPECT_EQ(call("GetCurrentDirectoryA", {18, buffer}), 19u);
  EXPECT_EQ(mem::read<uint8_t>(buffer), 'x');
  EXPECT_EQ(call("GetCurrentDirectoryA", {19, buffer}), 18u);
  EXPECT_EQ(mem::read_cstr(buffer, 64), kGameRoot);

  EXPECT_EQ(call("SetCurrentDirectoryA", {guest_text("DATA\\.\\maps\\")}), 1u);
  // The stored directory keeps the caller's spelling, while the "." and the trailing backslash are
  // gone.
  EXPECT_EQ(current_directory(), "C:\\GTA San Andreas\\DATA\\maps");
  // The bare name is found through the new current directory, again without regard to case.
  const uint32_t file = open_quiet("A.IPL", kRead, kOpenExisting);
  ASSERT_NE(file, kInvalid);
  EXPECT_EQ(read(file, 10), "ipl");
  call("CloseHandle", {file});
  EXPECT_EQ(call("SetCurrentDirectoryA", {guest_text("c:\\users\\player\\documents")}), 1u);
  EXPECT_EQ(current_directory(), "C:\\users\\player\\documents");

  for (const std::string_view bad : {"missing", "..\\..", "C:\\", "\\Windows"}) {
    set_last_error(0);
    const auto r = call_import("KERNEL32.dll", "SetCurrentDirectoryA", {guest_text(bad)});
    EXPECT_EQ(r.eax, 0u) << bad;
    EXPECT_EQ(last_error(), 3u) << bad;
    // The log names the full path worked out from the current directory and not the text that was
    // passed.
    EXPECT_EQ(r.log, fmt::format("[FILE] SetCurrentDirectoryA(\"{}\") failed\n",
                                 normalize_guest_path(bad, current_directory())));
  }
  put(game_ / "file.txt");
  // A plain file cannot become the current directory, and the refused call leaves the old one in
  // place.
  EXPECT_EQ(call("SetCurrentDirectoryA", {guest_text("C:\\GTA San Andreas\\file.txt")}), 0u);
  EXPECT_EQ(current_directory(), "C:\\users\\player\\documents");
}

// The fields of one WIN32_FIND_DATAA.
struct FindData {
  uint32_t attributes;
  // FILETIME values, which count steps of 100 ns from the start of 1601.
  uint64_t created, accessed, written;
  uint32_t size_high, size_low;
  std::string name;
  // True when the two reserved words and all bytes after the name, up to the record's 320, are 0.
  bool rest_zero;
};

// Reads a record by its byte offsets. The three times sit at 4, 12 and 20 and the host struct
// would align them to 8, so each field is copied separately.
FindData find_data(uint32_t address) {
  const uint8_t* p = mem::ptr(address);
  FindData d{};
  std::memcpy(&d.attributes, p, 4);
  std::memcpy(&d.created, p + 4, 8);
  std::memcpy(&d.accessed, p + 12, 8);
  std::memcpy(&d.written, p + 20, 8);
  std::memcpy(&d.size_high, p + 28, 4);
  std::memcpy(&d.size_low, p + 32, 4);
  d.name = mem::read_cstr(address + 44, 260);
  d.rest_zero = mem::read_u32(address + 36) == 0 && mem::read_u32(address + 40) == 0;
  // Starts at the terminating 0 of the name and runs past the name field, which ends at 304, so
  // the short name stored after it has to be empty as well.
  for (uint32_t i = 44 + uint32_t(d.name.size()); i < 320; ++i) d.rest_zero = d.rest_zero && p[i] == 0;
  return d;
}

TEST_F(FilesTest, Searches) {
  put(game_ / "data" / "gta.dat", "12345");
  put(game_ / "Readme.TXT", "r");
  put(game_ / "notes.txt", "nn");
  const uint32_t data = scratch(320);

  // Every entry of the game folder, never "." or "..".
  std::memset(mem::ptr(data), 0xAB, 320);
  // "*.*" also matches names without a dot, as the folder "data" shows.
  const uint32_t all = call("FindFirstFileA", {guest_text("C:\\GTA San Andreas\\*.*"), data});
  ASSERT_NE(all, kInvalid);
  std::set<std::string> names;
  std::map<std::string, FindData> found;
  // The call that opens the search already delivers the first record, so the body has to run
  // before the first FindNextFileA.
  do {
    const FindData d = find_data(data);
    EXPECT_TRUE(d.rest_zero) << d.name;
    names.insert(d.name);
    found[d.name] = d;
    // Fills the record with 0xAB again, so the zeros that rest_zero looks for must be written anew
    // for each entry.
    std::memset(mem::ptr(data), 0xAB, 320);
  } while (call("FindNextFileA", {all, data}) == 1);
  // 18 is ERROR_NO_MORE_FILES. A finished search keeps answering 0 and stays open until FindClose,
  // whose second call fails because the handle is gone.
  EXPECT_EQ(last_error(), 18u);
  EXPECT_EQ(call("FindNextFileA", {all, data}), 0u);
  EXPECT_EQ(names, (std::set<std::string>{"data", "Readme.TXT", "notes.txt"}));
  EXPECT_EQ(call("FindClose", {all}), 1u);
  EXPECT_EQ(call("FindClose", {all}), 0u);

  EXPECT_EQ(found["data"].attributes, 0x10u);
  EXPECT_EQ(found["data"].size_low, 0u);
  EXPECT_EQ(found["notes.txt"].attributes, 0x20u);
  EXPECT_EQ(found["notes.txt"].size_low, 2u);
  EXPECT_EQ(found["notes.txt"].size_high, 0u);
  struct stat st {};
  ASSERT_EQ(::stat((game_ / "notes.txt").c_str(), &st), 0);
  // Converts the host's time to a FILETIME: ten million steps a second, nanoseconds divided by
  // 100, and the 116444736000000000 steps between 1601 and 1970.
  EXPECT_EQ(found["notes.txt"].written,
            uint64_t(st.st_mtim.tv_sec) * 10000000 + uint64_t(st.st_mtim.tv_nsec) / 100 + 116444736000000000ull);
  EXPECT_EQ(found["notes.txt"].accessed,
            uint64_t(st.st_atim.tv_sec) * 10000000 + uint64_t(st.st_atim.tv_nsec) / 100 + 116444736000000000ull);
  EXPECT_NE(found["notes.txt"].created, 0u);

  // A pattern, matched without regard to case.
  const uint32_t texts = call("FindFirstFileA", {guest_text("*.txt"), data});
  ASSERT_NE(texts, kInvalid);
  // Takes the entry that came with FindFirstFileA; the loop after it adds only the later ones.
  names = {find_data(data).name};
  while (call("FindNextFileA", {texts, data}) == 1) names.insert(find_data(data).name);
  EXPECT_EQ(names, (std::set<std::string>{"Readme.TXT", "notes.txt"}));
  call("FindClose", {texts});

  struct Miss {
    std::string_view pattern;
  };
  // The game folder's own path is no hit, since that would mean searching the root of the drive,
  // which the third pattern shows to be impossible. A missing folder gives 2 as well, and not the
  // 3 of CreateFile.
  for (const std::string_view pattern :
       {"C:\\GTA San Andreas", "C:\\GTA San Andreas\\*.b", "C:\\*.*", "missing\\*.*", "C:\\Windows\\*"}) {
    set_last_error(0);
    EXPECT_EQ(call("FindFirstFileA", {guest_text(pattern), data}), kInvalid) << pattern;
    EXPECT_EQ(last_error(), 2u) << pattern;
  }
}

TEST_F(FilesTest, AnEntryIsReadWhenItIsReported) {
  put(game_ / "a.txt", "a");
  put(game_ / "b.txt", "bb");
  const uint32_t data = scratch(320);
  const uint32_t search = call("FindFirstFileA", {guest_text("*.txt"), data});
  ASSERT_NE(search, kInvalid);
  const std::string first = find_data(data).name;
  // The host lists a folder in no fixed order, so the test accepts either file as the first and
  // removes the other one.
  const std::string second = first == "a.txt" ? "b.txt" : "a.txt";
  fs::remove(game_ / second);
  // The removed file is still reported, so its name was taken before the removal. Its size and
  // times are looked up only now, when there is nothing left to read.
  EXPECT_EQ(call("FindNextFileA", {search, data}), 1u);
  const FindData gone = find_data(data);
  EXPECT_EQ(gone.name, second);
  // 0x20 because nothing says that it is a folder, plus the read-only bit because a mode of 0 has
  // no write permission.
  EXPECT_EQ(gone.attributes, 0x21u);  // no status: all values 0
  EXPECT_EQ(gone.size_low, 0u);
  EXPECT_EQ(gone.written, 0u);
  call("FindClose", {search});
}

TEST_F(FilesTest, DrivesAndVolumes) {
  struct Drive {
    uint32_t root;
    uint32_t type;
  };
  // 3 is DRIVE_FIXED, given for C with or without the backslash and for a root address of 0.
  // Another letter or a network share gives 1, DRIVE_NO_ROOT_DIR.
  const Drive drives[] = {{0, 3}, {guest_text(""), 3}, {guest_text("C:\\"), 3}, {guest_text("c:"), 3},
                          {guest_text("D:\\"), 1}, {guest_text("\\\\server\\share"), 1}};
  for (const Drive& d : drives) EXPECT_EQ(call("GetDriveTypeA", {d.root}), d.type);

  const uint32_t buffer = scratch(16);
  std::memset(mem::ptr(buffer), 'x', 16);
  // The list is "C:\" with its 0 and one more 0 that ends the list. That needs 5 bytes, so a size
  // of 4 only reports the need; on success the answer is 4, without the final 0.
  EXPECT_EQ(call("GetLogicalDriveStringsA", {4, buffer}), 5u);
  EXPECT_EQ(mem::read<uint8_t>(buffer), 'x');
  EXPECT_EQ(call("GetLogicalDriveStringsA", {5, buffer}), 4u);
  // Compares six bytes: the five of the list and the "x" behind them, which shows that the call
  // stopped there.
  EXPECT_EQ(std::memcmp(mem::ptr(buffer), "C:\\\0\0x", 6), 0);

  const uint32_t name = scratch(16);
  const uint32_t fs_name = scratch(16);
  const uint32_t words = scratch(12);
  EXPECT_EQ(call("GetVolumeInformationA", {guest_text("C:\\"), name, 16, words, words + 4, words + 8, fs_name, 16}), 1u);
  EXPECT_EQ(mem::read_cstr(name, 16), "VELMORA");
  EXPECT_EQ(mem::read_cstr(fs_name, 16), "NTFS");
  EXPECT_EQ(mem::read_u32(words), 0x56454C4Du);
  EXPECT_EQ(mem::read_u32(words + 4), 255u);
  EXPECT_EQ(mem::read_u32(words + 8), 7u);
  // An address of 0 skips that answer. The next call shows that a name buffer with a size of 0 is
  // skipped too, even when it has an address.
  EXPECT_EQ(call("GetVolumeInformationA", {0, 0, 0, words, 0, 0, 0, 0}), 1u);
  EXPECT_EQ(call("GetVolumeInformationA", {0, name, 0, 0, 0, 0, fs_name, 0}), 1u);
  // A name buffer too short is never overrun.
  const uint32_t tight = scratch(16);
  std::memset(mem::ptr(tight), 'x', 16);
  set_last_error(0);
  // VELMORA has 7 characters and needs 8 bytes, and NTFS needs 5, so both buffers are one byte
  // short. 122 is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(call("GetVolumeInformationA", {0, tight, 7, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(last_error(), 122u);
  EXPECT_EQ(call("GetVolumeInformationA", {0, 0, 0, 0, 0, 0, tight, 4}), 0u);
  EXPECT_EQ(mem::read<uint8_t>(tight), 'x');

  const uint32_t space = scratch(16);
  EXPECT_EQ(call("GetDiskFreeSpaceA", {0, space, space + 4, space + 8, space + 12}), 1u);
  // 8 sectors of 512 bytes make a cluster of 4096 bytes, the unit of the two counts below.
  EXPECT_EQ(mem::read_u32(space), 8u);
  EXPECT_EQ(mem::read_u32(space + 4), 512u);
  EXPECT_LE(mem::read_u32(space + 8), mem::read_u32(space + 12));
  // 0x7FFFF clusters of 4096 bytes are 4096 bytes short of 2 GiB, so the total still fits a signed
  // 32-bit number however large the host's disk is.
  EXPECT_LE(mem::read_u32(space + 12), 0x7FFFFu);
  EXPECT_GT(mem::read_u32(space + 12), 0u);
  // Unlike GetDriveTypeA this call accepts D as well, and all four answer addresses may be 0.
  EXPECT_EQ(call("GetDiskFreeSpaceA", {guest_text("D:\\"), 0, 0, 0, 0}), 1u);
}

TEST_F(FilesTest, MappingsArePrivateCopies) {
  put(docs_ / "map.bin", "0123456789");
  const uint32_t file = open_quiet("C:\\Users\\Player\\Documents\\map.bin", kRead | kWrite, kOpenExisting);
  ASSERT_NE(file, kInvalid);
  // A size of 0 in both words takes the size of the file, 10 bytes, as the size of the mapping.
  const uint32_t mapping = call("CreateFileMappingA", {file, 0, 4, 0, 0, 0});
  ASSERT_NE(mapping, 0u);
  EXPECT_EQ(call("CloseHandle", {file}), 1u);  // the mapping keeps the file open

  const auto whole = call_import("KERNEL32.dll", "MapViewOfFile", {mapping, 2, 0, 0, 0});
  ASSERT_NE(whole.eax, 0u);
  // Windows places views on 64 KiB boundaries, and the emulated call keeps to that.
  EXPECT_EQ(whole.eax % 0x10000, 0u);
  EXPECT_EQ(whole.log,
            "[FILE] MapViewOfFile(\"C:\\Users\\Player\\Documents\\map.bin\") with write access: writes are not "
            "persisted\n");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem::ptr(whole.eax)), 10), "0123456789");
  std::memcpy(mem::ptr(whole.eax), "WRITTEN", 7);
  // The view is released before the file is compared, so a write-back on release would be noticed
  // too.
  EXPECT_EQ(call("UnmapViewOfFile", {whole.eax}), 1u);
  EXPECT_EQ(contents(docs_ / "map.bin"), "0123456789");

  // Access 4 only reads, so there is no warning in the log. Offset 6 is accepted although it is no
  // multiple of 64 KiB, and a length of 0 means the rest of the mapping, here 4 bytes.
  const auto part = call_import("KERNEL32.dll", "MapViewOfFile", {mapping, 4, 0, 6, 0});
  EXPECT_EQ(part.log, "");
  EXPECT_EQ(mem::read_cstr(part.eax, 8), "6789");
  // A mapping larger than the file: the rest of the view is zero.
  const uint32_t file2 = open_quiet("C:\\Users\\Player\\Documents\\map.bin", kRead, kOpenExisting);
  const uint32_t large = call("CreateFileMappingA", {file2, 0, 2, 0, 0x2000, 0});
  const uint32_t view = call("MapViewOfFile", {large, 4, 0, 8, 0});
  ASSERT_NE(view, 0u);
  EXPECT_EQ(mem::read_cstr(view, 16), "89");
  // The view starts at offset 8 of a mapping of 0x2000 bytes and is 0x2000 - 8 long, so this is
  // its last byte.
  EXPECT_EQ(mem::read<uint8_t>(view + 0x2000 - 9), 0);
  EXPECT_EQ(call("SetFilePointer", {file2, 0, 0, 1}), 0u);  // the file offset stays
  set_last_error(0);
  // This mapping has the ten bytes of the file, so offset 11 lies outside it and the call fails
  // with 87, ERROR_INVALID_PARAMETER. The larger mapping of the same file has no effect on it.
  EXPECT_EQ(call("MapViewOfFile", {mapping, 4, 0, 11, 0}), 0u);  // past the mapping's end
  EXPECT_EQ(last_error(), 87u);
}

}  // namespace
}  // namespace vl::host::win32
