// The composition root: every API table registered, the window layer's and the key
// script's callbacks reaching the message functions, and the native handlers reaching the
// Direct3D 9 device's hooks.
#include "vl/host/app/composition.hpp"
#include "vl/host/d3d9.hpp"
#include "vl/host/d3d9_hooks.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/frame_tick.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/native/natives_d3d9.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/dinput8.hpp"
#include "vl/host/win32/dsound.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/user32.hpp"
#include "vl/host/win32/vorbisfile.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::scratch;
using ::testing::ExitedWithCode;

class CompositionTest : public testing::Win32Test {};
using CompositionDeathTest = CompositionTest;

struct Row {
  std::string_view name;
  uint8_t words;
};

// The KERNEL32.dll core functions and their argument words.
const Row kKernel32Rows[] = {
    {"GetVersionExA", 1}, {"GetCommandLineA", 0}, {"GetStartupInfoA", 1}, {"GetSystemInfo", 1},
    {"GlobalMemoryStatus", 1}, {"GetSystemDirectoryA", 2}, {"IsProcessorFeaturePresent", 1},
    {"SetErrorMode", 1}, {"SetConsoleCtrlHandler", 2}, {"OutputDebugStringA", 1},
    {"FatalAppExitA", 2}, {"ExitProcess", 1}, {"TerminateProcess", 2},
    {"GetModuleHandleA", 1}, {"LoadLibraryA", 1}, {"FreeLibrary", 1}, {"GetModuleFileNameA", 3},
    {"GetProcAddress", 2},
    {"HeapCreate", 3}, {"HeapDestroy", 1}, {"HeapAlloc", 3}, {"HeapFree", 3}, {"HeapReAlloc", 4},
    {"HeapSize", 3}, {"LocalAlloc", 2}, {"LocalFree", 1}, {"VirtualAlloc", 4}, {"VirtualFree", 3},
    {"VirtualProtect", 4}, {"VirtualQuery", 3}, {"IsBadReadPtr", 2}, {"IsBadWritePtr", 2},
    {"IsBadCodePtr", 1},
    {"TlsAlloc", 0}, {"TlsFree", 1}, {"TlsGetValue", 1}, {"TlsSetValue", 2},
    {"InitializeCriticalSection", 1}, {"InitializeCriticalSectionAndSpinCount", 2},
    {"DeleteCriticalSection", 1}, {"EnterCriticalSection", 1}, {"LeaveCriticalSection", 1},
    {"InterlockedIncrement", 1}, {"InterlockedDecrement", 1}, {"InterlockedExchange", 2},
    {"GetCurrentThreadId", 0}, {"GetCurrentProcessId", 0}, {"GetCurrentThread", 0},
    {"GetCurrentProcess", 0}, {"GetLastError", 0}, {"SetLastError", 1}, {"Sleep", 1},
    {"GetACP", 0}, {"GetOEMCP", 0}, {"IsValidCodePage", 1}, {"GetCPInfo", 2},
    {"MultiByteToWideChar", 6}, {"WideCharToMultiByte", 8}, {"GetStringTypeA", 5},
    {"GetStringTypeW", 4}, {"LCMapStringA", 6}, {"LCMapStringW", 6}, {"CompareStringA", 6},
    {"CompareStringW", 6}, {"GetLocaleInfoA", 4}, {"GetLocaleInfoW", 4},
    {"GetUserDefaultLCID", 0}, {"GetSystemDefaultLCID", 0}, {"IsValidLocale", 2},
    {"EnumSystemLocalesA", 2},
    {"GetEnvironmentStrings", 0}, {"GetEnvironmentStringsW", 0}, {"FreeEnvironmentStringsA", 1},
    {"FreeEnvironmentStringsW", 1}, {"SetEnvironmentVariableA", 2}, {"GetStdHandle", 1},
    {"SetStdHandle", 2}, {"SetHandleCount", 1}, {"FlushFileBuffers", 1}, {"CloseHandle", 1},
    {"GetSystemTimeAsFileTime", 1}, {"GetLocalTime", 1}, {"GetTimeZoneInformation", 1},
    {"GetTickCount", 0}, {"QueryPerformanceCounter", 1}, {"QueryPerformanceFrequency", 1},
    {"lstrlenA", 1}, {"lstrcpyA", 2}, {"lstrcatA", 2}, {"lstrcmpiA", 2},
};

// Reaching the thunk guard proves that a definition is bound to the thunk: the guard
// runs after that check and before the handler, and stops the call by throwing.
struct Stopped {};

bool has_definition(uint32_t thunk) {
  set_thunk_guard([](std::string_view, std::string_view) -> bool { throw Stopped{}; });
  X86State s{};
  s.gpr.esp.value = 0x2F0000;  // below the main thread's frames
  bool reached = false;
  try {
    call_guest(s, thunk, {}, true);
  } catch (const Stopped&) {
    reached = true;
  }
  set_thunk_guard({});
  return reached;
}

TEST_F(CompositionDeathTest, EveryTableRowIsRegistered) {
  const auto kernel32 = kernel32_apis();
  ASSERT_EQ(kernel32.size(), std::size(kKernel32Rows));
  for (size_t i = 0; i < kernel32.size(); ++i) {
    EXPECT_EQ(kernel32[i].name, kKernel32Rows[i].name);
    EXPECT_EQ(kernel32[i].arg_words, kKernel32Rows[i].words) << kKernel32Rows[i].name;
    EXPECT_EQ(kernel32[i].conv, kStdcall) << kKernel32Rows[i].name;
    EXPECT_EQ(api_key(kernel32[i].module, "", 0), "kernel32.dll!#0");
  }
  EXPECT_EQ(dsound_apis().size(), 3u);
  EXPECT_EQ(dinput8_apis().size(), 1u);
  EXPECT_EQ(vorbisfile_apis().size(), 7u);
  EXPECT_EQ(d3d9::apis().size(), 1u);

  std::set<std::string> keys;
  size_t rows = 0;
  for (auto table : {kernel32, dsound_apis(), dinput8_apis(), vorbisfile_apis(), d3d9::apis()}) {
    for (const ApiDef& def : table) {
      ++rows;
      keys.insert(api_key(def.module, def.name, def.ordinal));
      EXPECT_TRUE(has_definition(thunk_for(def.module, def.name, def.ordinal)))
          << api_key(def.module, def.name, def.ordinal);
    }
  }
  EXPECT_EQ(rows, 102u);
  EXPECT_EQ(keys.size(), rows);  // no key collides
  EXPECT_TRUE(keys.contains("eax.dll!#6"));
  EXPECT_TRUE(keys.contains("dsound.dll!#11"));
  EXPECT_TRUE(keys.contains("dsound.dll!DirectSoundCreate8"));
  // Without a definition the call never reaches the guard.
  EXPECT_EXIT(has_definition(thunk_for("KERNEL32.dll", "NotAnImport", 0)), ExitedWithCode(3),
              "KERNEL32.dll!NotAnImport not implemented");
}

// Takes every queued message through PeekMessageA: {hwnd, message, wParam, lParam}.
std::vector<std::array<uint32_t, 4>> drain_queue() {
  const uint32_t msg = scratch(28);
  std::vector<std::array<uint32_t, 4>> out;
  while (call_import("USER32.dll", "PeekMessageA", {msg, 0, 0, 0, 1}).eax != 0)
    out.push_back({mem::read_u32(msg), mem::read_u32(msg + 4), mem::read_u32(msg + 8),
                   mem::read_u32(msg + 12)});
  return out;
}

TEST_F(CompositionTest, CallbacksReachTheMessageFunctions) {
  const platform::InputCallbacks input = platform::input_callbacks();
  const input::ScriptSink sink = input::script_sink();
  const platform::PostCallback post = platform::post_callback();
  ASSERT_TRUE(input.key && input.mouse_move && input.mouse_button && input.mouse_wheel &&
              input.focus && post);
  ASSERT_TRUE(sink.key && sink.motion && sink.button && sink.wheel && sink.focus);
  EXPECT_FALSE(platform::has_window_server());

  input::reset();
  input::set_cursor(10, 10);
  drain_queue();
  post(0x10001, 0x10, 0, 0);
  input.key(0x10001, input::Key{.name = "a", .vk = 0x41, .scan = 0x1E}, true, true);
  input.mouse_button(0x10001, 1, false);
  input.focus(0x10001, false);
  app::set_ignore_focus_loss(true);
  input.focus(0x10001, false);  // dropped
  input.focus(0x10001, true);   // a gain always passes
  sink.focus(false);            // the key script has no ignore rule
  app::set_ignore_focus_loss(false);
  sink.motion(15, 7);
  sink.wheel(-120);
  const uint32_t scripted = input_window();  // the key script names no window
  EXPECT_EQ(drain_queue(), (std::vector<std::array<uint32_t, 4>>{
                               {0x10001, 0x10, 0, 0},
                               {0x10001, 0x100, 0x41, 0x401E0001},
                               {0x10001, 0x205, 0, 0x000A000A},
                               {0x10001, 0x08, 0, 0},
                               {0x10001, 0x06, 0, 0},
                               {0x10001, 0x1C, 0, 0},
                               {0x10001, 0x1C, 1, 0},
                               {0x10001, 0x06, 1, 0},
                               {0x10001, 0x07, 0, 0},
                               {scripted, 0x08, 0, 0},
                               {scripted, 0x06, 0, 0},
                               {scripted, 0x1C, 0, 0},
                               {scripted, 0x200, 0, 0x0007000F},
                               {scripted, 0x20A, 0xFF880000, 0x0007000F},
                           }));
  // The scripted motion moved the DirectInput mouse by the difference too.
  int32_t mouse[4] = {};
  input::write_mouse_state(reinterpret_cast<uint8_t*>(mouse), sizeof mouse);
  EXPECT_EQ(mouse[0], 5);
  EXPECT_EQ(mouse[1], -3);
}

TEST_F(CompositionTest, TheFrameTickPlaysTheKeyScriptsGameFrames) {
  std::string error;
  input::set_key_script(input::parse_key_script("2:a+,3:a-", error));
  ASSERT_EQ(error, "");
  drain_queue();
  frame_tick(1);
  EXPECT_EQ(drain_queue().size(), 0u);
  frame_tick(2);
  const auto down = drain_queue();
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0][1], 0x100u);  // WM_KEYDOWN
  EXPECT_EQ(down[0][2], 0x41u);
  frame_tick(3);
  const auto up = drain_queue();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0][1], 0x101u);  // WM_KEYUP
  input::set_key_script({});
}

TEST_F(CompositionTest, NativeHandlersReachTheDevicesHooks) {
  native::d3d9::set_offset_2d_x(320);
  EXPECT_EQ(d3d9::offset_2d_x(), 320);
  d3d9::set_offset_2d_x(-7);
  EXPECT_EQ(native::d3d9::offset_2d_x(), -7);
  native::d3d9::set_offset_2d_x(0);
}

}  // namespace
}  // namespace vl::host::win32
