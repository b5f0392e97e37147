// Test kit for the emulated Windows functions: a process set up as start-up sets it up
// (guest space, API tables and bindings, process record, main guest thread bound to the
// calling host thread), calls of imports through their thunks, guest scratch memory,
// test-only callbacks whose thunk addresses can be handed to the guest, and guest
// callbacks that read in-memory files.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::win32::testing {

// HOME of the test process: a fresh temporary folder, so that nothing touches the
// real home. Made on the first call, removed when the process that made it ends.
const std::string& test_home();

// Reserves the guest space, sets HOME to test_home(), runs the composition root (the API
// tables and the layers' bindings, as start-up does), fills the process record for image
// base 0x400000 and creates and binds the main guest thread (stack 0x100000-0x300000). Once per process; later calls only bind the main
// thread to the calling host thread. Gives the main thread.
GuestThread& start_process();

// A fixture whose tests run in the started process.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override { thread_ = &start_process(); }
  X86State& state() { return thread_->state; }
  GuestThread* thread_ = nullptr;
};

struct ImportResult {
  uint32_t eax;
  std::string log;  // what the call printed on standard error
};

// Calls module!name through its thunk on the calling host thread's guest thread with
// the arguments (argument 0 at ESP + 4). Records a test failure when the call left an
// "[ABI]" line (a wrong argument count or convention).
ImportResult call_import(std::string_view module, std::string_view name,
                         std::span<const uint32_t> args, Conv conv = kStdcall);
inline ImportResult call_import(std::string_view module, std::string_view name,
                                std::initializer_list<uint32_t> args, Conv conv = kStdcall) {
  return call_import(module, name, std::span<const uint32_t>(args.begin(), args.size()), conv);
}
// The same for a thunk address (an import by ordinal, a COM method, a callback).
ImportResult call_thunk(uint32_t thunk, std::span<const uint32_t> args, Conv conv = kStdcall);
inline ImportResult call_thunk(uint32_t thunk, std::initializer_list<uint32_t> args,
                               Conv conv = kStdcall) {
  return call_thunk(thunk, std::span<const uint32_t>(args.begin(), args.size()), conv);
}
// Calls the method in the COM object's vtable slot: the object is argument 0, `args`
// follow it.
ImportResult call_method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args = {});
// The result alone, for calls that print nothing of interest.
inline uint32_t call(std::string_view name, std::initializer_list<uint32_t> args) {
  return call_import("KERNEL32.dll", name, args).eax;
}

// The same call without capturing standard error (one capture may exist at a time):
// for other host threads and for death tests, whose output the parent checks.
uint32_t call_uncaptured(std::string_view name, std::initializer_list<uint32_t> args);

// Guest heap copies of texts (with their 0) and zeroed scratch blocks.
uint32_t guest_text(std::string_view text);
uint32_t guest_wide(std::u16string_view text);
uint32_t guest_bytes(std::initializer_list<uint8_t> bytes);
uint32_t scratch(uint32_t size);

// Test-only stdcall callbacks "vltest.dll!Callback<N>" taking N argument words
// (N = 0-8): each call is recorded and returns the set result.
struct Callbacks {
  static uint32_t thunk(uint8_t words);
  static std::vector<std::vector<uint32_t>>& calls();
  static void set_result(uint32_t eax);
  static void reset();
};

// Test-only cdecl callbacks with the C library's stream behaviour over in-memory files,
// shaped as vorbisfile's ov_callbacks: "vltest.dll!FileRead"(buffer, size, count, file)
// copies up to size x count bytes from the file's position (at most the file's read limit)
// into guest memory and answers the whole items copied; "FileSeek"(file, offset low word,
// offset high word, whence 0-2) answers 0, or -1 for a position outside the file or
// another whence; "FileClose"(file) answers 0; "FileTell"(file) the position. `file` is
// the word open() gave; an unknown one answers -1 (0 items for a read). Every call is
// recorded.
struct MemoryFiles {
  struct Thunks {
    uint32_t read, seek, close, tell;
  };
  struct Call {
    std::string function;  // "read", "seek", "close" or "tell"
    std::vector<uint32_t> args;
    uint32_t result;
  };

  static Thunks thunks();
  // A new file at position 0; the word to hand the guest as its datasource.
  static uint32_t open(std::vector<uint8_t> bytes);
  // Each read of the file copies at most `bytes` bytes: short reads.
  static void limit_reads(uint32_t file, uint32_t bytes);
  // Once `after` bytes of the file have been read, each read copies nothing and answers
  // `answer` (0xFFFFFFFF: the guest's read error).
  static void fail_reads(uint32_t file, uint64_t after, uint32_t answer);
  static const std::vector<Call>& calls();
  // The calls of one function, in order.
  static std::vector<Call> calls_of(std::string_view function);
  // Forgets the files and the calls.
  static void reset();
};

// Ends a death-test child: status 0 when no check failed, else 1 after printing the
// failed checks.
class ChildChecks {
 public:
  void check(bool ok, std::string_view what);
  [[noreturn]] void finish();

 private:
  std::string failures_;
};

}  // namespace vl::host::win32::testing
