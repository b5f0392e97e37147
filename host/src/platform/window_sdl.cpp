// The window system on SDL2. Pictures handed to a window's surface (on the GPU's worker
// thread) wait in the surface and are put on screen by the main thread's next pump, since
// SDL's window calls belong to the main thread.
#include "vl/host/platform/window_sdl.hpp"

#include "vl/host/platform/sdl.hpp"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace vl::host::platform {
namespace {

// Pairs an SDL scancode with the key code that the rest of the layer works in; both name a
// physical key, whatever the keyboard layout.
struct ScanMac {
  SDL_Scancode scancode;
  uint16_t mac_code;
};
// SDL's scancodes to the key table's Mac codes.
constexpr ScanMac kScanMac[] = {
    {SDL_SCANCODE_A, 0}, {SDL_SCANCODE_S, 1}, {SDL_SCANCODE_D, 2}, {SDL_SCANCODE_F, 3},
    {SDL_SCANCODE_H, 4}, {SDL_SCANCODE_G, 5}, {SDL_SCANCODE_Z, 6}, {SDL_SCANCODE_X, 7},
    {SDL_SCANCODE_C, 8}, {SDL_SCANCODE_V, 9}, {SDL_SCANCODE_B, 11}, {SDL_SCANCODE_Q, 12},
    {SDL_SCANCODE_W, 13}, {SDL_SCANCODE_E, 14}, {SDL_SCANCODE_R, 15}, {SDL_SCANCODE_Y, 16},
    {SDL_SCANCODE_T, 17}, {SDL_SCANCODE_1, 18}, {SDL_SCANCODE_2, 19}, {SDL_SCANCODE_3, 20},
    {SDL_SCANCODE_4, 21}, {SDL_SCANCODE_6, 22}, {SDL_SCANCODE_5, 23}, {SDL_SCANCODE_EQUALS, 24},
    {SDL_SCANCODE_9, 25}, {SDL_SCANCODE_7, 26}, {SDL_SCANCODE_MINUS, 27}, {SDL_SCANCODE_8, 28},
    {SDL_SCANCODE_0, 29}, {SDL_SCANCODE_RIGHTBRACKET, 30}, {SDL_SCANCODE_O, 31},
    {SDL_SCANCODE_U, 32}, {SDL_SCANCODE_LEFTBRACKET, 33}, {SDL_SCANCODE_I, 34},
    {SDL_SCANCODE_P, 35}, {SDL_SCANCODE_RETURN, 36}, {SDL_SCANCODE_L, 37}, {SDL_SCANCODE_J, 38},
    {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_K, 40}, {SDL_SCANCODE_SEMICOLON, 41},
    {SDL_SCANCODE_BACKSLASH, 42}, {SDL_SCANCODE_COMMA, 43}, {SDL_SCANCODE_SLASH, 44},
    {SDL_SCANCODE_N, 45}, {SDL_SCANCODE_M, 46}, {SDL_SCANCODE_PERIOD, 47}, {SDL_SCANCODE_TAB, 48},
    {SDL_SCANCODE_SPACE, 49}, {SDL_SCANCODE_GRAVE, 50}, {SDL_SCANCODE_BACKSPACE, 51},
    {SDL_SCANCODE_ESCAPE, 53}, {SDL_SCANCODE_RGUI, 54}, {SDL_SCANCODE_LGUI, 55},
    {SDL_SCANCODE_LSHIFT, 56}, {SDL_SCANCODE_CAPSLOCK, 57}, {SDL_SCANCODE_LALT, 58},
    {SDL_SCANCODE_LCTRL, 59}, {SDL_SCANCODE_RSHIFT, 60}, {SDL_SCANCODE_RALT, 61},
    {SDL_SCANCODE_RCTRL, 62}, {SDL_SCANCODE_KP_PERIOD, 65}, {SDL_SCANCODE_KP_MULTIPLY, 67},
    {SDL_SCANCODE_KP_PLUS, 69}, {SDL_SCANCODE_KP_DIVIDE, 75}, {SDL_SCANCODE_KP_ENTER, 76},
    {SDL_SCANCODE_KP_MINUS, 78}, {SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_KP_1, 83},
    {SDL_SCANCODE_KP_2, 84}, {SDL_SCANCODE_KP_3, 85}, {SDL_SCANCODE_KP_4, 86},
    {SDL_SCANCODE_KP_5, 87}, {SDL_SCANCODE_KP_6, 88}, {SDL_SCANCODE_KP_7, 89},
    {SDL_SCANCODE_KP_8, 91}, {SDL_SCANCODE_KP_9, 92}, {SDL_SCANCODE_F5, 96}, {SDL_SCANCODE_F6, 97},
    {SDL_SCANCODE_F7, 98}, {SDL_SCANCODE_F3, 99}, {SDL_SCANCODE_F8, 100}, {SDL_SCANCODE_F9, 101},
    {SDL_SCANCODE_F11, 103}, {SDL_SCANCODE_F13, 105}, {SDL_SCANCODE_F14, 107},
    {SDL_SCANCODE_F10, 109}, {SDL_SCANCODE_F12, 111}, {SDL_SCANCODE_F15, 113},
    {SDL_SCANCODE_INSERT, 114}, {SDL_SCANCODE_HOME, 115}, {SDL_SCANCODE_PAGEUP, 116},
    {SDL_SCANCODE_DELETE, 117}, {SDL_SCANCODE_F4, 118}, {SDL_SCANCODE_END, 119},
    {SDL_SCANCODE_F2, 120}, {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_F1, 122},
    {SDL_SCANCODE_LEFT, 123}, {SDL_SCANCODE_RIGHT, 124}, {SDL_SCANCODE_DOWN, 125},
    {SDL_SCANCODE_UP, 126},
};
// Marks a scancode missing from the table; the highest code in there is 126, so the two cannot be
// confused.
constexpr uint16_t kNoKey = 0xFFFF;

uint16_t mac_code(SDL_Scancode scancode) {
  for (const ScanMac& k : kScanMac)
    if (k.scancode == scancode) return k.mac_code;
  return kNoKey;
}

bool is_modifier(SDL_Scancode s) {
  // Relies on SDL numbering the eight modifiers in one run, from left Control to right GUI; Caps
  // Lock lies outside it.
  return (s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI) || s == SDL_SCANCODE_CAPSLOCK;
}

// SDL's modifier state in the layer's flags; Super is Command.
uint32_t flags_of(uint16_t mod) {
  uint32_t f = 0;
  if (mod & KMOD_LSHIFT) f |= modifier::kLeftShift;
  if (mod & KMOD_RSHIFT) f |= modifier::kRightShift;
  if (mod & KMOD_LCTRL) f |= modifier::kLeftControl;
  if (mod & KMOD_RCTRL) f |= modifier::kRightControl;
  if (mod & KMOD_LALT) f |= modifier::kLeftOption;
  if (mod & KMOD_RALT) f |= modifier::kRightOption;
  // KMOD_SHIFT, KMOD_CTRL, KMOD_ALT and KMOD_GUI each cover both sides, so left Shift alone sets
  // kLeftShift and kShift. Code that needs the side reads the first, code that does not reads the
  // second.
  if (mod & KMOD_SHIFT) f |= modifier::kShift;
  if (mod & KMOD_CTRL) f |= modifier::kControl;
  if (mod & KMOD_ALT) f |= modifier::kOption;
  if (mod & KMOD_GUI) f |= modifier::kCommand;
  return f;
}

// SDL's buttons 1, 3, 2, 4, 5 (left, right, middle, X1, X2) are buttons 0 to 4.
uint32_t button_of(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    // SDL counts the middle button as 2 and the right one as 3, hence the cases above; from X1 on
    // a shift by one is enough, 4 becoming 3.
    default: return sdl_button - 1;
  }
}

// The hand-over point between the thread that delivers pictures and the main thread. show() only
// stores a copy under the mutex; put_on_screen later draws it. The drawable size goes the other
// way, through atomics, so reading it takes no lock.
class SdlSurface : public PresentableSurface {
 public:
  std::atomic<uint32_t> width{0}, height{0};
  std::mutex mutex;
  std::vector<uint8_t> pending;  // packed BGRA8 rows
  uint32_t pending_width = 0, pending_height = 0;
  // Set by show() and cleared by put_on_screen, so a picture is drawn at most once.
  bool waiting = false;

  SurfaceSize drawable_size() const override { return {width.load(), height.load()}; }
  void show(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t pitch) override {
    std::lock_guard lock(mutex);
    // There is room for one picture: a newer one overwrites one not yet drawn, so a slow main
    // thread skips pictures instead of queueing them.
    pending.resize(size_t(w) * h * 4);
    // Copies row by row to drop the padding of the source: with 640 pixels and a pitch of 2816,
    // 2560 bytes are taken from each row. The caller's buffer is free again once show() returns.
    for (uint32_t row = 0; row < h; ++row)
      std::memcpy(pending.data() + size_t(row) * w * 4, pixels + size_t(row) * pitch, size_t(w) * 4);
    pending_width = w;
    pending_height = h;
    waiting = true;
  }
};

// Kept behind a unique_ptr in the map: the surface holds a mutex and atomics and cannot be moved,
// and pointers to it are handed out.
struct SdlWindow {
  SDL_Window* window = nullptr;
  SdlSurface surface;
};

// Maps the layer's window ids, which are SDL's own, to SDL windows and their surfaces. Calls with
// an unknown id do nothing or return an empty, false or null result, so the layer may use an id
// after its window is gone.
class SdlWindowSystem : public WindowSystem {
 public:
  ~SdlWindowSystem() override {
    for (auto& [id, w] : windows_) SDL_DestroyWindow(w->window);
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> out;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect frame{}, usable{};
      SDL_GetDisplayBounds(i, &frame);
      // When SDL cannot tell the area free of panels, the whole display counts as usable.
      if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = frame;
      const char* name = SDL_GetDisplayName(i);
      const auto rect = [](const SDL_Rect& r) {
        return PointRect{double(r.x), double(r.y), double(r.w), double(r.h)};
      };
      // With a scale of 1, points and pixels are the same here, and the safe area is the full
      // display.
      out.push_back({.name = name ? name : "", .frame = rect(frame), .visible = rect(usable),
                     .safe = rect(frame), .scale = 1});
    }
    return out;
  }

  WindowId create(const WindowSpec& spec, std::string& why) override {
    // A borderless window covers its whole display, panels included, as desktop full
    // screen does (without a change of mode).
    const uint32_t flags =
        SDL_WINDOW_HIDDEN | (spec.borderless ? SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP
                                             : SDL_WINDOW_RESIZABLE);
    // The window is created hidden and appears with show(). Sizes are rounded and raised to at
    // least 1, so a content width of 0.4 asks for 1 and not 0.
    SDL_Window* window = SDL_CreateWindow(
        spec.title.c_str(), int(std::lround(spec.content.x)), int(std::lround(spec.content.y)),
        std::max(1, int(std::lround(spec.content.width))),
        std::max(1, int(std::lround(spec.content.height))), flags);
    if (!window) {
      why = SDL_GetError();
      // 0 stands for failure, which works because SDL gives no window the id 0.
      return 0;
    }
    const WindowId id = SDL_GetWindowID(window);
    auto& entry = windows_[id];
    entry = std::make_unique<SdlWindow>();
    entry->window = window;
    // Fills in the drawable size at once, so it can be read before the first size event arrives.
    update_size(*entry);
    return id;
  }

  void destroy(WindowId id) override {
    if (const auto it = windows_.find(id); it != windows_.end()) {
      SDL_DestroyWindow(it->second->window);
      // Erasing the entry also frees its surface, so a pointer obtained from surface() must not be
      // used after this.
      windows_.erase(it);
    }
  }
  void show(WindowId id, bool shown) override {
    if (SdlWindow* w = find(id)) {
      if (shown) {
        SDL_ShowWindow(w->window);
        // Showing alone need not bring the window to the front, so it is raised as well.
        SDL_RaiseWindow(w->window);
      } else {
        SDL_HideWindow(w->window);
      }
    }
  }
  bool visible(WindowId id) override {
    SdlWindow* w = find(id);
    return w && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_SHOWN);
  }
  void set_title(WindowId id, const std::string& title) override {
    if (SdlWindow* w = find(id)) SDL_SetWindowTitle(w->window, title.c_str());
  }
  PointRect content(WindowId id) override {
    SdlWindow* w = find(id);
    if (!w) return {};
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w->window, &x, &y);
    SDL_GetWindowSize(w->window, &width, &height);
    return {double(x), double(y), double(width), double(height)};
  }
  void set_content(WindowId id, PointRect r) override {
    SdlWindow* w = find(id);
    if (!w) return;
    SDL_SetWindowSize(w->window, std::max(1, int(std::lround(r.width))),
                      std::max(1, int(std::lround(r.height))));
    SDL_SetWindowPosition(w->window, int(std::lround(r.x)), int(std::lround(r.y)));
    // Refreshes the drawable size right away instead of waiting for the size event in a later
    // pump.
    update_size(*w);
  }
  bool fullscreen(WindowId id) override {
    SdlWindow* w = find(id);
    // The flag includes SDL's plain full-screen bit, so the test is true for both kinds. A
    // borderless window is created with it and counts as full screen too.
    return w && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  void toggle_fullscreen(WindowId id) override {
    if (SdlWindow* w = find(id)) {
      // 0 takes the window back to its windowed state.
      SDL_SetWindowFullscreen(w->window, fullscreen(id) ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      update_size(*w);
    }
  }
  std::optional<size_t> screen_of(WindowId id) override {
    SdlWindow* w = find(id);
    // SDL also reports failure as a negative index, so an unknown window and a failed query both
    // give no screen.
    const int index = w ? SDL_GetWindowDisplayIndex(w->window) : -1;
    return index < 0 ? std::nullopt : std::optional<size_t>(size_t(index));
  }
  double scale(WindowId) override { return 1; }
  bool key(WindowId id) override {
    SdlWindow* w = find(id);
    return w && SDL_GetKeyboardFocus() == w->window;
  }
  // True while any window of this process has the keyboard focus; key() asks for one particular
  // window.
  bool active() override { return SDL_GetKeyboardFocus() != nullptr; }

  // Draws the waiting pictures on the first call of a pump, then returns one event per call. The
  // caller has to go on until it gets false: only then is flushed_ reset, and only then does the
  // next pump draw again.
  bool next_event(WindowEvent& out) override {
    if (!flushed_) {
      flushed_ = true;
      for (auto& [id, w] : windows_) put_on_screen(*w);
    }
    SDL_Event e;
    // Events that mean nothing to the layer are used up inside this loop, so false means the queue
    // is empty and not merely that one event was skipped.
    while (SDL_PollEvent(&e)) {
      if (translate(e, out)) return true;
    }
    flushed_ = false;
    return false;
  }

  std::optional<std::pair<double, double>> mouse_location(WindowId id) override {
    SdlWindow* w = find(id);
    if (!w) return std::nullopt;
    int gx = 0, gy = 0, x = 0, y = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(w->window, &x, &y);
    // Position relative to the window, also when the mouse is elsewhere: a global x of 500 with
    // the window at 620 gives -120. Callers check the range themselves.
    return std::make_pair(double(gx - x), double(gy - y));
  }
  // Floors to whole window coordinates, so a pixel centre at 320.5 becomes 320.
  void warp(WindowId id, double x, double y) override {
    if (SdlWindow* w = find(id))
      SDL_WarpMouseInWindow(w->window, int(std::floor(x)), int(std::floor(y)));
  }
  // In relative mode SDL keeps the cursor in place and reports motion as deltas, so a captured
  // mouse does not stop at the edge of the screen.
  void set_relative(bool on) override { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }
  void show_cursor(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }
  // The surface belongs to the window's entry; the pointer is valid until destroy().
  PresentableSurface* surface(WindowId id) override {
    SdlWindow* w = find(id);
    return w ? &w->surface : nullptr;
  }

 private:
  SdlWindow* find(WindowId id) {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  static void update_size(SdlWindow& w) {
    int width = 0, height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    // Kept at 1 or more, so users of the drawable size never see an empty surface.
    w.surface.width = uint32_t(std::max(1, width));
    w.surface.height = uint32_t(std::max(1, height));
  }

  // Copies a waiting picture into the window, clipped to both sizes.
  static void put_on_screen(SdlWindow& w) {
    // Held until the picture is drawn, because the SDL surface below uses the pending bytes in
    // place; a show() in the meantime would resize them under it.
    std::lock_guard lock(w.surface.mutex);
    if (!w.surface.waiting) return;
    w.surface.waiting = false;
    // Fetched anew for each picture, since SDL invalidates a window's surface when the window is
    // resized.
    SDL_Surface* target = SDL_GetWindowSurface(w.window);
    if (!target) return;
    // Wraps the pending bytes without copying them. The pitch is width times 4 because show() has
    // packed the rows; BGRA32 names the order of the bytes in memory.
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        w.surface.pending.data(), int(w.surface.pending_width), int(w.surface.pending_height), 32,
        int(w.surface.pending_width * 4), SDL_PIXELFORMAT_BGRA32);
    if (!picture) return;
    // The picture replaces what was shown: its alpha bytes mean nothing (an X8R8G8B8 back
    // buffer leaves them 0), and SDL would blend with them.
    SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
    // Copies from the top left corner without scaling: a picture larger than the window is cut
    // off, and a smaller one leaves the rest of the window as it was.
    SDL_BlitSurface(picture, nullptr, target, nullptr);
    // Frees just the wrapper; the pixels still belong to the pending buffer.
    SDL_FreeSurface(picture);
    SDL_UpdateWindowSurface(w.window);
  }

  // Turns one SDL event into the layer's form. True means that out is ready for the layer; false
  // means the event was dealt with here or is of no interest, and out may then be partly filled.
  bool translate(const SDL_Event& e, WindowEvent& out) {
    using Kind = WindowEvent::Kind;
    switch (e.type) {
      case SDL_QUIT:
        out = {.kind = Kind::quit};
        return true;
      case SDL_WINDOWEVENT:
        // These events carry no more than a window and a kind, which is all the dispatcher reads
        // for them.
        out.window = e.window.windowID;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out.kind = Kind::close; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = Kind::focus_gained; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = Kind::focus_lost; return true;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED: out.kind = Kind::screen_changed; return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The size is taken in here and the layer is not told; it asks for content() whenever
            // it needs the current size.
            if (SdlWindow* w = find(e.window.windowID)) update_size(*w);
            return false;
          case SDL_WINDOWEVENT_EXPOSED:
            // The last picture is still in the window surface, so uncovering the window needs just
            // another update and no new picture.
            if (SdlWindow* w = find(e.window.windowID)) SDL_UpdateWindowSurface(w->window);
            return false;
          default: return false;
        }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Scancode s = e.key.keysym.scancode;
        const bool down = e.type == SDL_KEYDOWN;
        out = {.window = e.key.windowID, .mac_code = mac_code(s), .flags = flags_of(e.key.keysym.mod)};
        if (out.mac_code == kNoKey) return false;
        // Modifiers go out as a flags change whichever way they move; flags_changed then finds
        // press or release in the flags, which SDL has already updated for this event.
        if (is_modifier(s)) {
          // Caps Lock's press is one flags change, its release none: one press, one tap.
          if (s == SDL_SCANCODE_CAPSLOCK && !down) return false;
          out.kind = Kind::flags_changed;
          return true;
        }
        out.kind = down ? Kind::key_down : Kind::key_up;
        // Marks the presses SDL generates while a key is held down.
        out.repeat = e.key.repeat != 0;
        return true;
      }
      case SDL_MOUSEMOTION:
        // Marked raw, so mouse_moved passes the deltas to the raw motion handler as well as using
        // them for the cursor.
        out = {.kind = Kind::mouse_moved, .window = e.motion.windowID, .x = double(e.motion.x),
               .y = double(e.motion.y), .dx = double(e.motion.xrel), .dy = double(e.motion.yrel),
               .buttons_held = e.motion.state != 0, .raw = true};
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Leaves the event's own button out of the state: releasing left while right is down still
        // leaves the right button's bit, so the drag goes on, while releasing the last button
        // gives 0.
        const uint32_t others = SDL_GetMouseState(nullptr, nullptr) & ~SDL_BUTTON(e.button.button);
        out = {.kind = down ? Kind::button_down : Kind::button_up, .window = e.button.windowID,
               .x = double(e.button.x), .y = double(e.button.y), .buttons_held = down || others != 0,
               .button = button_of(e.button.button)};
        return true;
      }
      case SDL_MOUSEWHEEL: {
        // preciseY is in lines, not in points: not marked precise, so a notch stays 120.
        const double lines = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY
                                                                         : e.wheel.preciseY;
        out = {.kind = Kind::scroll, .window = e.wheel.windowID, .scroll = lines};
        // A purely horizontal scroll has no vertical part and is dropped.
        return lines != 0;
      }
      default:
        return false;
    }
  }

  std::map<WindowId, std::unique_ptr<SdlWindow>> windows_;
  // Whether the current pump has already drawn the waiting pictures.
  bool flushed_ = false;
};

// SDL has drivers that show nothing, such as its dummy one; just these two names count as a real
// window server.
bool is_window_server(std::string_view driver) { return driver == "x11" || driver == "wayland"; }

}  // namespace

std::unique_ptr<WindowSystem> sdl_window_system() {
  // Checked before SDL is started, so a run without a display does not bring up its video part at
  // all. Null tells the caller that there is no window server.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
  // Otherwise SDL would follow the close of the last window with a quit event, and one click on
  // the close button would count both as a close and as a quit request.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A click that activates the window reaches the game, as on Windows; SDL would drop one
  // that comes within 10 ms of the focus.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Pictures reach a window as pixels in memory, through its window surface. SDL would draw
  // that surface through OpenGL where it can, and for that destroys the window on its
  // first picture and makes a new one in its place (a new X window, lost to the window
  // manager, to the user's focus and to whoever found the old one).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!start_sdl(SDL_INIT_VIDEO)) return nullptr;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || !is_window_server(driver)) {
    // Gives back the video subsystem started above, since no window system will be made to use it.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlWindowSystem>();
}

}  // namespace vl::host::platform
