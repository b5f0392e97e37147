// The window layer's registry: the state and callbacks it is given, the window system
// and its probe, and each guest window's host window from creation to destruction.
#include "window_layer.hpp"
#include "vl/host/platform/window_destroyed.hpp"

#include <algorithm>
#include <cstdio>

namespace vl::host::platform {
namespace {

// Starts the mouse watching once per window system, since set_window_system clears `ready`. It
// runs from create_window after the check for a system, so a process without a window server never
// starts it.
void ensure_app() {
  WindowLayer& l = window_layer();
  if (l.ready) return;
  l.ready = true;
  l.raw_motion = watch_mouse();
}

}  // namespace

WindowLayer& window_layer() {
  // Held through a pointer that is never deleted, so no static destructor removes the state while
  // the process is exiting.
  static WindowLayer* layer = new WindowLayer;  // used until the process ends
  return *layer;
}

// Open windows are not touched. The mode is read at each use, so a change affects later creations
// and also how show_window and set_client_pixels treat windows that already exist.
void set_window_config(const WindowConfig& config) { window_layer().config = config; }
void set_quit_work(void (*work)()) { window_layer().quit_work = work; }

void set_window_system(std::unique_ptr<WindowSystem> system) {
  WindowLayer& l = window_layer();
  // Window ids belong to the system that issued them, so entries and capture are dropped before
  // the system is replaced. The config, callbacks, probe and quit work are kept.
  l.windows.clear();
  l.capture = {};
  l.ready = false;
  l.quit_requested = false;
  l.cursor_hidden = false;
  l.system = std::move(system);
  // Set for a null system too: null then means that there is no window server, and the probe is
  // not run to find one.
  l.probed = true;
}

void set_window_system_probe(std::unique_ptr<WindowSystem> (*probe)()) {
  window_layer().probe = probe;
}

bool has_window_server() { return system() != nullptr; }

void set_post_callback(PostCallback callback) { window_layer().post = std::move(callback); }
void set_input_callbacks(InputCallbacks callbacks) { window_layer().input = std::move(callbacks); }
PostCallback post_callback() { return window_layer().post; }
InputCallbacks input_callbacks() { return window_layer().input; }

WindowSystem* system() {
  WindowLayer& l = window_layer();
  // The probe runs at most once, at the first need, and a null result is remembered. The flag is
  // set before the call, so a probe that itself asks for the system gets null instead of
  // recursing.
  if (!l.probed) {
    l.probed = true;
    if (l.probe) l.system = l.probe();
  }
  return l.system.get();
}

void post_to_guest(uint32_t hwnd, uint32_t message) {
  if (window_layer().post) window_layer().post(hwnd, message, 0, 0);
}

// Null for a handle without a host window, which makes most functions below do nothing. The
// pointer must not be used after the handle is erased.
WindowEntry* entry_of(uint32_t hwnd) {
  auto& windows = window_layer().windows;
  const auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

void create_window(uint32_t hwnd, std::string_view title, uint32_t width, uint32_t height) {
  WindowSystem* ws = system();
  if (!ws) return;
  ensure_app();
  WindowLayer& l = window_layer();
  const std::vector<Screen> screens = ws->screens();
  const std::optional<size_t> target = target_screen(screens);
  const Screen* screen = target ? &screens[*target] : nullptr;

  WindowSpec spec{.title = std::string(title), .screen = target};
  // Borderless needs a screen to cover; without one the window gets the requested size like a
  // windowed one.
  if (l.config.mode == WindowMode::borderless && screen) {
    spec.borderless = true;
    spec.content = screen->safe;
  } else {
    const auto [w, h] = fitted_size(screen, width, height);
    spec.content = centred(screen, w, h);
  }
  // The old window goes before the new one is requested, so it is lost even if the creation fails.
  // The report is made while the host window still exists, and the entry is erased last because
  // `old` points into it.
  if (WindowEntry* old = entry_of(hwnd)) {
    report_window_destroyed(hwnd);
    ws->destroy(old->id);
    l.windows.erase(hwnd);
  }
  std::string why;
  const WindowId id = ws->create(spec, why);
  if (id == 0) {
    // Nothing is registered: the HWND has no host window, as without a window server.
    std::fprintf(stderr, "[WINDOW] cannot create a window: %s\n",
                 why.empty() ? "(no reason given)" : why.c_str());
    return;
  }
  // The client size is the game's own and can exceed the view: a 1920 x 1080 game on a 1280 x 1024
  // screen has a view of 1280 x 720.
  l.windows[hwnd] = WindowEntry{.id = id, .client_width = width, .client_height = height};

  // Read back from the system instead of taken from the spec, so the log shows the size the window
  // really got.
  const PointRect view = ws->content(id);
  const SurfaceSize drawable = ws->surface(id)->drawable_size();
  std::fprintf(stderr, "[WINDOW] %s on %s: game %ux%u, view %.0fx%.0f points, drawable %ux%u\n",
               std::string(window_mode_name(l.config.mode)).c_str(),
               screen ? (screen->name.empty() ? "Display" : screen->name.c_str()) : "no display",
               width, height, view.width, view.height, drawable.width, drawable.height);
}

void destroy_window(uint32_t hwnd) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry) return;
  WindowLayer& l = window_layer();
  // A capture held by this window ends first, while its entry and host window are still there.
  if (l.capture.active && l.capture.hwnd == hwnd) release_capture(false);
  report_window_destroyed(hwnd);
  system()->destroy(entry->id);
  l.windows.erase(hwnd);
}

void show_window(uint32_t hwnd, bool show) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry) return;
  WindowSystem* ws = system();
  // Must be read before show(), which changes it. Thanks to it, a repeated show does not force a
  // window back into full screen after the user has left it.
  const bool was_visible = ws->visible(entry->id);
  ws->show(entry->id, show);
  if (show && !was_visible && window_layer().config.mode == WindowMode::fullscreen &&
      !ws->fullscreen(entry->id))
    toggle_fullscreen(entry->id);
}

void set_title(uint32_t hwnd, std::string_view title) {
  // An entry implies a system: create_window registers only through one, and set_window_system
  // clears the entries when it changes.
  if (WindowEntry* entry = entry_of(hwnd)) system()->set_title(entry->id, std::string(title));
}

void set_client_pixels(uint32_t hwnd, uint32_t width, uint32_t height) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry || width == 0 || height == 0) return;
  WindowLayer& l = window_layer();
  // Compared before the new size is stored; afterwards the two would always be equal.
  const bool changed = entry->client_width != width || entry->client_height != height;
  entry->client_width = width;
  entry->client_height = height;
  if (l.capture.active && l.capture.hwnd == hwnd) {
    // Keeps the captured position inside the new client area: after a shrink to 640 wide, an x of
    // 900 becomes 639. The zero check above keeps width - 1 from wrapping around.
    l.capture.x = std::clamp(l.capture.x, 0.0, double(width - 1));
    l.capture.y = std::clamp(l.capture.y, 0.0, double(height - 1));
  }
  WindowSystem* ws = system();
  // The new size is already stored at this point; only the host window is left alone. An unchanged
  // size returns too, so a window the user has moved is not centred again.
  if (l.config.mode == WindowMode::borderless || !changed || ws->fullscreen(entry->id)) return;
  const std::vector<Screen> screens = ws->screens();
  // The window is refitted on the screen it is on now, which may differ from the configured one.
  // The configured target is used when that screen is unknown or its index is past the end of the
  // list.
  std::optional<size_t> on = ws->screen_of(entry->id);
  if (!on || *on >= screens.size()) on = target_screen(screens);
  const Screen* screen = on ? &screens[*on] : nullptr;
  const auto [w, h] = fitted_size(screen, width, height);
  ws->set_content(entry->id, screen ? centred(screen, w, h) : PointRect{ws->content(entry->id).x,
                                                                         ws->content(entry->id).y,
                                                                         w, h});
}

PresentableSurface* metal_layer(uint32_t hwnd) {
  WindowEntry* entry = entry_of(hwnd);
  return entry ? system()->surface(entry->id) : nullptr;
}

}  // namespace vl::host::platform

namespace vl::host {

std::string_view window_mode_name(WindowMode mode) {
  switch (mode) {
    case WindowMode::borderless:
      return "borderless";
    case WindowMode::fullscreen:
      return "fullscreen";
    default:
      return "windowed";
  }
}

}  // namespace vl::host
