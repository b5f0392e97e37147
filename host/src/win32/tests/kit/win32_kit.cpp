#include "vl/host/win32/test_kit.hpp"

#include "vl/host/app/composition.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace vl::host::win32::testing {
namespace {

std::vector<std::vector<uint32_t>> g_calls;
uint32_t g_callback_result = 0;

void record_callback(ApiCall& call) {
  std::vector<uint32_t> args;
  for (uint32_t i = 0; i < call.def->arg_words; ++i) args.push_back(call.arg(i));
  g_calls.push_back(std::move(args));
  call.set_result(g_callback_result);
}

const ApiDef kCallbacks[] = {
    {"vltest.dll", "Callback0", 0, 0, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback1", 0, 1, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback2", 0, 2, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback3", 0, 3, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback4", 0, 4, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback5", 0, 5, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback6", 0, 6, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback7", 0, 7, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback8", 0, 8, kStdcall, record_callback, 0},
};

// Removed when the process that made it ends; never by a forked child, whose exit
// would take it from the parent.
vl::testkit::TempDir* g_home = nullptr;
std::string g_home_path;
pid_t g_home_owner = 0;

void remove_home() {
  if (g_home != nullptr && getpid() == g_home_owner) {
    delete g_home;
    g_home = nullptr;
  }
}

}  // namespace

const std::string& test_home() {
  if (g_home_path.empty()) {
    g_home = new vl::testkit::TempDir;
    g_home_path = g_home->path().string();
    g_home_owner = getpid();
    std::atexit(remove_home);
  }
  return g_home_path;
}

GuestThread& start_process() {
  static GuestThread* main_thread = [] {
    if (!reserve_guest_space()) {
      std::fprintf(stderr, "cannot reserve the guest space\n");
      std::abort();
    }
    setenv("HOME", test_home().c_str(), 1);
    app::register_all();
    register_apis(kCallbacks);
    init_process(test_home() + "/game", 0x400000);
    return create_guest_thread(0x100000, 0x300000);
  }();
  bind_current_thread(main_thread);
  return *main_thread;
}

ImportResult call_import(std::string_view module, std::string_view name,
                         std::initializer_list<uint32_t> args, Conv conv) {
  return call_thunk(thunk_for(module, name, 0), args, conv);
}

ImportResult call_thunk(uint32_t thunk, std::initializer_list<uint32_t> args, Conv conv) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    ADD_FAILURE() << "no guest thread bound to call " << thunk_name(thunk);
    return {0, ""};
  }
  ::testing::internal::CaptureStderr();
  const uint32_t eax = call_guest(thread->state, thunk, args, conv == kStdcall);
  ImportResult result{eax, ::testing::internal::GetCapturedStderr()};
  EXPECT_EQ(result.log.find("[ABI]"), std::string::npos)
      << thunk_name(thunk) << " left the guest stack or registers wrong:\n" << result.log;
  return result;
}

uint32_t call_uncaptured(std::string_view name, std::initializer_list<uint32_t> args) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    std::fprintf(stderr, "no guest thread bound to call %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  return call_guest(thread->state, thunk_for("KERNEL32.dll", name, 0), args, true);
}

uint32_t scratch(uint32_t size) { return allocator().alloc(size); }

uint32_t guest_text(std::string_view text) {
  const uint32_t address = scratch(uint32_t(text.size() + 1));
  mem::write_cstr(address, text);
  return address;
}

uint32_t guest_wide(std::u16string_view text) {
  const uint32_t address = scratch(uint32_t(2 * (text.size() + 1)));
  mem::write_wstr(address, text);
  return address;
}

uint32_t guest_bytes(std::initializer_list<uint8_t> bytes) {
  const uint32_t address = scratch(uint32_t(bytes.size()));
  std::memcpy(mem::ptr(address), bytes.begin(), bytes.size());
  return address;
}

uint32_t Callbacks::thunk(uint8_t words) {
  return thunk_for("vltest.dll", fmt::format("Callback{}", words), 0);
}
std::vector<std::vector<uint32_t>>& Callbacks::calls() { return g_calls; }
void Callbacks::set_result(uint32_t eax) { g_callback_result = eax; }
void Callbacks::reset() {
  g_calls.clear();
  g_callback_result = 0;
}

void ChildChecks::check(bool ok, std::string_view what) {
  if (!ok) failures_ += fmt::format("child check failed: {}\n", what);
}

void ChildChecks::finish() {
  remove_home();  // _Exit runs no exit handlers
  std::fputs(failures_.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failures_.empty() ? 0 : 1);
}

}  // namespace vl::host::win32::testing
