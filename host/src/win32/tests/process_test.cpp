// Process set-up: the tables registered, handles, modules, the process record, the
// last error, the installed callbacks, saving to a slot and the stand-in tables.
#include "vl/host/d3d9.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/native.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/media_apis.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/user32.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::call_thunk;
using testing::scratch;
using ::testing::ExitedWithCode;

class ProcessTest : public testing::Win32Test {};
using ProcessDeathTest = ProcessTest;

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

TEST_F(ProcessDeathTest, EveryTableRowIsRegistered) {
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

TEST(Handles, NeverReusedAndSharedWhileInUse) {
  struct Probe : KObject {
    explicit Probe(bool* dead) : dead(dead) {}
    ~Probe() override { *dead = true; }
    bool* dead;
  };
  bool dead = false;
  const uint32_t first = handle_insert(std::make_shared<Probe>(&dead));
  const uint32_t second = handle_insert(std::make_shared<HeapObject>());
  EXPECT_EQ(second, first + 4);
  std::shared_ptr<Probe> held = handle_as<Probe>(first);
  ASSERT_TRUE(held);
  EXPECT_FALSE(handle_as<HeapObject>(first));  // another kind
  EXPECT_TRUE(handle_close(first));
  EXPECT_FALSE(handle_close(first));
  EXPECT_FALSE(handle_lookup(first));
  EXPECT_FALSE(dead);  // the lookup still owns it
  held.reset();
  EXPECT_TRUE(dead);
  EXPECT_EQ(handle_insert(std::make_shared<HeapObject>()), second + 4);
  EXPECT_FALSE(handle_lookup(0));
}

TEST(Modules, NamesNormaliseToOneHandle) {
  EXPECT_EQ(normalise_module_name("C:\\Windows\\System32\\D3D9.DLL"), "d3d9.dll");
  EXPECT_EQ(normalise_module_name("dir/sub\\dsound"), "dsound.dll");
  EXPECT_EQ(normalise_module_name("gta_sa.exe"), "gta_sa.exe.dll");
  const uint32_t d3d9 = module_handle_for("D3D9");
  EXPECT_NE(d3d9, 0u);
  EXPECT_EQ(module_handle_for("C:\\Windows\\System32\\d3d9.dll"), d3d9);
  EXPECT_EQ(d3d9 & 0xFFFFF, 0u);
  EXPECT_EQ(d3d9 >> 24, 0x7Cu);
  EXPECT_EQ(module_name_for(d3d9), "d3d9.dll");
  EXPECT_NE(module_handle_for("winmm"), d3d9);
  EXPECT_EQ(module_handle_for("gta_sa.exe"), 0u);
  EXPECT_EQ(module_handle_for("mss32.dll"), 0u);
  EXPECT_EQ(module_name_for(0x12340000), "");
  for (std::string_view name : kNativeModules) EXPECT_TRUE(is_native_module(name));
  EXPECT_TRUE(is_native_module("EAX"));
  EXPECT_FALSE(is_native_module("msvcrt.dll"));
}

TEST_F(ProcessTest, LastErrorNeedsAGuestThread) {
  set_last_error(31);
  uint32_t seen = 1;
  std::thread host_only([&] {
    set_last_error(5);  // nothing to store it in
    seen = last_error();
  });
  host_only.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(last_error(), 31u);
}

TEST_F(ProcessTest, ProcessRecordAndCommandLine) {
  const ProcessInfo& p = process();
  EXPECT_EQ(p.image_base, 0x400000u);
  EXPECT_EQ(p.game_dir, testing::test_home() + "/game");
  EXPECT_EQ(p.user_dir,
            std::filesystem::path(testing::test_home()) / "Library/Application Support/Velmora");
  EXPECT_TRUE(std::filesystem::is_directory(p.user_dir / "Documents"));

  const uint32_t line = call("GetCommandLineA", {});
  const std::string text = mem::read_cstr(line, 100);
  EXPECT_EQ(text, "\"C:\\GTA San Andreas\\gta_sa.exe\"");
  EXPECT_EQ(text.size(), 31u);
  EXPECT_EQ(allocator().size_of(line), 32u);  // a block of exactly the text and its 0
}

TEST(UserFiles, HomeOrElseThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_files_folder(), "/home/someone/Library/Application Support/Velmora");

  const passwd* entry = getpwuid(getuid());
  const std::filesystem::path from_database =
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir
          ? std::filesystem::path(entry->pw_dir) / "Library/Application Support/Velmora"
          : std::filesystem::path();
  unsetenv("HOME");
  EXPECT_EQ(user_files_folder(), from_database);  // never a shared folder such as /tmp
  setenv("HOME", "", 1);
  EXPECT_EQ(user_files_folder(), from_database);
  if (saved != nullptr) setenv("HOME", restore.c_str(), 1);
}

// The game's save routine: records its object and slot, pops them (stdcall) and
// answers the set result.
uint32_t g_save_result = 0;
std::vector<std::pair<uint32_t, uint32_t>> g_saves;

Memory* fake_save_routine(X86State& s, uint32_t, Memory* m) {
  const uint32_t return_address = mem::read_u32(s.gpr.esp.value);
  g_saves.emplace_back(s.gpr.ecx.value, mem::read_u32(s.gpr.esp.value + 4));
  s.gpr.esp.value += 8;
  s.gpr.eip = return_address;
  s.gpr.eax.value = g_save_result;
  return m;
}

TEST_F(ProcessTest, SaveToSlotThroughTheKeyScriptSink) {
  register_trace(0x619060, fake_save_routine);
  const auto save = input::script_sink().save;
  ASSERT_TRUE(save);
  g_saves.clear();

  ::testing::internal::CaptureStderr();
  g_save_result = 0;
  save(2);
  g_save_result = 1;
  save(0);
  // A mission is running: refused, the game is not called.
  mem::write_u32(0xA476AC, 8);
  mem::write_u32(0xA49960 + 8, 1);
  save(4);
  mem::write_u32(0xA476AC, 0);
  mem::write_u32(0xA49968, 0);
  std::thread host_only([&] { save(1); });  // no guest thread: nothing happens
  host_only.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[SAVE] slot 3: saved\n[SAVE] slot 1: failed\n"
            "[SAVE] slot 5 refused: a mission is running\n");
  EXPECT_EQ(g_saves, (std::vector<std::pair<uint32_t, uint32_t>>{{0xC17034, 2}, {0xC17034, 0}}));
  EXPECT_EQ(state().gpr.ecx.value, 0xC17034u);  // ECX keeps the object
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

TEST_F(ProcessTest, CallbacksReachTheMessageFunctions) {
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
  set_ignore_focus_loss(true);
  input.focus(0x10001, false);  // dropped
  input.focus(0x10001, true);   // a gain always passes
  sink.focus(false);            // the key script has no ignore rule
  set_ignore_focus_loss(false);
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

TEST_F(ProcessTest, DeviceTablesFailAsWithoutTheDevice) {
  const uint32_t out = scratch(4);
  mem::write_u32(out, 0xFFFFFFFF);
  const auto d3d = call_import("d3d9.dll", "Direct3DCreate9", {32});
  EXPECT_EQ(d3d.eax, 0u);
  EXPECT_EQ(d3d.log, "[D3D9] Direct3DCreate9(32): no Direct3D 9 device in this runtime\n");

  for (const uint32_t thunk : {thunk_for("EAX.DLL", "", 6), thunk_for("dsound", "", 11),
                               thunk_for("DSOUND.dll", "DirectSoundCreate8", 0)}) {
    mem::write_u32(out, 0xFFFFFFFF);
    EXPECT_EQ(call_thunk(thunk, {0, out, 0}).eax, kDsErrNoDriver);
    EXPECT_EQ(mem::read_u32(out), 0u);
  }
  mem::write_u32(out, 0xFFFFFFFF);
  EXPECT_EQ(call_import("DINPUT8.dll", "DirectInput8Create", {0x400000, 0x800, 0, out, 0}).eax,
            kDiErrDeviceNotReg);
  EXPECT_EQ(mem::read_u32(out), 0u);
}

TEST_F(ProcessTest, VorbisfileWithoutADecoder) {
  const auto vorbis = [](std::string_view name, std::initializer_list<uint32_t> args) {
    return call_import("vorbisfile.dll", name, args, kCdecl);
  };
  const auto open = vorbis("ov_open_callbacks", {1, 2, 0, 0, 3, 4, 5, 6});
  EXPECT_EQ(int32_t(open.eax), kOvEImpl);
  EXPECT_EQ(open.log, "[VORBIS] ov_open_callbacks: no Ogg Vorbis decoder in this runtime\n");
  EXPECT_EQ(vorbis("ov_clear", {2}).eax, 0u);
  EXPECT_EQ(int32_t(vorbis("ov_read", {2, 0x10000, 4096, 0, 2, 1, 0}).eax), kOvEInval);
  EXPECT_EQ(vorbis("ov_info", {2, 0xFFFFFFFF}).eax, 0u);
  EXPECT_EQ(int32_t(vorbis("ov_time_seek", {2, 0, 0x40240000}).eax), kOvEInval);  // 10.0

  // The time queries answer on the guest x87 stack.
  const uint16_t sw = state().fpu.sw;
  vorbis("ov_time_total", {2, 0xFFFFFFFF});
  vorbis("ov_time_tell", {2});
  EXPECT_EQ(x87_pop(state()), double(kOvEInval));
  EXPECT_EQ(x87_pop(state()), double(kOvEInval));
  EXPECT_EQ(state().fpu.sw, sw);
}

TEST(NativeRegistry, FindsNothingYet) {
  EXPECT_EQ(native::find_symbol("vl_ftol"), nullptr);
  EXPECT_EQ(native::find_mid_hook("anything"), nullptr);
  EXPECT_EQ(native::find_slot("anything"), nullptr);
}

TEST_F(ProcessDeathTest, ExitProcessEndsAtOnce) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        exit_process(42);
      },
      ExitedWithCode(42), "^\\[EXIT\\] process exited with code 42\n$");
}

}  // namespace
}  // namespace vl::host::win32
