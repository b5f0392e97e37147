// Who is told that a window's presentable surface is about to go: whoever shows frames in
// it lets it go first. The window layer calls no renderer itself; the composition root
// binds the hook.
#pragma once

#include <cstdint>

namespace vl::host::platform {

// Called with the guest HWND before its host window and surface are destroyed; null for
// none.
using WindowDestroyedHook = void (*)(uint32_t hwnd);
void set_window_destroyed_hook(WindowDestroyedHook hook);

// Runs the hook, if any; the window layer calls it before destroying a host window.
void report_window_destroyed(uint32_t hwnd);

}  // namespace vl::host::platform
