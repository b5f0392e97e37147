/*
 * Holds one process-wide hook in an atomic and passes it the HWND of each reported window; with no
 * hook, a report does nothing.
 */
#include "vl/host/platform/window_destroyed.hpp"

#include <atomic>

namespace vl::host::platform {
namespace {

std::atomic<WindowDestroyedHook> g_hook{nullptr};

}  // namespace

void set_window_destroyed_hook(WindowDestroyedHook hook) { g_hook.store(hook); }

void report_window_destroyed(uint32_t hwnd) {
  if (const WindowDestroyedHook hook = g_hook.load()) hook(hwnd);
}

}  // namespace vl::host::platform
