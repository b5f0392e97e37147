/*
 * Answers the guest's user32.dll calls from two shared structures: a table of window classes and
 * windows, and a queue of posted messages, each behind its own lock. The kUser32 table binds API
 * names to handlers, which read their arguments from an ApiCall and store the answer there. Sent
 * messages go through send_to straight into the guest's window procedure, while posted ones wait
 * in the queue until PeekMessageA copies them out and DispatchMessageA passes them to send_to.
 * Window procedures may call back into these handlers, so send_to lets go of the table lock before
 * it runs guest code. Creating, showing, titling and destroying a window is also passed on to the
 * host platform layer, after the record is updated or the messages are sent.
 */
#include "vl/host/win32/user32.hpp"

#include "user32_windows.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/user32_keymap.hpp"
#include "vl/host/win32/user32_wsprintf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

namespace vl::host::win32 {
namespace {

// The limit given to read_cstr for every string argument read through text_or_empty.
constexpr size_t kMaxText = 65536;
// Counts the terminating 0, so wsprintfA yields at most 1023 characters.
constexpr size_t kMaxWsprintf = 1024;

constexpr uint32_t kWmCreate = 0x01;
constexpr uint32_t kWmDestroy = 0x02;
constexpr uint32_t kWmSetText = 0x0C;
constexpr uint32_t kWmQuit = 0x12;
constexpr uint32_t kWmShowWindow = 0x18;
constexpr uint32_t kWmNcCreate = 0x81;
constexpr uint32_t kWmNcDestroy = 0x82;
constexpr uint32_t kWmMouseMove = 0x200;

// CW_USEDEFAULT. create_window_ex_a turns it into 0 for a position and into the screen's size for
// an extent.
constexpr uint32_t kCwUseDefault = 0x80000000;

// --- The message queue ---------------------------------------------------------------

struct QueuedMessage {
  // 0 for a message that belongs to no window, as post_quit_message posts it.
  uint32_t hwnd;
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  uint32_t time;
};

// Guards the queue and the two clock fields below. peek_message_a calls into the key script while
// holding it, so code that holds the key script's lock must not wait for this one.
std::mutex g_queue_mutex;
std::deque<QueuedMessage> g_queue;
PeekHooks g_peek_hooks;  // set at start-up, before guest code runs
uint64_t g_queue_start_ns = 0;
bool g_queue_started = false;

// Milliseconds since the first post of the process; under the queue lock.
uint32_t queue_time() {
  const uint64_t now = monotonic_ns();
  if (!g_queue_started) {
    g_queue_started = true;
    g_queue_start_ns = now;
  }
  // The first post gets time 0. The count is cut to 32 bits and wraps after about 49.7 days, so
  // compare times by unsigned difference.
  return uint32_t((now - g_queue_start_ns) / 1000000);
}

// --- Helpers -------------------------------------------------------------------------

void result(ApiCall& c, uint32_t value) { c.set_result(value); }

// The text at a guest address; empty for address 0.
std::string text_or_empty(uint32_t address) {
  return address == 0 ? std::string() : mem::read_cstr(address, kMaxText);
}

// Works on bytes and ignores the locale: "MyClass" becomes "myclass", and bytes above 0x7F stay as
// they are.
std::string ascii_lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return text;
}

// A class argument: 1-0xFFFF is an atom and stands for its class's name ("#n" when no
// class has it), anything else the address of a name, compared without regard to the
// case of ASCII letters.
std::string class_name_argument(uint32_t value) {
  // This range test must come before any read of guest memory, because an atom is not an address.
  // Value 5 with no matching class gives "#5"; value 0 falls through to the empty string.
  if (value >= 1 && value <= 0xFFFF) {
    WindowTable& r = window_table();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, cls] : r.classes)
      if (cls.atom == value) return name;
    return "#" + std::to_string(value);
  }
  return ascii_lower(text_or_empty(value));
}

// Runs `fn` on the window record under the window table's lock; false for a missing window.
template <class Fn>
bool with_window(uint32_t hwnd, Fn&& fn) {
  // `fn` runs with the lock held, so it should only touch the record. Guest code, host calls and
  // guest memory writes belong after the return, which is why callers copy out what they need.
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  const auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return false;
  fn(it->second);
  return true;
}

bool window_exists(uint32_t hwnd) {
  return with_window(hwnd, [](Window&) {});
}

void remove_window(uint32_t hwnd) {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  r.windows.erase(hwnd);
}

// Written to guest memory as it stands, so the order and the 32-bit size of the four fields must
// stay those of the Win32 RECT.
struct Rect {
  int32_t left, top, right, bottom;
};

// Right and bottom are exclusive: x 10 with width 640 gives left 10 and right 650.
Rect screen_rect(const Window& w) { return {w.x, w.y, w.x + w.width, w.y + w.height}; }

// A copy of the window record, taken under the window table's lock, so that guest memory
// is written outside it; nothing for a missing window.
std::optional<Window> window_copy(uint32_t hwnd) {
  std::optional<Window> copy;
  with_window(hwnd, [&](Window& w) { copy = w; });
  return copy;
}

// --- Classes and windows ---------------------------------------------------------------

void register_class_a(ApiCall& c) {
  const uint32_t wc = c.arg(0);
  // The class name pointer is at offset 36 of the guest's WNDCLASSA. Names are stored in lower
  // case, and every lookup by name folds its argument the same way, so "Main" and "MAIN" are one
  // class.
  const std::string name = ascii_lower(text_or_empty(mem::read_u32(wc + 36)));
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  // Checked before an atom is taken, so a refused duplicate uses up no atom and leaves the first
  // class unchanged.
  if (r.classes.contains(name)) {
    set_last_error(kErrorClassAlreadyExists);
    result(c, 0);
    return;
  }
  WindowClass cls;
  cls.name = name;
  cls.atom = r.next_atom++;
  cls.style = mem::read_u32(wc);
  cls.wndproc = mem::read_u32(wc + 4);
  cls.class_extra = mem::read_u32(wc + 8);
  cls.window_extra = mem::read_u32(wc + 12);
  cls.instance = mem::read_u32(wc + 16);
  cls.icon = mem::read_u32(wc + 20);
  cls.cursor = mem::read_u32(wc + 24);
  cls.background = mem::read_u32(wc + 28);
  std::fprintf(stderr, "[WINDOW] RegisterClassA(\"%s\", wndproc=0x%08x) -> 0x%04x\n",
               name.c_str(), cls.wndproc, cls.atom);
  r.classes.emplace(name, cls);
  result(c, cls.atom);
}

// Puts the window in the table, sends WM_NCCREATE and WM_CREATE to its procedure, and only then
// makes a host window. A refusal by either message takes the record out again and answers 0.
void create_window_ex_a(ApiCall& c) {
  const uint32_t ex_style = c.arg(0);
  const uint32_t class_arg = c.arg(1);
  const uint32_t title_arg = c.arg(2);
  const uint32_t style = c.arg(3);
  const uint32_t parent = c.arg(8);
  const uint32_t menu = c.arg(9);
  const uint32_t instance = c.arg(10);
  const uint32_t param = c.arg(11);
  // Resolved before the block below takes the table lock, because looking up an atom takes that
  // lock too.
  const std::string class_name = class_name_argument(class_arg);

  Window w;
  {
    WindowTable& r = window_table();
    std::lock_guard lock(r.mutex);
    const auto cls = r.classes.find(class_name);
    if (cls == r.classes.end()) {
      std::fprintf(stderr, "[WINDOW] CreateWindowExA: class \"%s\" is not registered\n",
                   class_name.c_str());
      set_last_error(kErrorCannotFindWndClass);
      result(c, 0);
      return;
    }
    const DisplayMode screen = screen_size();
    // Other values are read as signed, so 0xFFFFFFF6 puts the window at -10.
    const auto position = [](uint32_t v) { return v == kCwUseDefault ? 0 : int32_t(v); };
    // With a 1920x1080 screen, a default width becomes 1920 and a default height 1080, each on its
    // own.
    const auto extent = [](uint32_t v, uint32_t fallback) {
      return int32_t(v == kCwUseDefault ? fallback : v);
    };
    w.hwnd = r.next_hwnd;
    r.next_hwnd += 4;
    w.class_name = class_name;
    w.title = text_or_empty(title_arg);
    // A copy of the class's procedure: SetWindowLongA with index -4 later replaces it for this
    // window alone.
    w.wndproc = cls->second.wndproc;
    w.instance = instance;
    w.style = style;
    w.ex_style = ex_style;
    w.parent = parent;
    w.x = position(c.arg(4));
    w.y = position(c.arg(5));
    w.width = extent(c.arg(6), screen.width);
    w.height = extent(c.arg(7), screen.height);
    // The window exists before its procedure runs, so the procedure may use it.
    r.windows.emplace(w.hwnd, w);
  }
  // The table lock is released by now. The messages below need that, since send_to takes it to
  // find the procedure.
  const uint32_t hwnd = w.hwnd;
  std::fprintf(stderr,
               "[WINDOW] CreateWindowExA(class=\"%s\", title=\"%s\", style=0x%08x, ex=0x%08x, "
               "%d,%d %dx%d) -> 0x%08x\n",
               class_name.c_str(), w.title.c_str(), style, ex_style, w.x, w.y, w.width, w.height,
               hwnd);

  GuestAllocator& heap = allocator();
  // 12 words of 4 bytes. The block lives in guest memory because the procedure gets its address as
  // lparam.
  const uint32_t cs = heap.alloc(48);
  // CREATESTRUCTA: the names are the guest pointers as passed.
  const uint32_t fields[12] = {param,          instance,      menu,          parent,
                               uint32_t(w.height), uint32_t(w.width), uint32_t(w.y), uint32_t(w.x),
                               style,          title_arg,     class_arg,     ex_style};
  // The array is in CREATESTRUCTA order, from the creation parameter at offset 0 to the extended
  // style at offset 44. Height comes before width and y before x.
  for (uint32_t i = 0; i < 12; ++i) mem::write_u32(cs + 4 * i, fields[i]);

  // 0 means refusal here. send_to also answers 0 for a window without a procedure, so such a
  // window is refused as well.
  if (send_to(*c.state, hwnd, kWmNcCreate, 0, cs) == 0) {
    std::fprintf(stderr, "[WINDOW] WM_NCCREATE rejected window 0x%08x\n", hwnd);
    heap.free(cs);
    remove_window(hwnd);
    result(c, 0);
    return;
  }
  const uint32_t created = send_to(*c.state, hwnd, kWmCreate, 0, cs);
  // Freed before the answer is looked at, so both outcomes give the block back. The guest's
  // pointer to it is good only during the two messages.
  heap.free(cs);
  // Unlike WM_NCCREATE, WM_CREATE refuses with -1, and 0 lets the creation go on. No destroy
  // messages are sent for a refused window.
  if (created == 0xFFFFFFFF) {
    std::fprintf(stderr, "[WINDOW] WM_CREATE rejected window 0x%08x\n", hwnd);
    remove_window(hwnd);
    result(c, 0);
    return;
  }

  // The host window shows the record as the procedure left it.
  if (parent == 0 && platform::has_window_server() &&
      with_window(hwnd, [&](Window& now) { w = now; }))
    platform::create_window(hwnd, w.title, uint32_t(std::max(w.width, 1)),
                            uint32_t(std::max(w.height, 1)));
  // A window with a parent, or any window when there is no window server, exists only in the
  // table; its handle is answered just the same.
  result(c, hwnd);
}

void destroy_window(ApiCall& c) {
  const uint32_t hwnd = c.arg(0);
  if (!window_exists(hwnd)) {
    result(c, 0);
    return;
  }
  // Both messages go out while the record is still in the table, because send_to finds the
  // procedure there. Removing the record first would silently drop them.
  send_to(*c.state, hwnd, kWmDestroy, 0, 0);
  send_to(*c.state, hwnd, kWmNcDestroy, 0, 0);
  platform::destroy_window(hwnd);
  remove_window(hwnd);  // focus, capture and foreground stay: readers check existence
  result(c, 1);
}

void def_window_proc_a(ApiCall& c) {
  const uint32_t message = c.arg(1);
  // The default answer has to be 1, or create_window_ex_a would refuse each window whose procedure
  // leaves WM_NCCREATE to this function.
  if (message == kWmNcCreate) {
    result(c, 1);
  } else if (message == kWmSetText) {
    // lparam is the address of the new text. It is read before the table lock is taken, and only
    // the record's title changes here.
    const std::string title = text_or_empty(c.arg(3));
    with_window(c.arg(0), [&](Window& w) { w.title = title; });
    result(c, 1);
  } else {
    // 0 is also what lets WM_CREATE succeed by default.
    result(c, 0);
  }
}

void show_window(ApiCall& c) {
  const uint32_t hwnd = c.arg(0);
  const bool visible = c.arg(1) != 0;
  bool previous = false;
  // The old state is read and the new one stored under one lock, so the change test below rests on
  // a consistent pair.
  if (!with_window(hwnd, [&](Window& w) {
        previous = w.visible;
        w.visible = visible;
      })) {
    result(c, 0);
    return;
  }
  // Showing a window that is already visible sends no message and makes no host call. Both happen
  // outside the lock, so the procedure may call user32 again.
  if (visible != previous) {
    send_to(*c.state, hwnd, kWmShowWindow, visible ? 1 : 0, 0);
    platform::show_window(hwnd, visible);
  }
  // The answer is the earlier visibility, not success: the first show of a hidden window answers
  // 0.
  result(c, previous ? 1 : 0);
}

// The window word at an index; null for an index kept in the map.
uint32_t* fixed_word(Window& w, int32_t index) {
  // The cases are GWL_WNDPROC, GWL_HINSTANCE, GWL_STYLE, GWL_EXSTYLE and GWL_USERDATA. The pointer
  // leads into the record, so use it only while the table lock is held.
  switch (index) {
    case -4: return &w.wndproc;
    case -6: return &w.instance;
    case -16: return &w.style;
    case -20: return &w.ex_style;
    case -21: return &w.user_data;
    default: return nullptr;
  }
}

void get_window_long_a(ApiCall& c) {
  const auto index = int32_t(c.arg(1));
  uint32_t value = 0;
  if (!with_window(c.arg(0), [&](Window& w) {
        // An index that was never set reads as 0 and, unlike in SetWindowLongA, gets no entry in
        // the map.
        if (uint32_t* word = fixed_word(w, index)) {
          value = *word;
        } else if (const auto it = w.words.find(index); it != w.words.end()) {
          value = it->second;
        }
      })) {
    // A stored 0 and a missing window both answer 0; only the last error tells them apart.
    set_last_error(kErrorInvalidWindowHandle);
  }
  result(c, value);
}

void set_window_long_a(ApiCall& c) {
  const auto index = int32_t(c.arg(1));
  const uint32_t value = c.arg(2);
  uint32_t previous = 0;
  if (!with_window(c.arg(0), [&](Window& w) {
        uint32_t* word = fixed_word(w, index);
        if (word == nullptr) word = &w.words[index];  // a new index starts at 0
        // The guest gets the old word back. For index -4 that is the former procedure, which a
        // subclassing program needs to pass messages on.
        previous = std::exchange(*word, value);
      })) {
    set_last_error(kErrorInvalidWindowHandle);
  }
  result(c, previous);
}

void get_window_rect(ApiCall& c) {
  const std::optional<Window> w = window_copy(c.arg(0));
  // For a missing window the guest's rectangle is left untouched and the answer is 0.
  if (w) mem::write(c.arg(1), screen_rect(*w));
  result(c, w.has_value());
}

void get_client_rect(ApiCall& c) {
  const std::optional<Window> w = window_copy(c.arg(0));
  // The client area is the whole window: no border or caption is taken off. The AdjustWindowRect
  // entries match this by leaving the guest's rectangle as it is.
  if (w) mem::write(c.arg(1), Rect{0, 0, w->width, w->height});
  result(c, w.has_value());
}

void client_to_screen(ApiCall& c) {
  const uint32_t point = c.arg(1);
  const std::optional<Window> w = window_copy(c.arg(0));
  if (w) {
    // The point is changed in place. In a window at (100, 50), the client point (5, 7) becomes
    // (105, 57).
    const auto given = mem::read<std::array<int32_t, 2>>(point);
    mem::write(point, std::array<int32_t, 2>{given[0] + w->x, given[1] + w->y});
  }
  result(c, w.has_value());
}

void set_window_pos(ApiCall& c) {
  constexpr uint32_t kSwpNoSize = 1;
  constexpr uint32_t kSwpNoMove = 2;
  // Each flag switches one pair of values off: flags 1 only moves, flags 2 only resizes, and flags
  // 3 changes nothing but still answers 1 for an existing window.
  const uint32_t flags = c.arg(6);
  // The insert-after window is ignored; the host window is not moved or resized.
  result(c, with_window(c.arg(0), [&](Window& w) {
    if ((flags & kSwpNoMove) == 0) {
      w.x = int32_t(c.arg(2));
      w.y = int32_t(c.arg(3));
    }
    if ((flags & kSwpNoSize) == 0) {
      w.width = int32_t(c.arg(4));
      w.height = int32_t(c.arg(5));
    }
  }));
}

void get_window_placement(ApiCall& c) {
  const uint32_t placement = c.arg(1);
  // Tested before the window is looked up, so a null record fails whatever the handle is.
  if (placement == 0) {
    result(c, 0);
    return;
  }
  const std::optional<Window> w = window_copy(c.arg(0));
  if (w) {
    // Flags and show command, then the normal position after the two points between.
    mem::write(placement + 4, std::array<uint32_t, 2>{0, w->visible ? 1u : 0u});
    // Fills offsets 28 to 43, the end of the 44-byte WINDOWPLACEMENT. The length word at offset 0
    // and the two points at 12 to 27 keep what the guest put there.
    mem::write(placement + 28, screen_rect(*w));
  }
  result(c, w.has_value());
}

void set_window_text_a(ApiCall& c) {
  const uint32_t hwnd = c.arg(0);
  const std::string title = text_or_empty(c.arg(1));
  // The record changes first; the host title follows once the lock is released. No WM_SETTEXT is
  // sent to the procedure.
  if (!with_window(hwnd, [&](Window& w) { w.title = title; })) {
    result(c, 0);
    return;
  }
  platform::set_title(hwnd, title);
  result(c, 1);
}

void find_window_a(ApiCall& c) {
  const uint32_t class_arg = c.arg(0);
  // A class argument of 0 means any class. The name is resolved ahead of the lock below, which
  // class_name_argument may take itself.
  const std::string class_name = class_arg == 0 ? std::string() : class_name_argument(class_arg);
  const std::string title = text_or_empty(c.arg(1));
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  for (const auto& [hwnd, w] : r.windows) {
    if (class_arg != 0 && w.class_name != class_name) continue;
    // A null or empty title matches every window. Titles are compared exactly, whereas class names
    // were folded to lower case on both sides.
    if (!title.empty() && w.title != title) continue;
    result(c, hwnd);
    return;
  }
  result(c, 0);
}

// --- Cursor, focus, capture ----------------------------------------------------------------

// Stores a window-table field and answers its previous value.
template <uint32_t WindowTable::*Field>
void exchange_field(ApiCall& c) {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  // The handle is stored without a check that its window exists, so whoever reads the field has to
  // check.
  result(c, std::exchange(r.*Field, c.arg(0)));
}

void show_cursor(ApiCall& c) {
  int32_t count;
  {
    WindowTable& r = window_table();
    std::lock_guard lock(r.mutex);
    // A counter rather than a switch: from 0, one hide gives -1 and hides the cursor, and a second
    // hide needs two shows before it reappears.
    count = r.cursor_count += c.arg(0) != 0 ? 1 : -1;
  }
  platform::set_cursor_hidden(count < 0);
  result(c, uint32_t(count));
}

void release_capture(ApiCall& c) {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  r.capture = 0;
  result(c, 1);
}

// --- System parameters, timers, dialogs -------------------------------------------------

void system_parameters_info_a(ApiCall& c) {
  const uint32_t action = c.arg(0);
  const uint32_t pointer = c.arg(2);
  switch (action) {
    case 0x0010:  // SPI_GETSCREENSAVEACTIVE
      // Reports the screen saver as off.
      if (pointer != 0) mem::write_u32(pointer, 0);
      break;
    case 0x0011:  // SPI_SETSCREENSAVEACTIVE
    case 0x2001:  // SPI_SETFOREGROUNDLOCKTIMEOUT
      break;
    case 0x0030:  // SPI_GETWORKAREA
      if (pointer != 0) {
        const DisplayMode screen = screen_size();
        // The work area is the full screen, with nothing taken off for a task bar.
        mem::write(pointer, Rect{0, 0, int32_t(screen.width), int32_t(screen.height)});
      }
      break;
    case 0x2000:  // SPI_GETFOREGROUNDLOCKTIMEOUT
      // In milliseconds.
      if (pointer != 0) mem::write_u32(pointer, 200000);
      break;
    default:
      std::fprintf(stderr, "[USER32] SystemParametersInfoA(0x%04x, %u, 0x%08x) ignored\n", action,
                   c.arg(1), pointer);
  }
  // Every action answers success, including those that were only logged.
  result(c, 1);
}

void set_timer(ApiCall& c) {
  const uint32_t id = c.arg(1);
  std::fprintf(stderr, "[USER32] SetTimer(0x%08x, %u, %u ms, 0x%08x) not delivered yet\n",
               c.arg(0), id, c.arg(2), c.arg(3));
  // A nonzero id is handed back as it came; only id 0 draws a new number from the table. No timer
  // is started in either case.
  if (id != 0) {
    result(c, id);
    return;
  }
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  result(c, r.next_timer++);
}

void message_box_a(ApiCall& c) {
  // Argument 2 is the caption and argument 1 the text. Nothing is shown, and the guest goes on at
  // once as if OK had been pressed.
  std::fprintf(stderr, "[MESSAGEBOX] %s: %s\n", text_or_empty(c.arg(2)).c_str(),
               text_or_empty(c.arg(1)).c_str());
  result(c, 1);  // IDOK
}

void dialog_box_param_a(ApiCall& c) {
  std::fprintf(stderr, "[USER32] DialogBoxParamA(template=0x%08x) not supported\n", c.arg(1));
  // -1 is DialogBoxParamA's failure answer. The guest's dialog procedure is never called.
  result(c, 0xFFFFFFFF);
}

// --- Messages ---------------------------------------------------------------------------

void peek_message_a(ApiCall& c) {
  const uint32_t msg = c.arg(0);
  const uint32_t filter = c.arg(1);
  const uint32_t min = c.arg(2);
  const uint32_t max = c.arg(3);
  // Without this bit the message is copied but stays queued, and the next matching peek finds it
  // again.
  const bool remove = (c.arg(4) & 1) != 0;  // PM_REMOVE
  // A message record the program cannot be given: FALSE and ERROR_NOACCESS, checked
  // before the queue is touched so that no message is lost.
  constexpr uint32_t kMsgSize = 28;
  if (!mem::range_ok(msg, kMsgSize)) {
    set_last_error(kErrorNoAccess);
    result(c, 0);
    return;
  }

  // Runs before the queue lock is taken, because post_message takes that lock itself. Anything a
  // hook posts can already be found by the search below.
  if (g_peek_hooks.pump_events != nullptr) g_peek_hooks.pump_events();
  if (g_peek_hooks.tick_movies != nullptr) g_peek_hooks.tick_movies();
  input::poll_key_script();

  QueuedMessage found;
  {
    std::lock_guard lock(g_queue_mutex);
    // Takes the oldest match and leaves skipped messages in their order.
    const auto it = std::find_if(g_queue.begin(), g_queue.end(), [&](const QueuedMessage& m) {
      // Filter 0 accepts any window and a range of 0 to 0 any message. A message posted for window
      // 0, such as WM_QUIT, is found only with filter 0.
      return (filter == 0 || filter == m.hwnd) &&
             ((min == 0 && max == 0) || (m.message >= min && m.message <= max));
    });
    if (it == g_queue.end()) {
      input::note_idle_peek();  // the key script's lock inside the queue lock, never reversed
      result(c, 0);
      return;
    }
    // Copied before the erase, which invalidates the iterator, and so that the guest's record can
    // be written after the lock is released.
    found = *it;
    if (remove) g_queue.erase(it);
  }
  // The layout of the 32-bit MSG. The last two words are the cursor position, which is not tracked
  // in the queue and reads as 0.
  const std::array<uint32_t, kMsgSize / 4> fields = {found.hwnd, found.message, found.wparam,
                                                      found.lparam, found.time, 0, 0};
  mem::write(msg, fields);
  result(c, 1);
}

void dispatch_message_a(ApiCall& c) {
  // Only the first four words of the guest's MSG count: window, message, wparam and lparam. The
  // procedure runs before this returns, and its answer is the result.
  const uint32_t msg = c.arg(0);
  result(c, send_to(*c.state, mem::read_u32(msg), mem::read_u32(msg + 4),
                    mem::read_u32(msg + 8), mem::read_u32(msg + 12)));
}

void post_quit_message(ApiCall& c) {
  std::fprintf(stderr, "[USER32] PostQuitMessage(%d)\n", int32_t(c.arg(0)));
  // The exit code travels as wparam. The message joins the end of the queue, so an unfiltered loop
  // handles everything posted earlier first.
  post_message(0, kWmQuit, c.arg(0), 0);
}

void wsprintf_a(ApiCall& c) {
  // At entry the stack holds the return address at esp, the buffer at +4 and the format at +8.
  // Variable arguments start at +12, so number 2 is read from esp + 20.
  const uint32_t esp = c.state->gpr.esp.value;
  std::string text = format_wsprintf(text_or_empty(c.arg(1)), [esp](uint32_t i) {
    return mem::read_u32(esp + 12 + 4 * i);  // the first argument after the format
  });
  // A text of 1024 characters is cut to 1023, which with its 0 fills 1024 bytes.
  if (text.size() >= kMaxWsprintf) text.resize(kMaxWsprintf - 1);  // the 0 is in the limit
  mem::write_cstr(c.arg(0), text);
  // The count leaves out the terminating 0.
  result(c, uint32_t(text.size()));
}

// The number before the calling convention is the count of argument words. wsprintfA is the one
// cdecl entry and lists only its two fixed arguments, since wsprintf_a reads the others off the
// stack itself. The icon and cursor loaders answer made-up handles: resource 0x7F00 gives icon
// 0x00B17F00, and a name passed by address gives 0x00B1FFFF.
const ApiDef kUser32[] = {
    {kUser32Dll, "GetKeyboardLayout", 0, 1, kStdcall, [](ApiCall& c) { result(c, 0x04090409); }, 0},
    {kUser32Dll, "SystemParametersInfoA", 0, 4, kStdcall, system_parameters_info_a, 0},
    {kUser32Dll, "FindWindowA", 0, 2, kStdcall, find_window_a, 0},
    {kUser32Dll, "LoadIconA", 0, 2, kStdcall,
     [](ApiCall& c) { result(c, c.arg(1) < 0xFFFF ? 0x00B10000 | c.arg(1) : 0x00B1FFFF); }, 0},
    {kUser32Dll, "LoadCursorA", 0, 2, kStdcall,
     [](ApiCall& c) { result(c, c.arg(1) < 0xFFFF ? 0x00B20000 | c.arg(1) : 0x00B2FFFF); }, 0},
    {kUser32Dll, "RegisterClassA", 0, 1, kStdcall, register_class_a, 0},
    {kUser32Dll, "AdjustWindowRect", 0, 3, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kUser32Dll, "AdjustWindowRectEx", 0, 4, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kUser32Dll, "CreateWindowExA", 0, 12, kStdcall, create_window_ex_a, 0},
    {kUser32Dll, "DestroyWindow", 0, 1, kStdcall, destroy_window, 0},
    {kUser32Dll, "DefWindowProcA", 0, 4, kStdcall, def_window_proc_a, 0},
    {kUser32Dll, "SendMessageA", 0, 4, kStdcall,
     [](ApiCall& c) { result(c, send_to(*c.state, c.arg(0), c.arg(1), c.arg(2), c.arg(3))); }, 0},
    {kUser32Dll, "ShowWindow", 0, 2, kStdcall, show_window, 0},
    {kUser32Dll, "UpdateWindow", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, window_exists(c.arg(0))); }, 0},
    {kUser32Dll, "SetFocus", 0, 1, kStdcall, exchange_field<&WindowTable::focus>, 0},
    {kUser32Dll, "SetForegroundWindow", 0, 1, kStdcall,
     [](ApiCall& c) {
       WindowTable& r = window_table();
       std::lock_guard lock(r.mutex);
       // Stored without looking the window up, and always answered with success.
       r.foreground = c.arg(0);
       result(c, 1);
     }, 0},
    {kUser32Dll, "GetWindowLongA", 0, 2, kStdcall, get_window_long_a, 0},
    {kUser32Dll, "SetWindowLongA", 0, 3, kStdcall, set_window_long_a, 0},
    {kUser32Dll, "GetWindowRect", 0, 2, kStdcall, get_window_rect, 0},
    {kUser32Dll, "GetClientRect", 0, 2, kStdcall, get_client_rect, 0},
    {kUser32Dll, "ClientToScreen", 0, 2, kStdcall, client_to_screen, 0},
    {kUser32Dll, "SetWindowPos", 0, 7, kStdcall, set_window_pos, 0},
    {kUser32Dll, "GetWindowPlacement", 0, 2, kStdcall, get_window_placement, 0},
    {kUser32Dll, "SetWindowTextA", 0, 2, kStdcall, set_window_text_a, 0},
    {kUser32Dll, "IsIconic", 0, 1, kStdcall, [](ApiCall& c) { result(c, 0); }, 0},
    {kUser32Dll, "GetMenu", 0, 1, kStdcall, [](ApiCall& c) { result(c, 0); }, 0},
    {kUser32Dll, "ShowCursor", 0, 1, kStdcall, show_cursor, 0},
    {kUser32Dll, "SetCursor", 0, 1, kStdcall, exchange_field<&WindowTable::cursor>, 0},
    {kUser32Dll, "SetCursorPos", 0, 2, kStdcall, set_cursor_pos, 0},
    {kUser32Dll, "ClipCursor", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kUser32Dll, "SetCapture", 0, 1, kStdcall, exchange_field<&WindowTable::capture>, 0},
    {kUser32Dll, "ReleaseCapture", 0, 0, kStdcall, release_capture, 0},
    {kUser32Dll, "GetKeyState", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, uint32_t(input::key_state(uint8_t(c.arg(0) & 0xFF)))); }, 0},
    {kUser32Dll, "MapVirtualKeyA", 0, 2, kStdcall,
     [](ApiCall& c) { result(c, map_virtual_key(c.arg(0), c.arg(1))); }, 0},
    {kUser32Dll, "SetTimer", 0, 4, kStdcall, set_timer, 0},
    {kUser32Dll, "PeekMessageA", 0, 5, kStdcall, peek_message_a, 0},
    {kUser32Dll, "TranslateMessage", 0, 1, kStdcall, [](ApiCall& c) { result(c, 0); }, 0},
    {kUser32Dll, "DispatchMessageA", 0, 1, kStdcall, dispatch_message_a, 0},
    {kUser32Dll, "PostQuitMessage", 0, 1, kStdcall, post_quit_message, 0},
    {kUser32Dll, "MessageBoxA", 0, 4, kStdcall, message_box_a, 0},
    {kUser32Dll, "DialogBoxParamA", 0, 5, kStdcall, dialog_box_param_a, 0},
    {kUser32Dll, "EndDialog", 0, 2, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kUser32Dll, "GetDlgItem", 0, 2, kStdcall, [](ApiCall& c) { result(c, 0); }, 0},
    {kUser32Dll, "wsprintfA", 0, 2, kCdecl, wsprintf_a, 0},
};

}  // namespace

WindowTable& window_table() {
  static WindowTable instance;  // built on first use, destroyed at exit
  return instance;
}

std::span<const ApiDef> user32_apis() { return kUser32; }

// Hands back the former hooks so that a caller can restore them. The swap takes no lock, so it
// must not run while another thread may be in peek_message_a.
PeekHooks set_peek_hooks(PeekHooks hooks) { return std::exchange(g_peek_hooks, hooks); }

void post_message(uint32_t hwnd, uint32_t message, uint32_t wparam, uint32_t lparam) {
  std::lock_guard lock(g_queue_mutex);
  // Taken under the queue lock, so times never run backwards from one queue entry to the next,
  // short of the 32-bit wrap.
  const uint32_t time = queue_time();
  // A run of mouse moves over one window shrinks to its newest position, which keeps a slow reader
  // from being flooded. Only the last entry is considered: move, move, click, move leaves move,
  // click, move, so a click keeps its place and the position before it.
  if (message == kWmMouseMove && !g_queue.empty() && g_queue.back().message == kWmMouseMove &&
      g_queue.back().hwnd == hwnd) {
    QueuedMessage& newest = g_queue.back();
    newest.wparam = wparam;
    newest.lparam = lparam;
    newest.time = time;
    return;
  }
  g_queue.push_back({hwnd, message, wparam, lparam, time});
}

uint32_t send_to(X86State& state, uint32_t hwnd, uint32_t message, uint32_t wparam,
                 uint32_t lparam) {
  uint32_t procedure = 0;
  // Copies the procedure's address and releases the lock before the call, so the procedure may
  // create, change or destroy windows. A missing window and a procedure of 0 both answer 0 without
  // running guest code.
  if (!with_window(hwnd, [&](Window& w) { procedure = w.wndproc; }) || procedure == 0) return 0;
  return call_guest(state, procedure, {hwnd, message, wparam, lparam}, true);
}

void set_client_size(uint32_t hwnd, uint32_t width, uint32_t height) {
  // Changes the record without sending a message to the procedure. The host call below is made
  // even if the window is missing from the table.
  with_window(hwnd, [&](Window& w) {
    w.width = int32_t(width);
    w.height = int32_t(height);
  });
  platform::set_client_pixels(hwnd, width, height);
}

std::vector<Window> windows_snapshot() {
  WindowTable& r = window_table();
  std::lock_guard lock(r.mutex);
  // Whole records are copied, so the caller can go through them without the lock; later changes to
  // the table do not show in the copy.
  std::vector<Window> out;
  out.reserve(r.windows.size());
  for (const auto& [hwnd, w] : r.windows) out.push_back(w);
  return out;
}

DisplayMode screen_size() {
  const DisplayMode points = platform::display_points();
  // If either side is 0 both are replaced, so a display reported as 2560x0 becomes 1920x1080
  // rather than a mix.
  if (points.width == 0 || points.height == 0) return {1920, 1080};
  return points;
}

}  // namespace vl::host::win32
