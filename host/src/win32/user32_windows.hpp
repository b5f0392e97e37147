// The window table shared by the USER32 window functions and the host-input
// functions: classes, windows and the table-wide focus, capture, foreground and
// cursor fields. Guarded by its recursive mutex, which is never held together with the
// queue mutex nor while a guest window procedure runs.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/user32.hpp"

#include <map>
#include <mutex>
#include <string>

namespace vl::host::win32 {

// One registered class; the menu name is not kept.
struct WindowClass {
  std::string name;  // lower case, the key
  uint32_t atom = 0;
  uint32_t style = 0;
  uint32_t wndproc = 0;
  uint32_t class_extra = 0;
  uint32_t window_extra = 0;
  uint32_t instance = 0;
  uint32_t icon = 0;
  uint32_t cursor = 0;
  uint32_t background = 0;
};

struct WindowTable {
  std::recursive_mutex mutex;
  std::map<std::string, WindowClass> classes;
  std::map<uint32_t, Window> windows;
  uint32_t next_hwnd = 0x00C00010;  // grows by 4, never reused
  uint32_t next_atom = 0xC000;      // grows by 1
  uint32_t focus = 0;
  uint32_t capture = 0;
  uint32_t foreground = 0;
  int32_t cursor_count = 0;
  uint32_t cursor = 0;
  uint32_t next_timer = 1;
};

// The process-wide table, built on first use.
WindowTable& window_table();

// SetCursorPos(x, y) in screen coordinates.
void set_cursor_pos(ApiCall& c);

}  // namespace vl::host::win32
