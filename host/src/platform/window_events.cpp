// The event pump: the window system's pending events, each turned into a window
// notification of the game, a key equivalent, a quit request or the game's input.
#include "window_layer.hpp"

#include <algorithm>

namespace vl::host::platform {
namespace {

// Linear search from the window system's id back to the HWND, the key of the registry; empty for a
// window that is not registered.
std::optional<uint32_t> hwnd_of(WindowId id) {
  for (const auto& [hwnd, entry] : window_layer().windows)
    if (entry.id == id) return hwnd;
  return std::nullopt;
}

void dispatch(const WindowEvent& event) {
  WindowLayer& l = window_layer();
  // Handled ahead of the window lookup because a quit event belongs to no window and would be
  // dropped there.
  if (event.kind == WindowEvent::Kind::quit) return quit_requested();
  const std::optional<uint32_t> hwnd = hwnd_of(event.window);
  if (!hwnd) return;
  WindowEntry& entry = l.windows.at(*hwnd);
  switch (event.kind) {
    case WindowEvent::Kind::close:
      return post_to_guest(*hwnd, kWmClose);
    case WindowEvent::Kind::focus_gained:
      // Lifts the suspension that Command left, so the update_capture at the end of this pump may
      // capture again.
      l.capture.suspended = false;
      if (l.input.focus) l.input.focus(*hwnd, true);
      return;
    case WindowEvent::Kind::focus_lost:
      // Lets go of a capture the window can no longer hold before the game hears that it lost the
      // focus.
      update_capture();
      if (l.input.focus) l.input.focus(*hwnd, false);
      return;
    case WindowEvent::Kind::screen_changed:
      return;
    case WindowEvent::Kind::key_down:
      // Only the press is diverted; a release with Command held still goes to handle_input.
      if (event.flags & modifier::kCommand) return key_equivalent(event, entry.id);
      return handle_input(*hwnd, entry, event);
    default:
      return handle_input(*hwnd, entry, event);
  }
}

}  // namespace

bool motion_allowed() {
  const WindowLayer& l = window_layer();
  if (!l.user_input || !l.system->active()) return false;
  return std::any_of(l.windows.begin(), l.windows.end(),
                     [&l](const auto& window) { return l.system->key(window.second.id); });
}

void pump_events() {
  WindowLayer& l = window_layer();
  if (!l.ready) return;
  WindowSystem* ws = system();
  // The event is reset for each round, so that no field of the last one carries over into an event
  // that fills in fewer.
  for (WindowEvent event; ws->next_event(event); event = {}) dispatch(event);
  update_capture();
  g_raw_motion_allowed.store(motion_allowed(), std::memory_order_release);
}

}  // namespace vl::host::platform
