/*
 * Stands in for real windows by keeping their state in memory: creating, showing, renaming and
 * resizing only edit a map keyed by HWND, and cursor calls only record what was asked. One mutex
 * guards that state and the installed callbacks, while the user input switch is a separate atomic.
 * Events are never pumped here; a caller can fetch the callbacks and call them itself. Whether a
 * window server is reported is a plain switch, off at the start.
 */
#include "vl/host/platform/window.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace vl::host::platform {
namespace {

std::mutex g_mutex;
PostCallback g_post;
InputCallbacks g_input;
bool g_window_server = false;
std::map<uint32_t, HostWindow> g_windows;
bool g_cursor_hidden = false;
std::optional<CursorWarp> g_last_warp;
uint64_t g_warps = 0;
std::atomic<bool> g_user_input{true};

}  // namespace

void set_post_callback(PostCallback callback) {
  std::lock_guard lock(g_mutex);
  g_post = std::move(callback);
}

void set_input_callbacks(InputCallbacks callbacks) {
  std::lock_guard lock(g_mutex);
  g_input = std::move(callbacks);
}

// Returns a copy, so the caller can run the callback after the lock is released; a callback that
// calls back into these functions then does not deadlock on g_mutex.
PostCallback post_callback() {
  std::lock_guard lock(g_mutex);
  return g_post;
}

InputCallbacks input_callbacks() {
  std::lock_guard lock(g_mutex);
  return g_input;
}

void pump_events() {}

bool has_window_server() {
  std::lock_guard lock(g_mutex);
  return g_window_server;
}

void set_headless_window_server(bool on) {
  std::lock_guard lock(g_mutex);
  g_window_server = on;
}

void create_window(uint32_t hwnd, std::string_view title, uint32_t width, uint32_t height) {
  std::lock_guard lock(g_mutex);
  // Creating an HWND again replaces its entry, which starts hidden.
  g_windows[hwnd] = HostWindow{hwnd, std::string(title), width, height, false};
}

void destroy_window(uint32_t hwnd) {
  std::lock_guard lock(g_mutex);
  g_windows.erase(hwnd);
}

void show_window(uint32_t hwnd, bool visible) {
  std::lock_guard lock(g_mutex);
  if (const auto it = g_windows.find(hwnd); it != g_windows.end()) it->second.visible = visible;
}

void set_title(uint32_t hwnd, std::string_view title) {
  std::lock_guard lock(g_mutex);
  if (const auto it = g_windows.find(hwnd); it != g_windows.end()) it->second.title = title;
}

void set_client_pixels(uint32_t hwnd, uint32_t width, uint32_t height) {
  // An empty size is ignored and the previous one stays.
  if (width == 0 || height == 0) return;
  std::lock_guard lock(g_mutex);
  if (const auto it = g_windows.find(hwnd); it != g_windows.end()) {
    it->second.width = width;
    it->second.height = height;
  }
}

void set_cursor_hidden(bool hidden) {
  std::lock_guard lock(g_mutex);
  g_cursor_hidden = hidden;
}

bool cursor_hidden() {
  std::lock_guard lock(g_mutex);
  return g_cursor_hidden;
}

void warp_cursor(uint32_t hwnd, int32_t x, int32_t y) {
  std::lock_guard lock(g_mutex);
  // Recorded without checking that the window exists; the counter also tells apart repeated warps
  // to the same point.
  g_last_warp = CursorWarp{hwnd, x, y};
  ++g_warps;
}

// Relaxed order is enough as long as the flag publishes no other data.
void set_user_input(bool on) { g_user_input.store(on, std::memory_order_relaxed); }
bool user_input_enabled() { return g_user_input.load(std::memory_order_relaxed); }

std::vector<HostWindow> host_windows() {
  std::lock_guard lock(g_mutex);
  std::vector<HostWindow> out;
  // Copies in ascending HWND order, the order of the map.
  for (const auto& [hwnd, window] : g_windows) out.push_back(window);
  return out;
}

std::optional<CursorWarp> last_cursor_warp() {
  std::lock_guard lock(g_mutex);
  return g_last_warp;
}

uint64_t cursor_warps() {
  std::lock_guard lock(g_mutex);
  return g_warps;
}

}  // namespace vl::host::platform
