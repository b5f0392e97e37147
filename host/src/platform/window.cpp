// The window layer's windows: the registry, placement and sizing, the displays, the
// event pump with its window notifications, the menu and the quit protocol.
#include "window_layer.hpp"
#include "vl/host/platform/window_destroyed.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vl::host::platform {
namespace {

constexpr uint32_t kWmClose = 0x10;
// Room left for the title bar when a window is fitted into a screen's visible frame.
constexpr double kTitleBarRoom = 32;

WindowSystem* system() {
  WindowLayer& l = window_layer();
  if (!l.probed) {
    l.probed = true;
    if (l.probe) l.system = l.probe();
  }
  return l.system.get();
}

std::optional<size_t> target_screen(const std::vector<Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  const uint32_t display = window_layer().config.display;
  return display < screens.size() ? display : 0;
}

// The content size in points of a width x height pixel client on the screen, fitted
// into its visible frame; the pixel size without a screen.
std::pair<double, double> fitted_size(const Screen* screen, uint32_t width, uint32_t height) {
  if (!screen) return {double(width), double(height)};
  const double w = width / screen->scale, h = height / screen->scale;
  const double f =
      std::min({1.0, screen->visible.width / w, (screen->visible.height - kTitleBarRoom) / h});
  return {w * f, h * f};
}

PointRect centred(const Screen* screen, double width, double height) {
  if (!screen) return {0, 0, width, height};
  const PointRect& v = screen->visible;
  return {std::round(v.x + (v.width - width) * 0.5), std::round(v.y + (v.height - height) * 0.5),
          width, height};
}

void post(uint32_t hwnd, uint32_t message) {
  if (window_layer().post) window_layer().post(hwnd, message, 0, 0);
}

void ensure_app() {
  WindowLayer& l = window_layer();
  if (l.ready) return;
  l.ready = true;
  l.raw_motion = watch_mouse();
}

std::optional<uint32_t> hwnd_of(WindowId id) {
  for (const auto& [hwnd, entry] : window_layer().windows)
    if (entry.id == id) return hwnd;
  return std::nullopt;
}

void toggle_fullscreen(WindowId id) {
  if (window_layer().config.mode != WindowMode::borderless) system()->toggle_fullscreen(id);
}

void dispatch(const WindowEvent& event) {
  WindowLayer& l = window_layer();
  if (event.kind == WindowEvent::Kind::quit) return quit_requested();
  const std::optional<uint32_t> hwnd = hwnd_of(event.window);
  if (!hwnd) return;
  WindowEntry& entry = l.windows.at(*hwnd);
  switch (event.kind) {
    case WindowEvent::Kind::close:
      return post(*hwnd, kWmClose);
    case WindowEvent::Kind::focus_gained:
      l.capture.suspended = false;
      if (l.input.focus) l.input.focus(*hwnd, true);
      return;
    case WindowEvent::Kind::focus_lost:
      update_capture();
      if (l.input.focus) l.input.focus(*hwnd, false);
      return;
    case WindowEvent::Kind::screen_changed:
      return;
    case WindowEvent::Kind::key_down:
      // Key equivalents of the menu never reach the game, neither pressed nor released.
      if (event.flags & modifier::kCommand) {
        l.equivalent_keys.insert(event.mac_code);
        if (event.mac_code == 12) quit_requested();
        if (event.mac_code == 3 && (event.flags & modifier::kControl)) toggle_fullscreen(entry.id);
        return;
      }
      l.equivalent_keys.erase(event.mac_code);  // the game sees it down: its release counts
      return handle_input(*hwnd, entry, event);
    case WindowEvent::Kind::key_up:
      if (l.equivalent_keys.erase(event.mac_code) != 0) return;
      [[fallthrough]];
    default:
      return handle_input(*hwnd, entry, event);
  }
}

}  // namespace

WindowLayer& window_layer() {
  static WindowLayer* layer = new WindowLayer;  // used until the process ends
  return *layer;
}

void set_window_config(const WindowConfig& config) { window_layer().config = config; }
void set_quit_work(void (*work)()) { window_layer().quit_work = work; }

void set_window_system(std::unique_ptr<WindowSystem> system) {
  WindowLayer& l = window_layer();
  l.windows.clear();
  l.capture = {};
  l.ready = false;
  l.quit_requested = false;
  l.cursor_hidden = false;
  l.equivalent_keys.clear();
  l.system = std::move(system);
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

WindowEntry* entry_of(uint32_t hwnd) {
  auto& windows = window_layer().windows;
  const auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

PointRect content_rect(const WindowEntry& entry, double bw, double bh) {
  const double cw = entry.client_width, ch = entry.client_height;
  if (cw > 0 && ch > 0 && bw > 0 && bh > 0) {
    const double k = std::min(bw / cw, bh / ch);
    return {(bw - k * cw) / 2, (bh - k * ch) / 2, k * cw, k * ch};
  }
  return {0, 0, std::max(bw, 0.0), std::max(bh, 0.0)};
}

std::pair<double, double> client_point(const WindowEntry& entry, double x, double y) {
  const PointRect view = system()->content(entry.id);
  const PointRect r = content_rect(entry, view.width, view.height);
  if (r.width <= 0 || r.height <= 0) return {0, 0};
  return {(x - r.x) / r.width * entry.client_width, (y - r.y) / r.height * entry.client_height};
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
  if (l.config.mode == WindowMode::borderless && screen) {
    spec.borderless = true;
    spec.content = screen->safe;
  } else {
    const auto [w, h] = fitted_size(screen, width, height);
    spec.content = centred(screen, w, h);
  }
  if (WindowEntry* old = entry_of(hwnd)) {
    report_window_destroyed(hwnd);
    ws->destroy(old->id);
  }
  const WindowId id = ws->create(spec);
  l.windows[hwnd] = WindowEntry{.id = id, .client_width = width, .client_height = height};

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
  if (l.capture.active && l.capture.hwnd == hwnd) release_capture(false);
  report_window_destroyed(hwnd);
  system()->destroy(entry->id);
  l.windows.erase(hwnd);
}

void show_window(uint32_t hwnd, bool show) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry) return;
  WindowSystem* ws = system();
  const bool was_visible = ws->visible(entry->id);
  ws->show(entry->id, show);
  if (show && !was_visible && window_layer().config.mode == WindowMode::fullscreen &&
      !ws->fullscreen(entry->id))
    ws->toggle_fullscreen(entry->id);
}

void set_title(uint32_t hwnd, std::string_view title) {
  if (WindowEntry* entry = entry_of(hwnd)) system()->set_title(entry->id, std::string(title));
}

void set_client_pixels(uint32_t hwnd, uint32_t width, uint32_t height) {
  WindowEntry* entry = entry_of(hwnd);
  if (!entry || width == 0 || height == 0) return;
  WindowLayer& l = window_layer();
  const bool changed = entry->client_width != width || entry->client_height != height;
  entry->client_width = width;
  entry->client_height = height;
  if (l.capture.active && l.capture.hwnd == hwnd) {
    l.capture.x = std::clamp(l.capture.x, 0.0, double(width - 1));
    l.capture.y = std::clamp(l.capture.y, 0.0, double(height - 1));
  }
  WindowSystem* ws = system();
  if (l.config.mode == WindowMode::borderless || !changed || ws->fullscreen(entry->id)) return;
  const std::vector<Screen> screens = ws->screens();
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

std::vector<DisplayInfo> displays() {
  std::vector<DisplayInfo> out;
  WindowSystem* ws = system();
  if (!ws) return out;
  const std::vector<Screen> screens = ws->screens();
  for (size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    out.push_back({.name = s.name.empty() ? "Display" : s.name,
                   .width = uint32_t(std::lround(s.safe.width * s.scale)),
                   .height = uint32_t(std::lround(s.safe.height * s.scale)),
                   .scale = s.scale,
                   .main = i == 0});
  }
  return out;
}

DisplayMode display_pixels(uint32_t display) {
  const std::vector<DisplayInfo> all = displays();
  if (all.empty()) return {0, 0};
  const DisplayInfo& d = display < all.size() ? all[display] : all[0];
  return {d.width, d.height};
}

DisplayMode display_points() {
  const std::vector<DisplayInfo> all = displays();
  if (all.empty()) return {0, 0};
  return {uint32_t(std::lround(all[0].width / all[0].scale)),
          uint32_t(std::lround(all[0].height / all[0].scale))};
}

std::vector<MenuItem> menu() {
  std::vector<MenuItem> items;
  if (window_layer().config.mode != WindowMode::borderless) {
    items.push_back({"Toggle Full Screen", "f", modifier::kControl | modifier::kCommand});
    items.push_back({});
  }
  items.push_back({"Quit Velmora", "q", modifier::kCommand});
  return items;
}

void pump_events() {
  WindowLayer& l = window_layer();
  if (!l.ready) return;
  WindowSystem* ws = system();
  for (WindowEvent event; ws->next_event(event); event = {}) dispatch(event);
  update_capture();
  bool key = false;
  for (const auto& [hwnd, entry] : l.windows) key = key || ws->key(entry.id);
  g_raw_motion_allowed.store(l.user_input && key && ws->active(), std::memory_order_release);
}

void quit_requested() {
  WindowLayer& l = window_layer();
  if (!l.quit_requested && !l.windows.empty()) {
    l.quit_requested = true;
    std::fprintf(stderr, "[WINDOW] quit requested; closing the game window\n");
    post(l.windows.begin()->first, kWmClose);
    return;
  }
  std::fprintf(stderr, "[WINDOW] quitting immediately\n");
  if (l.quit_work) l.quit_work();
  std::fflush(stderr);
  _exit(0);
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
