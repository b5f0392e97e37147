// USER32.dll as far as the game uses it: window classes and windows kept as host
// records, window procedures called through call_guest, one posted-message queue that
// PeekMessageA drains, the small window, cursor and dialog functions, and host input
// (keys, mouse, wheel, focus) turned into the window messages a real system would post.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/input.hpp"
#include "vl/host/platform/display.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vl::host::win32 {

// The 44 entries of USER32.dll.
std::span<const ApiDef> user32_apis();

// What PeekMessageA runs before it looks at the queue, in this order: the window layer's
// event pump and the movie tick (then the key script's wall clock). The composition root
// binds them at start-up; an unbound one is skipped.
struct PeekHooks {
  void (*pump_events)() = nullptr;
  void (*tick_movies)() = nullptr;
};
// Installs the hooks and gives the earlier ones.
PeekHooks set_peek_hooks(PeekHooks hooks);

// One guest window.
struct Window {
  uint32_t hwnd = 0;
  std::string class_name;  // lower case
  std::string title;
  uint32_t wndproc = 0;    // GWL_WNDPROC
  uint32_t instance = 0;   // GWL_HINSTANCE
  uint32_t style = 0;      // GWL_STYLE
  uint32_t ex_style = 0;   // GWL_EXSTYLE
  uint32_t parent = 0;
  uint32_t user_data = 0;  // GWL_USERDATA
  int32_t x = 0;           // client position, 0 unless the game placed the window
  int32_t y = 0;
  int32_t width = 0;       // client size
  int32_t height = 0;
  bool visible = false;
  std::map<int32_t, uint32_t> words;  // every other window-word index
};

// Appends a message to the queue, with its time in milliseconds since the first post
// of the process. A WM_MOUSEMOVE that follows a WM_MOUSEMOVE for the same window
// overwrites it instead. The only way messages for the guest enter.
void post_message(uint32_t hwnd, uint32_t message, uint32_t wparam, uint32_t lparam);

// Calls the window's procedure (stdcall) and gives its result; 0 for a missing window
// or procedure 0. No lock is held while the procedure runs.
uint32_t send_to(X86State& state, uint32_t hwnd, uint32_t message, uint32_t wparam,
                 uint32_t lparam);

// Stores the client size and resizes the host window's client area.
void set_client_size(uint32_t hwnd, uint32_t width, uint32_t height);

// Copies of every window record, in HWND order.
std::vector<Window> windows_snapshot();

// The main display's size in points; 1920 x 1080 when the host reports none.
DisplayMode screen_size();

// The window that receives input when none is named: the focus window, else the
// foreground window (each while it still exists), else the first visible top-level
// window, else the first window; 0 without windows.
uint32_t input_window();

// Host input. Each updates the shared input state, then posts the messages a real
// system would. An hwnd of 0 means input_window().
void key_event(uint32_t hwnd, input::Key key, bool down, bool repeat);
void mouse_move(uint32_t hwnd, int32_t x, int32_t y);                // client pixels
void mouse_button(uint32_t hwnd, uint32_t button, bool down);        // 0 left, 1 right, 2 middle
void mouse_wheel(uint32_t hwnd, int32_t delta);                      // 120 per notch
void focus_event(uint32_t hwnd, bool focused);

}  // namespace vl::host::win32
