// Shared pieces of the USER32 tests: a recording window procedure (the test-only
// import "vltest.dll!WndProc"), a fixture that starts each test with no windows, an
// empty queue, released input and no display, and helpers that call USER32 through its
// thunks.
#pragma once

#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/user32.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vl::host::win32::testing {

// {hwnd, message, wParam, lParam}: a message sent to a procedure or taken from the queue.
using Msg = std::array<uint32_t, 4>;

// The recording window procedure. Every call is recorded; it answers the result set
// for the message (1 for WM_NCCREATE, 0 for any other unless set) after running the
// action set for the message, inside the call.
struct WndProc {
  static uint32_t thunk();
  static std::vector<Msg>& sent();
  static void answer(uint32_t message, uint32_t result);
  static void on(uint32_t message, std::function<void(const Msg&)> action);
  static void reset();
};

class User32Test : public Win32Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

inline ImportResult user32(std::string_view name, std::initializer_list<uint32_t> args) {
  return call_import("USER32.dll", name, args);
}
inline uint32_t user32_eax(std::string_view name, std::initializer_list<uint32_t> args) {
  return user32(name, args).eax;
}
// A call from inside a window procedure (no standard-error capture).
uint32_t nested_user32(std::string_view name, std::initializer_list<uint32_t> args);

// RegisterClassA of a WNDCLASSA with the name and procedure; gives the atom.
uint32_t register_class(std::string_view name, uint32_t wndproc = WndProc::thunk());
// CreateWindowExA with the class (a name), title and geometry; gives the HWND.
uint32_t create_window(std::string_view class_name, std::string_view title, uint32_t x = 0,
                       uint32_t y = 0, uint32_t width = 640, uint32_t height = 480,
                       uint32_t parent = 0);
// A class of that name, registered once per process.
uint32_t ensure_class(std::string_view name);

// Every queued message, taken with PeekMessageA and PM_REMOVE.
std::vector<Msg> drain_queue();

}  // namespace vl::host::win32::testing
