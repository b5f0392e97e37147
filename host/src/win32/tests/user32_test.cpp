// USER32.dll: classes, windows and their messages, geometry, the message queue, the
// cursor and dialog functions and wsprintfA, called through their thunks.
#include "user32_fixture.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/platform/display.hpp"
#include "vl/host/platform/fake_window_system.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/handles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::Callbacks;
using testing::create_window;
using testing::drain_queue;
using testing::ensure_class;
using testing::guest_text;
using testing::Msg;
using testing::nested_user32;
using testing::register_class;
using testing::scratch;
using testing::user32;
using testing::user32_eax;
using testing::WndProc;

// TEST_F builds a class name from its first argument, so the fixture needs an unqualified name in
// this namespace.
class User32Test : public testing::User32Test {};

// Stands for "let the system choose" in any of the four geometry arguments of CreateWindowExA.
constexpr uint32_t kCwUseDefault = 0x80000000;

// Copies n 32-bit words out of guest memory, so that a whole RECT, POINT or WINDOWPLACEMENT
// compares in one expectation. They are signed because coordinates may be negative. The address
// must have 4 * n readable bytes.
std::vector<int32_t> ints_at(uint32_t address, size_t n) {
  std::vector<int32_t> out(n);
  std::memcpy(out.data(), mem::ptr(address), 4 * n);
  return out;
}

// One expected table entry: the export's name and its fixed arguments, counted in 32-bit words.
struct Row {
  std::string_view name;
  uint8_t words;
};

// The order is part of the expectation, since entries are compared index by index. wsprintfA
// counts 2 words, the buffer and the format; its variable arguments are not counted.
const Row kUser32Rows[] = {
    {"GetKeyboardLayout", 1}, {"SystemParametersInfoA", 4}, {"FindWindowA", 2},
    {"LoadIconA", 2},         {"LoadCursorA", 2},           {"RegisterClassA", 1},
    {"AdjustWindowRect", 3},  {"AdjustWindowRectEx", 4},    {"CreateWindowExA", 12},
    {"DestroyWindow", 1},     {"DefWindowProcA", 4},        {"SendMessageA", 4},
    {"ShowWindow", 2},        {"UpdateWindow", 1},          {"SetFocus", 1},
    {"SetForegroundWindow", 1}, {"GetWindowLongA", 2},      {"SetWindowLongA", 3},
    {"GetWindowRect", 2},     {"GetClientRect", 2},         {"ClientToScreen", 2},
    {"SetWindowPos", 7},      {"GetWindowPlacement", 2},    {"SetWindowTextA", 2},
    {"IsIconic", 1},          {"GetMenu", 1},               {"ShowCursor", 1},
    {"SetCursor", 1},         {"SetCursorPos", 2},          {"ClipCursor", 1},
    {"SetCapture", 1},        {"ReleaseCapture", 0},        {"GetKeyState", 1},
    {"MapVirtualKeyA", 2},    {"SetTimer", 4},          {"PeekMessageA", 5},          {"TranslateMessage", 1},
    {"DispatchMessageA", 1},  {"PostQuitMessage", 1},       {"MessageBoxA", 4},
    {"DialogBoxParamA", 5},   {"EndDialog", 2},             {"GetDlgItem", 2},
    {"wsprintfA", 2},
};

// The sizes must agree before the loop, which uses one index for both tables.
TEST(User32Table, EntriesInOrder) {
  const auto table = user32_apis();
  ASSERT_EQ(table.size(), std::size(kUser32Rows));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].module, "USER32.dll");
    EXPECT_EQ(table[i].name, kUser32Rows[i].name);
    EXPECT_EQ(table[i].arg_words, kUser32Rows[i].words) << kUser32Rows[i].name;
    // wsprintfA takes a variable number of arguments, so only its caller knows how many bytes to
    // pop; hence cdecl.
    EXPECT_EQ(table[i].conv, table[i].name == "wsprintfA" ? kCdecl : kStdcall)
        << kUser32Rows[i].name;
    EXPECT_EQ(table[i].default_result, 0u);
  }
}

// The "Case Window" names must stay unused by other tests in the process, because a name that is
// already registered gives 0 instead of a new atom.
TEST_F(User32Test, ClassNamesIgnoreCaseAndAtomsStandForNames) {
  // Calls through user32 and not register_class, because the log is checked as well as the result.
  // The log shows the name folded to lower case.
  const auto first = user32("RegisterClassA", {[] {
                              const uint32_t wc = scratch(40);
                              mem::write_u32(wc + 4, WndProc::thunk());
                              mem::write_u32(wc + 36, guest_text("Case Window"));
                              return wc;
                            }()});
  ASSERT_NE(first.eax, 0u);
  EXPECT_EQ(first.log, fmt::format("[WINDOW] RegisterClassA(\"case window\", wndproc=0x{:08x}) "
                                   "-> 0x{:04x}\n",
                                   WndProc::thunk(), first.eax));
  for (const char* again : {"Case Window", "CASE WINDOW"}) {
    // Cleared each time round, so that 1410 (the class already exists) is known to come from this
    // call.
    set_last_error(0);
    EXPECT_EQ(register_class(again), 0u) << again;
    EXPECT_EQ(last_error(), 1410u);
  }
  // The two refused registrations above used up no atom, so the next one is still the first atom
  // plus one.
  EXPECT_EQ(register_class("Case Window 2"), first.eax + 1);  // atoms count up by one

  const uint32_t by_name = create_window("CASE WINDOW", "one");
  ASSERT_NE(by_name, 0u);
  // The class argument is the atom itself, where by_name passed the address of a string. A value
  // this small is read as an atom and not as a pointer.
  const uint32_t by_atom = user32_eax("CreateWindowExA", {0, first.eax, guest_text("two"), 0, 0,
                                                          0, 10, 10, 0, 0, 0, 0});
  EXPECT_EQ(by_atom, by_name + 4);  // HWNDs count up by four
  const auto snapshot = windows_snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[1].class_name, "case window");
  // Both windows have this class and the title is left open, so the earlier window is the answer.
  EXPECT_EQ(user32_eax("FindWindowA", {first.eax, 0}), by_name);

  // An atom no class has is the text "#n", which names no class.
  set_last_error(0);
  // 0xBEEF is 48879 in decimal, which is the number in the logged class name. Error 1407 says that
  // the class cannot be found.
  const auto missing = user32("CreateWindowExA", {0, 0xBEEF, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(missing.eax, 0u);
  EXPECT_EQ(missing.log, "[WINDOW] CreateWindowExA: class \"#48879\" is not registered\n");
  EXPECT_EQ(last_error(), 1407u);
  EXPECT_EQ(user32_eax("FindWindowA", {0xBEEF, 0}), 0u);
}

// Each argument has a value of its own, so a swapped pair in the structure, the window words or
// the log would show.
TEST_F(User32Test, CreationSendsNcCreateAndCreateWithTheCreateStruct) {
  ensure_class("Game Window");
  const uint32_t title = guest_text("GTA: San Andreas");
  const uint32_t class_name = guest_text("game window");
  std::vector<uint32_t> create_struct;
  uint32_t struct_address = 0;
  // Runs inside WM_NCCREATE, the first message of the creation. It copies the 12 words (48 bytes)
  // that lParam points to while the message is being handled; they are compared after the call.
  WndProc::on(0x81, [&](const Msg& m) {
    struct_address = m[3];
    create_struct.resize(12);
    std::memcpy(create_struct.data(), mem::ptr(m[3]), 48);
    // The window exists while its procedure runs, and no lock is held.
    EXPECT_EQ(nested_user32("SetWindowLongA", {m[0], uint32_t(-21), 0x5EED}), 0u);
    EXPECT_EQ(nested_user32("GetWindowLongA", {m[0], uint32_t(-16)}), 0x10CF0000u);
  });
  const auto created = user32("CreateWindowExA", {0x8, class_name, title, 0x10CF0000, 12,
                                                  uint32_t(-34), 800, 600, 0, 0x77, 0x400000,
                                                  0xFACE});
  const uint32_t hwnd = created.eax;
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(created.log,
            fmt::format("[WINDOW] CreateWindowExA(class=\"game window\", title=\"GTA: San "
                        "Andreas\", style=0x10cf0000, ex=0x00000008, 12,-34 800x600) -> 0x{:08x}\n",
                        hwnd));
  ASSERT_EQ(WndProc::sent().size(), 2u);
  // WM_NCCREATE and WM_CREATE come in this order and with the same structure address.
  EXPECT_EQ(WndProc::sent()[0], (Msg{hwnd, 0x81, 0, struct_address}));
  EXPECT_EQ(WndProc::sent()[1], (Msg{hwnd, 0x01, 0, struct_address}));
  // The structure holds the arguments in reverse: the creation parameter 0xFACE comes first and
  // the extended style last. Height therefore stands before width and y before x, giving 600, 800,
  // -34, 12. Title and class name are the caller's own pointers, not copies.
  EXPECT_EQ(create_struct, (std::vector<uint32_t>{0xFACE, 0x400000, 0x77, 0, 600, 800,
                                                  uint32_t(-34), 12, 0x10CF0000, title,
                                                  class_name, 0x8}));

  // Negative indexes name the built-in words: procedure, instance, style, extended style and user
  // data, in the order of the rows.
  const uint32_t words[][2] = {{uint32_t(-4), WndProc::thunk()}, {uint32_t(-6), 0x400000},
                               {uint32_t(-16), 0x10CF0000},      {uint32_t(-20), 0x8},
                               {uint32_t(-21), 0x5EED}};
  for (const auto& [index, value] : words)
    EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd, index}), value) << int32_t(index);
  const uint32_t rect = scratch(16);
  EXPECT_EQ(user32_eax("GetWindowRect", {hwnd, rect}), 1u);
  // A RECT holds edges, not a size: 12 + 800 = 812 and -34 + 600 = 566.
  EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{12, -34, 812, 566}));
  EXPECT_EQ(windows_snapshot().at(0).title, "GTA: San Andreas");
  EXPECT_FALSE(windows_snapshot().at(0).visible);  // hidden until ShowWindow
}

// Default position and size must come out as the origin and the full screen, whichever display is
// present. Each case installs its own fake window system and destroys its window before the next.
TEST_F(User32Test, DefaultGeometryIsTheScreenInPoints) {
  ensure_class("Game Window");
  const uint32_t rect = scratch(16);
  struct Case {
    double scale;
    DisplayMode points;
    int32_t width, height;
  };
  // A Retina display reports its points; no display at all gives 1920 x 1080.
  for (const Case& c : {Case{2, {1512, 982}, 1512, 982}, Case{1, {0, 0}, 1920, 1080},
                        Case{1, {800, 0}, 1920, 1080}}) {
    SCOPED_TRACE(c.width);
    auto system = std::make_unique<platform::FakeWindowSystem>();
    // A width of 0 leaves the screen list empty, which is the case of no display. The 800 x 0 case
    // does add a screen, but one without height, and it must fall back to 1920 x 1080 as well.
    if (c.points.width != 0) {
      const platform::PointRect area{0, 0, double(c.points.width), double(c.points.height)};
      system->screen_list = {{.name = "Main", .frame = area, .visible = area, .safe = area,
                              .scale = c.scale}};
    }
    platform::set_window_system(std::move(system));
    // The scale of 2 must not enter the result: 1512 x 982 points stay 1512 x 982 and do not
    // become 3024 x 1964 pixels.
    EXPECT_EQ(screen_size(), (DisplayMode{uint32_t(c.width), uint32_t(c.height)}));
    const uint32_t hwnd = create_window("Game Window", "", kCwUseDefault, kCwUseDefault,
                                        kCwUseDefault, kCwUseDefault);
    EXPECT_EQ(user32_eax("GetWindowRect", {hwnd, rect}), 1u);
    EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{0, 0, c.width, c.height}));
    // Action 0x30 asks for the work area. The visible area was set equal to the frame, so the same
    // rectangle is expected.
    EXPECT_EQ(user32_eax("SystemParametersInfoA", {0x30, 0, rect, 0}), 1u);
    EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{0, 0, c.width, c.height}));
    user32("DestroyWindow", {hwnd});
  }
}

// Each case scripts the two creation answers and then checks the result, the log and whether the
// window still exists.
TEST_F(User32Test, ProceduresThatRejectCreationRemoveTheWindow) {
  ensure_class("Game Window");
  // A class with procedure 0 can be registered. Its windows have nobody to answer WM_NCCREATE, so
  // creation is refused even in the case that scripts the answer 1, as WndProc is never asked.
  const uint32_t no_proc = register_class("No Procedure", 0);
  ASSERT_NE(no_proc, 0u);
  struct Case {
    const char* class_name;
    uint32_t nccreate, create;
    const char* log;  // after the creation line; empty when the window stays
  };
  // WM_NCCREATE rejects with 0, WM_CREATE only with -1 (0xFFFFFFFF). The last two cases show that
  // 0 and also 5 from WM_CREATE keep the window.
  const Case cases[] = {
      {"Game Window", 0, 0, "[WINDOW] WM_NCCREATE rejected window 0x{:08x}\n"},
      {"No Procedure", 1, 0, "[WINDOW] WM_NCCREATE rejected window 0x{:08x}\n"},
      {"Game Window", 1, 0xFFFFFFFF, "[WINDOW] WM_CREATE rejected window 0x{:08x}\n"},
      {"Game Window", 1, 0, ""},
      {"Game Window", 1, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.class_name, c.nccreate, c.create));
    WndProc::reset();
    WndProc::answer(0x81, c.nccreate);
    WndProc::answer(0x01, c.create);
    const auto r = user32("CreateWindowExA", {0, guest_text(c.class_name), 0, 0, 0, 0, 1, 1, 0,
                                              0, 0, 0});
    uint32_t hwnd = 0;
    // A rejected creation returns 0, so the handle the window had for a while can only be read
    // from the creation line in the log. The 5 added below skips the characters "-> 0x".
    const size_t at = r.log.find("-> 0x");
    ASSERT_NE(at, std::string::npos) << r.log;
    std::sscanf(r.log.c_str() + at + 5, "%x", &hwnd);
    const bool kept = *c.log == 0;
    EXPECT_EQ(r.eax, kept ? hwnd : 0u);
    // A kept window has an empty expected text, which matches any log; the line has weight only
    // for the rejected cases.
    EXPECT_TRUE(r.log.ends_with(fmt::format(fmt::runtime(c.log), hwnd))) << r.log;
    // UpdateWindow serves as a probe: it answers 1 for a window that exists and 0 for one that is
    // gone.
    EXPECT_EQ(user32_eax("UpdateWindow", {hwnd}), kept ? 1u : 0u);
    if (kept) user32("DestroyWindow", {hwnd});
  }
  EXPECT_TRUE(windows_snapshot().empty());
}

// Compares two views of a window: the USER32 record, read with windows_snapshot, and the host
// window in the fake system.
TEST_F(User32Test, HostWindowsFollowTopLevelWindows) {
  ensure_class("Game Window");
  // Without a window server no host window is made and there is no surface.
  const uint32_t quiet = create_window("Game Window", "quiet");
  EXPECT_EQ(platform::metal_layer(quiet), nullptr);
  user32("DestroyWindow", {quiet});

  auto owned = std::make_unique<platform::FakeWindowSystem>();
  // Ownership moves to the platform in the next line; this plain pointer is kept to look inside
  // and is valid only while that system stays installed.
  platform::FakeWindowSystem* system = owned.get();
  platform::set_window_system(std::move(owned));
  // What the host windows show: title, content size in points (pixels without a
  // screen) and visibility.
  const auto host_windows = [system] {
    std::vector<std::tuple<std::string, double, double, bool>> out;
    for (const auto& [id, w] : system->windows)
      out.emplace_back(w.spec.title, w.content.width, w.content.height, w.visible);
    return out;
  };
  using Host = std::vector<std::tuple<std::string, double, double, bool>>;
  // The retitling goes through WM_SETTEXT (0x0C) in DefWindowProcA, which changes only the record.
  // That the host window still appears as "Renamed" shows that it takes its title from the record
  // after WM_CREATE has been answered.
  WndProc::on(0x01, [](const Msg& m) {  // the procedure retitles its window while creating
    nested_user32("DefWindowProcA", {m[0], 0x0C, 0, guest_text("Renamed")});
  });
  const uint32_t top = create_window("Game Window", "Main", 0, 0, 0, 0);
  // Removes the retitling action, which would otherwise run for the child's WM_CREATE too.
  WndProc::reset();
  const uint32_t child = create_window("Game Window", "Child", 0, 0, 100, 100, top);
  ASSERT_NE(top, 0u);
  ASSERT_NE(child, 0u);
  // Only the top-level window, as the procedure left it, raised to at least 1 x 1.
  EXPECT_EQ(host_windows(), (Host{{"Renamed", 1, 1, false}}));
  EXPECT_NE(platform::metal_layer(top), nullptr);

  // The 0 is the earlier state, hidden, and not a failure.
  EXPECT_EQ(user32_eax("ShowWindow", {top, 5}), 0u);
  EXPECT_EQ(user32_eax("SetWindowTextA", {top, guest_text("Velmora")}), 1u);
  set_client_size(top, 1280, 720);
  set_client_size(top, 0, 0);  // the record takes it, the host window ignores it
  EXPECT_EQ(host_windows(), (Host{{"Velmora", 1280, 720, true}}));
  // The record now says 0 while the host window keeps 1280 x 720, so the size is set again before
  // GetClientRect is checked.
  EXPECT_EQ(windows_snapshot().at(0).width, 0);
  set_client_size(top, 1280, 720);
  const uint32_t rect = scratch(16);
  user32("GetClientRect", {top, rect});
  EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{0, 0, 1280, 720}));

  // DefWindowProcA's WM_SETTEXT changes the record only.
  nested_user32("DefWindowProcA", {top, 0x0C, 0, 0});
  EXPECT_EQ(windows_snapshot().at(0).title, "");
  EXPECT_EQ(std::get<0>(host_windows().at(0)), "Velmora");

  WndProc::reset();
  EXPECT_EQ(user32_eax("DestroyWindow", {top}), 1u);
  // WM_DESTROY comes before WM_NCDESTROY, each sent once to the top-level window. The child's
  // procedure receives nothing here.
  EXPECT_EQ(WndProc::sent(), (std::vector<Msg>{{top, 0x02, 0, 0}, {top, 0x82, 0, 0}}));
  EXPECT_TRUE(host_windows().empty());
  // The handle is dead after the first call, so destroying or retitling it again answers 0.
  EXPECT_EQ(user32_eax("DestroyWindow", {top}), 0u);
  EXPECT_EQ(user32_eax("SetWindowTextA", {top, guest_text("x")}), 0u);
}

// ShowWindow returns whether the window was visible before the call, so the results 0, 1, 1, 1 lag
// one call behind the commands.
TEST_F(User32Test, ShowWindowSendsOnlyChanges) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "");
  WndProc::reset();
  EXPECT_EQ(user32_eax("ShowWindow", {hwnd, 5}), 0u);  // SW_SHOW
  EXPECT_EQ(user32_eax("ShowWindow", {hwnd, 5}), 1u);
  EXPECT_EQ(user32_eax("ShowWindow", {hwnd, 1}), 1u);  // any non-zero command shows
  EXPECT_EQ(user32_eax("ShowWindow", {hwnd, 0}), 1u);  // SW_HIDE
  // Handles go up by four, so hwnd + 4 is the next one, not handed out yet. Other tests here use
  // it in the same way as a window that does not exist.
  EXPECT_EQ(user32_eax("ShowWindow", {hwnd + 4, 5}), 0u);
  // Four calls on the real window changed its state only twice, so there are two WM_SHOWWINDOW
  // messages: wParam 1 for shown, then 0 for hidden.
  EXPECT_EQ(WndProc::sent(), (std::vector<Msg>{{hwnd, 0x18, 1, 0}, {hwnd, 0x18, 0, 0}}));
}

// Window words are read and written by index, and SetWindowLongA gives back the value it replaces:
// index 8 goes from 0 to 0x1234 to 0x5678.
TEST_F(User32Test, WindowWords) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "");
  // 77 is a marker. It must still be there after all the calls on the existing window, which tells
  // a word that is 0 from a failure that also returns 0.
  set_last_error(77);
  EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd, 8}), 0u);
  EXPECT_EQ(last_error(), 77u);  // a word never set is no error
  EXPECT_EQ(user32_eax("SetWindowLongA", {hwnd, 8, 0x1234}), 0u);
  EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd, 8}), 0x1234u);
  EXPECT_EQ(user32_eax("SetWindowLongA", {hwnd, 8, 0x5678}), 0x1234u);
  EXPECT_EQ(user32_eax("SetWindowLongA", {hwnd, uint32_t(-21), 9}), 0u);
  EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd, uint32_t(-21)}), 9u);
  EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd, uint32_t(-8)}), 0u);  // the parent is not a word
  EXPECT_EQ(last_error(), 77u);

  set_last_error(0);
  EXPECT_EQ(user32_eax("GetWindowLongA", {hwnd + 4, uint32_t(-21)}), 0u);
  // 1400 is the error for an invalid window handle. It is cleared again before the write, so that
  // each call has to set it by itself.
  EXPECT_EQ(last_error(), 1400u);
  set_last_error(0);
  EXPECT_EQ(user32_eax("SetWindowLongA", {hwnd + 4, uint32_t(-21), 1}), 0u);
  EXPECT_EQ(last_error(), 1400u);

  // A new procedure is what messages reach from then on.
  const uint32_t other = Callbacks::thunk(4);
  // 0x99 is an answer WndProc would not give here, so the result alone already tells which
  // procedure ran.
  Callbacks::set_result(0x99);
  EXPECT_EQ(user32_eax("SetWindowLongA", {hwnd, uint32_t(-4), other}), WndProc::thunk());
  EXPECT_EQ(user32_eax("SendMessageA", {hwnd, 0x400, 1, 2}), 0x99u);
  EXPECT_EQ(Callbacks::calls(), (std::vector<std::vector<uint32_t>>{{hwnd, 0x400, 1, 2}}));
  // The old procedure must not see the message as well. Its record also holds the creation
  // messages, so only 0x400 is looked for.
  EXPECT_TRUE(std::none_of(WndProc::sent().begin(), WndProc::sent().end(),
                          [](const Msg& m) { return m[1] == 0x400; }));
  EXPECT_EQ(user32_eax("SendMessageA", {hwnd + 4, 0x400, 1, 2}), 0u);
  // With procedure 0 the message reaches nobody and the answer is 0; the call count below stays at
  // 1.
  user32("SetWindowLongA", {hwnd, uint32_t(-4), 0});
  EXPECT_EQ(user32_eax("SendMessageA", {hwnd, 0x400, 1, 2}), 0u);  // procedure 0
  EXPECT_EQ(Callbacks::calls().size(), 1u);
}

// The steps build on each other: the rectangle left by SetWindowPos is the base for the client,
// point, placement and adjust checks further down.
TEST_F(User32Test, Geometry) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "", 10, 20, 300, 200);
  const uint32_t rect = scratch(16);
  struct Case {
    uint32_t flags;
    std::vector<int32_t> window;  // GetWindowRect after SetWindowPos(5, 6, 70, 80)
  };
  // The cases run on one window and add up. It starts at (10, 20) with 300 x 200; flag 0x1 moves
  // it but keeps the size, so the right edge is 5 + 300 = 305. Flag 0x2 then keeps (5, 6) and
  // takes the new size, so the right edge is 5 + 70 = 75.
  const Case cases[] = {
      {0x3, {10, 20, 310, 220}},  // SWP_NOSIZE | SWP_NOMOVE
      {0x1, {5, 6, 305, 206}},    // SWP_NOSIZE
      {0x2, {5, 6, 75, 86}},      // SWP_NOMOVE
      {0x0, {5, 6, 75, 86}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user32_eax("SetWindowPos", {hwnd, 0xFFFFFFFF, 5, 6, 70, 80, c.flags}), 1u);
    EXPECT_EQ(user32_eax("GetWindowRect", {hwnd, rect}), 1u);
    EXPECT_EQ(ints_at(rect, 4), c.window) << c.flags;
  }
  EXPECT_EQ(user32_eax("GetClientRect", {hwnd, rect}), 1u);
  EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{0, 0, 70, 80}));
  const uint32_t point = scratch(8);
  mem::write<int32_t>(point, -1);
  mem::write<int32_t>(point + 4, 100);
  EXPECT_EQ(user32_eax("ClientToScreen", {hwnd, point}), 1u);
  // The window has no frame, so its client origin is its own origin: -1 + 5 = 4 and 100 + 6 = 106.
  EXPECT_EQ(ints_at(point, 2), (std::vector<int32_t>{4, 106}));

  const uint32_t placement = scratch(44);
  // The fill pattern shows which of the 11 words the call writes. Words it leaves alone, the
  // length among them, read back as 0xABABABAB.
  std::memset(mem::ptr(placement), 0xAB, 44);
  user32("ShowWindow", {hwnd, 5});
  EXPECT_EQ(user32_eax("GetWindowPlacement", {hwnd, placement}), 1u);
  EXPECT_EQ(ints_at(placement, 11),
            (std::vector<int32_t>{int32_t(0xABABABAB), 0, 1, int32_t(0xABABABAB),
                                  int32_t(0xABABABAB), int32_t(0xABABABAB), int32_t(0xABABABAB),
                                  5, 6, 75, 86}));
  EXPECT_EQ(user32_eax("GetWindowPlacement", {hwnd, 0}), 0u);

  // The rectangle adjusters add no frame.
  mem::write<int32_t>(rect, 1);
  // The rectangle still holds the client area 0, 0, 70, 80 from above, with its left edge just
  // changed to 1. Both calls must leave all four edges as they are.
  EXPECT_EQ(user32_eax("AdjustWindowRect", {rect, 0x10CF0000, 0}), 1u);
  EXPECT_EQ(user32_eax("AdjustWindowRectEx", {rect, 0x10CF0000, 0, 0x8}), 1u);
  EXPECT_EQ(ints_at(rect, 4), (std::vector<int32_t>{1, 0, 70, 80}));

  // Every geometry call must answer 0 for a handle without a window.
  const uint32_t gone = hwnd + 4;
  for (auto [name, arg] : {std::pair{"GetWindowRect", rect}, {"GetClientRect", rect},
                           {"ClientToScreen", point}, {"GetWindowPlacement", placement}})
    EXPECT_EQ(user32_eax(name, {gone, arg}), 0u) << name;
  EXPECT_EQ(user32_eax("SetWindowPos", {gone, 0, 1, 2, 3, 4, 0}), 0u);
}

// Three windows share two classes and two titles, so that each filter can match more than one
// window on its own.
TEST_F(User32Test, FindWindowMatchesClassAndTitle) {
  ensure_class("Game Window");
  const uint32_t other_class = ensure_class("Other");
  const uint32_t a = create_window("Game Window", "Alpha");
  const uint32_t b = create_window("Other", "Beta");
  const uint32_t c = create_window("Game Window", "Beta");
  struct Case {
    uint32_t class_arg;
    uint32_t title_arg;
    uint32_t expected;
  };
  // An argument of 0 leaves that filter open, and so does an empty title. Among several matches
  // the window created first wins: "Beta" alone gives b, while "Beta" with the game class gives c.
  // "Other" with "Alpha" gives 0, since each matches some window but no window matches both.
  const Case cases[] = {
      {0, 0, a},
      {0, guest_text(""), a},
      {0, guest_text("Beta"), b},
      {guest_text("GAME window"), guest_text("Beta"), c},
      {guest_text("game window"), 0, a},
      {other_class, 0, b},
      {guest_text("Other"), guest_text("Alpha"), 0},
      {0, guest_text("beta"), 0},  // titles match exactly
  };
  for (const Case& k : cases)
    EXPECT_EQ(user32_eax("FindWindowA", {k.class_arg, k.title_arg}), k.expected)
        << k.class_arg << " " << k.title_arg;
}

// The default procedure answers 1 only for WM_NCCREATE and WM_SETTEXT here. Were it 0 for
// WM_NCCREATE, a procedure that passes the message on would reject its own window.
TEST_F(User32Test, DefWindowProc) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "Old");
  EXPECT_EQ(user32_eax("DefWindowProcA", {hwnd, 0x81, 0, 0}), 1u);
  EXPECT_EQ(user32_eax("DefWindowProcA", {hwnd, 0x0C, 0, guest_text("New")}), 1u);
  EXPECT_EQ(windows_snapshot().at(0).title, "New");
  for (uint32_t message : {0x01u, 0x10u, 0x100u, 0x200u})
    EXPECT_EQ(user32_eax("DefWindowProcA", {hwnd, message, 1, 1}), 0u) << message;
}

// The handles 0x10 and 0x14 name no window; posting does not need one. Of three moves in a row
// only the last remains, with both its wParam and its lParam.
TEST_F(User32Test, MouseMovesCoalesceAtTheBackOfTheQueue) {
  post_message(0x10, 0x200, 0, 1);
  post_message(0x10, 0x200, 1, 2);
  post_message(0x10, 0x200, 2, 3);
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{0x10, 0x200, 2, 3}}));

  post_message(0x10, 0x200, 0, 1);
  post_message(0x10, 0x100, 0x41, 0);
  post_message(0x10, 0x200, 0, 2);  // after a key: appended
  post_message(0x14, 0x200, 0, 3);  // another window: appended
  post_message(0x14, 0x201, 1, 3);
  post_message(0x14, 0x200, 1, 4);
  // All six stay: a move replaces only the message directly before it, and only when that is a
  // move for the same window.
  EXPECT_EQ(drain_queue(), (std::vector<Msg>{{0x10, 0x200, 0, 1},
                                             {0x10, 0x100, 0x41, 0},
                                             {0x10, 0x200, 0, 2},
                                             {0x14, 0x200, 0, 3},
                                             {0x14, 0x201, 1, 3},
                                             {0x14, 0x200, 1, 4}}));
}

TEST_F(User32Test, PeekMessageFiltersAndRemoval) {
  const uint32_t msg = scratch(28);
  const auto peek = [&](uint32_t filter, uint32_t min, uint32_t max, uint32_t remove) {
    // Filling the MSG before each call shows whether the call wrote to it and keeps an earlier
    // message from passing as a new one.
    std::memset(mem::ptr(msg), 0xCD, 28);
    return user32_eax("PeekMessageA", {msg, filter, min, max, remove});
  };
  const auto taken = [&] {
    return Msg{mem::read_u32(msg), mem::read_u32(msg + 4), mem::read_u32(msg + 8),
               mem::read_u32(msg + 12)};
  };

  // Empty: FALSE, the MSG untouched, one idle peek counted.
  const uint64_t idle = input::idle_peeks();
  EXPECT_EQ(peek(0, 0, 0, 1), 0u);
  EXPECT_EQ(mem::read_u32(msg), 0xCDCDCDCDu);
  EXPECT_EQ(input::idle_peeks(), idle + 1);

  post_message(0x10, 0x200, 0, 0x00050005);
  post_message(0x10, 0x100, 0x41, 0x001E0001);
  EXPECT_EQ(peek(0, 0, 0, 0), 1u);  // without PM_REMOVE the message stays
  EXPECT_EQ(taken(), (Msg{0x10, 0x200, 0, 0x00050005}));
  EXPECT_EQ(ints_at(msg + 20, 2), (std::vector<int32_t>{0, 0}));  // pt
  EXPECT_EQ(peek(0, 0, 0, 0), 1u);
  EXPECT_EQ(taken(), (Msg{0x10, 0x200, 0, 0x00050005}));

  // The range includes both ends. The key message is taken from behind the mouse move, which stays
  // in the queue and is taken later with the range 0x200 to 0x200.
  EXPECT_EQ(peek(0, 0x100, 0x108, 1), 1u);  // skips the mouse move
  EXPECT_EQ(taken(), (Msg{0x10, 0x100, 0x41, 0x001E0001}));
  EXPECT_EQ(peek(0, 0x100, 0x108, 1), 0u);
  // A peek whose filter matches nothing counts as idle even though a message is waiting. The
  // successful peeks in between added nothing.
  EXPECT_EQ(input::idle_peeks(), idle + 2);
  EXPECT_EQ(peek(0x14, 0, 0, 1), 0u);  // another window
  EXPECT_EQ(peek(0, 0x200, 0x200, 1), 1u);
  EXPECT_EQ(peek(0, 0, 0, 1), 0u);

  // Unsigned range: a maximum below the minimum matches nothing.
  post_message(0x10, 0x10, 0, 0);
  // Message 0x10 lies between the two bounds but must not match. It is still queued afterwards,
  // and the next line takes it with the full range.
  EXPECT_EQ(peek(0, 0x20, 0x08, 1), 0u);
  EXPECT_EQ(peek(0, 0, 0xFFFFFFFF, 1), 1u);

  // WM_QUIT goes to hwnd 0 and is not taken by a filter on the game window.
  const auto quit = user32("PostQuitMessage", {uint32_t(-3)});
  EXPECT_EQ(quit.log, "[USER32] PostQuitMessage(-3)\n");
  // The filter compares the message's own hwnd, which is 0 for WM_QUIT, so a loop that peeks for
  // one window does not see the quit.
  EXPECT_EQ(peek(0x10, 0, 0, 1), 0u);
  EXPECT_EQ(peek(0, 0, 0, 1), 1u);
  // The exit code -3 travels in wParam as its unsigned 32-bit pattern.
  EXPECT_EQ(taken(), (Msg{0, 0x12, uint32_t(-3), 0}));
}

// Each hook leaves its mark; the event pump also posts the message PeekMessageA takes.
std::string g_hook_marks;

TEST_F(User32Test, PeekMessageRunsItsHooksBeforeTheQueue) {
  drain_queue();
  // The hooks that were bound are kept and put back at the end, because they outlast the test and
  // later tests would otherwise run without them.
  const PeekHooks bound = set_peek_hooks({
      .pump_events =
          [] {
            g_hook_marks += "pump ";
            post_message(0x10, 0x100, 0x41, 0);
          },
      .tick_movies = [] { g_hook_marks += "movies "; },
  });
  g_hook_marks.clear();
  const uint32_t msg = scratch(28);
  // The queue was empty before this call, so the 1 proves that the message posted by the pump hook
  // is found by the same PeekMessageA.
  EXPECT_EQ(user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}), 1u);
  EXPECT_EQ(g_hook_marks, "pump movies ");
  EXPECT_EQ(mem::read_u32(msg + 4), 0x100u);
  set_peek_hooks({});  // unbound: skipped
  // With no pump nothing is posted, so the queue is empty and the marks do not grow.
  EXPECT_EQ(user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}), 0u);
  EXPECT_EQ(g_hook_marks, "pump movies ");
  set_peek_hooks(bound);
}

// Only the difference is checked, because the clock starts at the first post of the process, which
// may belong to an earlier test. The sleep sets the lower bound of 20 ms; the upper bound is wide,
// so a slow machine does not fail it.
TEST_F(User32Test, MessageTimesCountUpFromTheFirstPost) {
  post_message(0x10, 0x100, 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  post_message(0x10, 0x100, 2, 0);
  const uint32_t msg = scratch(28);
  user32("PeekMessageA", {msg, 0, 0, 0, 1});
  const uint32_t first = mem::read_u32(msg + 16);
  user32("PeekMessageA", {msg, 0, 0, 0, 1});
  const uint32_t second = mem::read_u32(msg + 16);
  EXPECT_GE(second - first, 20u);
  EXPECT_LT(second - first, 5000u);
}

TEST_F(User32Test, DispatchMessageCallsTheProcedure) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "");
  // Forgets the creation messages, so that the record at the end holds only what was dispatched.
  WndProc::reset();
  WndProc::answer(0x100, 0x42);
  post_message(hwnd, 0x100, 0x41, 0x001E0001);
  post_message(hwnd + 4, 0x100, 0x42, 0);  // no such window: delivered, answers 0
  const uint32_t msg = scratch(28);
  ASSERT_EQ(user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}), 1u);
  EXPECT_EQ(user32_eax("TranslateMessage", {msg}), 0u);
  EXPECT_EQ(user32_eax("DispatchMessageA", {msg}), 0x42u);
  ASSERT_EQ(user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}), 1u);
  // The message for the missing window can be taken from the queue like any other, but dispatching
  // it calls no procedure: the record below has one entry, not two.
  EXPECT_EQ(user32_eax("DispatchMessageA", {msg}), 0u);
  EXPECT_EQ(WndProc::sent(), (std::vector<Msg>{{hwnd, 0x100, 0x41, 0x001E0001}}));
  EXPECT_TRUE(drain_queue().empty());  // no character messages were made
}

// Three threads post 2,000 numbered messages each while this thread takes them. The hwnd field
// carries the thread (0x100 + t) and wParam the number.
TEST_F(User32Test, PostersOnOtherThreadsKeepTheirOrder) {
  constexpr uint32_t kPerThread = 2000;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 3; ++t)
    threads.emplace_back([t] {
      for (uint32_t i = 0; i < kPerThread; ++i) post_message(0x100 + t, 0x400, i, 0);
    });
  std::vector<Msg> taken;
  const uint32_t msg = scratch(28);
  // Runs until all 6,000 messages have arrived, with the posters still at work, so an empty queue
  // only means trying again. A lost message would keep the loop running.
  while (taken.size() < 3 * kPerThread) {
    if (user32_eax("PeekMessageA", {msg, 0, 0, 0, 1}) != 0)
      taken.push_back({mem::read_u32(msg), mem::read_u32(msg + 4), mem::read_u32(msg + 8), 0});
  }
  for (auto& t : threads) t.join();
  uint32_t next[3] = {};
  // Each thread has its own counter, so the threads may interleave freely but each one's numbers
  // must come as 0, 1, 2 and so on.
  for (const Msg& m : taken) EXPECT_EQ(m[2], next[m[0] - 0x100]++);
  EXPECT_EQ(next[0] + next[1] + next[2], 3 * kPerThread);
}

TEST_F(User32Test, CursorFocusAndCapture) {
  ensure_class("Game Window");
  const uint32_t hwnd = create_window("Game Window", "");
  // The display count starts at 0 and the cursor is hidden while it is negative. Any non-zero
  // argument adds one, so 7 counts like 1. The calls go to -1, 0, 1 and back to 0, which leaves
  // the count as it was found for later tests.
  EXPECT_EQ(int32_t(user32_eax("ShowCursor", {0})), -1);
  EXPECT_TRUE(platform::cursor_hidden());
  EXPECT_EQ(int32_t(user32_eax("ShowCursor", {1})), 0);
  EXPECT_FALSE(platform::cursor_hidden());
  EXPECT_EQ(int32_t(user32_eax("ShowCursor", {7})), 1);
  EXPECT_FALSE(platform::cursor_hidden());
  EXPECT_EQ(int32_t(user32_eax("ShowCursor", {0})), 0);

  const uint32_t arrow = user32_eax("LoadCursorA", {0, 32512});
  const uint32_t before = user32_eax("SetCursor", {arrow});
  // SetCursor returns the cursor it replaces, so this call both restores the earlier one and
  // proves that the arrow was set.
  EXPECT_EQ(user32_eax("SetCursor", {before}), arrow);

  EXPECT_EQ(user32_eax("SetCapture", {hwnd}), 0u);
  // Capture is stored without a check that the window exists, and each call gives the earlier
  // holder. After the release the holder is 0 again.
  EXPECT_EQ(user32_eax("SetCapture", {hwnd + 4}), hwnd);
  EXPECT_EQ(user32_eax("ReleaseCapture", {}), 1u);
  EXPECT_EQ(user32_eax("SetCapture", {hwnd}), 0u);
  EXPECT_EQ(user32_eax("SetFocus", {hwnd}), 0u);
  EXPECT_EQ(user32_eax("SetFocus", {0}), hwnd);
  EXPECT_EQ(user32_eax("SetForegroundWindow", {hwnd}), 1u);
  EXPECT_EQ(user32_eax("ClipCursor", {0}), 1u);
}

// These functions return a fixed or directly computed value, so one table covers the result and
// the exact log of each; an empty log means the call must print nothing.
TEST_F(User32Test, FixedAnswers) {
  struct Case {
    const char* name;
    std::vector<uint32_t> args;
    uint32_t expected;
    std::string log;
  };
  // An icon handle is 0x00B10000 plus the 16-bit identifier, and a cursor handle is 0x00B20000
  // plus it: 101 gives 0x00B10065 and 32512 gives 0x00B27F00. A name given by address has no such
  // number and ends in FFFF; 0x10000 is the first value past the identifiers.
  const Case cases[] = {
      {"GetKeyboardLayout", {0}, 0x04090409, ""},
      {"MapVirtualKeyA", {0x41, 0}, 0x1E, ""},
      {"MapVirtualKeyA", {0x36, 3}, 0xA1, ""},
      {"MapVirtualKeyA", {0x41, 4}, 0, ""},
      {"LoadIconA", {0x400000, 101}, 0x00B10065, ""},
      {"LoadIconA", {0, 0xFFFE}, 0x00B1FFFE, ""},
      {"LoadIconA", {0, 0xFFFF}, 0x00B1FFFF, ""},
      {"LoadIconA", {0, guest_text("MAINICON")}, 0x00B1FFFF, ""},
      {"LoadCursorA", {0, 32512}, 0x00B27F00, ""},
      {"LoadCursorA", {0, 0x10000}, 0x00B2FFFF, ""},
      {"IsIconic", {1}, 0, ""},
      {"GetMenu", {1}, 0, ""},
      {"EndDialog", {1, 2}, 1, ""},
      {"GetDlgItem", {1, 2}, 0, ""},
      {"UpdateWindow", {0x12345678}, 0, ""},
      {"SetTimer", {0x00C00010, 7, 100, 0}, 7,
       "[USER32] SetTimer(0x00c00010, 7, 100 ms, 0x00000000) not delivered yet\n"},
      {"MessageBoxA", {0, guest_text("Out of memory"), guest_text("GTA"), 0x10}, 1,
       "[MESSAGEBOX] GTA: Out of memory\n"},
      {"MessageBoxA", {0, 0, 0, 0}, 1, "[MESSAGEBOX] : \n"},
      {"DialogBoxParamA", {0x400000, 0x65, 0, 0x401000, 0}, 0xFFFFFFFF,
       "[USER32] DialogBoxParamA(template=0x00000065) not supported\n"},
      {"SystemParametersInfoA", {0x11, 0, 0, 0}, 1, ""},
      {"SystemParametersInfoA", {0x2001, 0, 0, 0}, 1, ""},
      {"SystemParametersInfoA", {0x10, 0, 0, 0}, 1, ""},
      {"SystemParametersInfoA", {0x30, 0, 0, 0}, 1, ""},
      {"SystemParametersInfoA", {0x2000, 0, 0, 0}, 1, ""},
      {"SystemParametersInfoA", {0x1234, 5, 0x99, 0}, 1,
       "[USER32] SystemParametersInfoA(0x1234, 5, 0x00000099) ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto thunk = thunk_for("USER32.dll", c.name, 0);
    testing::ImportResult r;
    // An initializer list cannot be made from a vector at run time, so each argument count has its
    // own call. A row with a count other than 1, 2, 4 or 5 needs a new case, or its thunk is never
    // called.
    switch (c.args.size()) {
      case 1: r = testing::call_thunk(thunk, {c.args[0]}); break;
      case 2: r = testing::call_thunk(thunk, {c.args[0], c.args[1]}); break;
      case 4: r = testing::call_thunk(thunk, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
      case 5:
        r = testing::call_thunk(thunk, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]});
        break;
    }
    EXPECT_EQ(r.eax, c.expected);
    EXPECT_EQ(r.log, c.log);
  }

  // Timer identifiers of 0 are handed out from 1 upward, one each.
  const uint32_t first = user32_eax("SetTimer", {0, 0, 10, 0});
  EXPECT_EQ(user32_eax("SetTimer", {0, 0, 10, 0}), first + 1);

  const uint32_t word = scratch(4);
  // The table passes address 0 for these two actions; here they get a real one. The word is filled
  // with ones first, so that the 0 written for action 0x10 is seen as a write.
  for (const auto& [action, value] : {std::pair{0x10u, 0u}, {0x2000u, 200000u}}) {
    mem::write_u32(word, 0xFFFFFFFF);
    user32("SystemParametersInfoA", {action, 0, word, 0});
    EXPECT_EQ(mem::read_u32(word), value) << action;
  }
}

TEST_F(User32Test, GetKeyStateReadsTheLowByte) {
  // The lowest bit flips with each press and may already be set by earlier tests, so the expected
  // values are worked out from its state at the start.
  const int32_t toggle = input::key_state(0x41) & 1;
  input::set_vk(0x41, true);
  // The argument 0x141 must be read as key 0x41. The result is a signed 16-bit value widened to 32
  // bits: a held key gives 0xFFFFFF80 plus the toggle bit, so 0xFFFFFF81 if the bit was 0 before.
  EXPECT_EQ(user32_eax("GetKeyState", {0x141}), 0xFFFFFF80u | uint32_t(toggle ^ 1));
  input::set_vk(0x41, false);
  // The release clears the down bits but leaves the toggle bit as the press set it.
  EXPECT_EQ(user32_eax("GetKeyState", {0x41}), uint32_t(toggle ^ 1));
}

TEST_F(User32Test, WsprintfArgumentsFollowTheFormatAndOutputStopsAt1024) {
  // Larger than the 2,000 characters of the long case, so that an uncut result would still fit and
  // be caught by the checks.
  const uint32_t buffer = scratch(2100);
  const auto r = call_import("USER32.dll", "wsprintfA",
                             {buffer, guest_text("%s=%d, %05x"), guest_text("speed"),
                              uint32_t(-12), 0xBEEF},
                             kCdecl);
  // The count leaves out the closing 0: "speed=" is 6 characters, "-12" is 3, ", " is 2 and
  // "0beef", padded to five digits, is 5.
  EXPECT_EQ(r.eax, 16u);
  EXPECT_EQ(mem::read_cstr(buffer, 100), "speed=-12, 0beef");

  // The pattern marks the bytes that were never written; the one at offset 1024 is checked last.
  std::memset(mem::ptr(buffer), 0xAB, 2100);
  // 1,990 characters and the ten digits of %010d make 2,000, so the cut falls inside the string
  // and no digit is left.
  const std::string long_text(1990, 'x');
  const auto cut = call_import("USER32.dll", "wsprintfA",
                               {buffer, guest_text("%s%010d"), guest_text(long_text), 42}, kCdecl);
  // 2,000 bytes of expansion: 1,024 bytes with the 0, as Windows limits them.
  EXPECT_EQ(cut.eax, 1023u);
  // 1,023 characters and the 0 at offset 1023 fill exactly 1,024 bytes.
  EXPECT_EQ(mem::read_cstr(buffer, 2100), std::string(1023, 'x'));
  EXPECT_EQ(mem::read<uint8_t>(buffer + 1023), 0);
  EXPECT_EQ(mem::read<uint8_t>(buffer + 1024), 0xAB);
}

}  // namespace
}  // namespace vl::host::win32
