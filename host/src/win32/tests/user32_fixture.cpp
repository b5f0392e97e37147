/*
 * Scripts and records a guest window procedure, and brings USER32 back to a bare state before each
 * test. Three globals hold the record, the answers and the actions; guest calls reach them through
 * an import thunk, tests through WndProc. SetUp empties them, destroys the windows left over,
 * clears focus, capture, queue and input, then empties them again.
 */
#include "user32_fixture.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/platform/display.hpp"

#include <map>
#include <set>
#include <string>

namespace vl::host::win32::testing {
namespace {

std::vector<Msg> g_sent;
std::map<uint32_t, uint32_t> g_answers;
std::map<uint32_t, std::function<void(const Msg&)>> g_actions;

// The message is recorded before its action runs, so messages the action provokes come after it.
// The answer is looked up last, so an action can still set it.
void recording_wndproc(ApiCall& call) {
  const Msg m{call.arg(0), call.arg(1), call.arg(2), call.arg(3)};
  g_sent.push_back(m);
  if (const auto it = g_actions.find(m[1]); it != g_actions.end()) it->second(m);
  const auto answer = g_answers.find(m[1]);
  call.set_result(answer != g_answers.end() ? answer->second : m[1] == 0x81 ? 1 : 0);
}

const ApiDef kWndProc[] = {
    {"vltest.dll", "WndProc", 0, 4, kStdcall, recording_wndproc, 0},
};

}  // namespace

uint32_t WndProc::thunk() {
  static const bool registered = (register_apis(kWndProc), true);
  (void)registered;
  return thunk_for("vltest.dll", "WndProc", 0);
}
std::vector<Msg>& WndProc::sent() { return g_sent; }
void WndProc::answer(uint32_t message, uint32_t result) { g_answers[message] = result; }
void WndProc::on(uint32_t message, std::function<void(const Msg&)> action) {
  g_actions[message] = std::move(action);
}
void WndProc::reset() {
  g_sent.clear();
  g_answers.clear();
  g_actions.clear();
}

void User32Test::SetUp() {
  Win32Test::SetUp();
  WndProc::thunk();
  // DestroyWindow below sends messages; an action kept from the last test could refer to that
  // test's dead locals.
  WndProc::reset();
  platform::set_window_system(nullptr);
  for (const Window& w : windows_snapshot()) user32("DestroyWindow", {w.hwnd});
  user32("SetFocus", {0});
  user32("SetForegroundWindow", {0});
  user32("ReleaseCapture", {});
  drain_queue();
  input::reset();
  input::set_cursor(0, 0);
  // Drops what the destroyed windows were just sent.
  WndProc::reset();
  Callbacks::reset();
}

void User32Test::TearDown() {
  platform::set_window_system(nullptr);
}

uint32_t nested_user32(std::string_view name, std::initializer_list<uint32_t> args) {
  return call_guest(current_thread()->state, thunk_for("USER32.dll", name, 0), args, true);
}

uint32_t register_class(std::string_view name, uint32_t wndproc) {
  const uint32_t wc = scratch(40);
  mem::write_u32(wc + 4, wndproc);
  mem::write_u32(wc + 36, guest_text(name));
  return user32_eax("RegisterClassA", {wc});
}

uint32_t ensure_class(std::string_view name) {
  // Registering a name twice gives 0, so the first atom is kept for later tests.
  static std::map<std::string, uint32_t, std::less<>> atoms;
  if (const auto it = atoms.find(name); it != atoms.end()) return it->second;
  const uint32_t atom = register_class(name);
  atoms.emplace(std::string(name), atom);
  return atom;
}

uint32_t create_window(std::string_view class_name, std::string_view title, uint32_t x,
                       uint32_t y, uint32_t width, uint32_t height, uint32_t parent) {
  return user32_eax("CreateWindowExA", {0, guest_text(class_name), guest_text(title), 0x10CF0000,
                                        x, y, width, height, parent, 0, 0x400000, 0});
}

std::vector<Msg> drain_queue() {
  const uint32_t msg = scratch(28);
  std::vector<Msg> out;
  // The last argument removes the message; without it this loop would see the same message
  // forever. Time and point are dropped.
  while (user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}) != 0)
    out.push_back({mem::read_u32(msg), mem::read_u32(msg + 4), mem::read_u32(msg + 8),
                   mem::read_u32(msg + 12)});
  return out;
}

}  // namespace vl::host::win32::testing
