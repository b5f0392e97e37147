// Test kit for the emulated Windows functions: a process set up as start-up sets it up
// (guest space, API tables and bindings, process record, main guest thread bound to the
// calling host thread), calls of imports through their thunks, guest scratch memory, and
// test-only callbacks whose thunk addresses can be handed to the guest.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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
                         std::initializer_list<uint32_t> args, Conv conv = kStdcall);
// The same for a thunk address (an import by ordinal, a COM method, a callback).
ImportResult call_thunk(uint32_t thunk, std::initializer_list<uint32_t> args,
                        Conv conv = kStdcall);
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
