// Process set-up: the API tables, the callbacks of the window layer and the key
// script, the process record, saving to a slot and the end of the process.
#include "vl/host/win32/process.hpp"

#include "vl/host/audio.hpp"
#include "vl/host/d3d9.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/input.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/win32/ddraw.hpp"
#include "vl/host/win32/files.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/media_apis.hpp"
#include "vl/host/win32/ole32.hpp"
#include "vl/host/win32/registry.hpp"
#include "vl/host/win32/seh.hpp"
#include "vl/host/win32/sync.hpp"
#include "vl/host/win32/user32.hpp"
#include "vl/host/win32/winmm.hpp"
#include "vl/home.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vl::host::win32 {
namespace {

std::atomic<bool> g_ignore_focus_loss{false};

// Where the game keeps a mission-running flag, and its save routine with the object
// it runs on.
constexpr uint32_t kMissionIndex = 0xA476AC;
constexpr uint32_t kMissionFlags = 0xA49960;
constexpr uint32_t kSaveObject = 0xC17034;
constexpr uint32_t kSaveRoutine = 0x619060;

}  // namespace

void register_all() {
  // In this order; the first call of kernel32_apis creates the standard handles.
  register_apis(kernel32_apis());
  register_apis(user32_apis());
  register_apis(advapi32_apis());
  register_apis(winmm_apis());
  register_apis(sync_apis());
  register_apis(seh_apis());
  register_apis(file_apis());
  register_apis(ddraw_apis());
  register_apis(ole32_apis());
  register_apis(dsound_apis());
  register_apis(dinput8_apis());
  register_apis(vorbisfile_apis());
  register_apis(d3d9::apis());

  platform::set_post_callback(post_message);
  platform::set_input_callbacks({
      .key = key_event,
      .mouse_move = mouse_move,
      .mouse_button = mouse_button,
      .mouse_wheel = mouse_wheel,
      .focus =
          [](uint32_t hwnd, bool focused) {
            if (!focused && g_ignore_focus_loss.load()) return;
            focus_event(hwnd, focused);
          },
  });
  input::set_script_sink({
      .key = [](const input::Key& key, bool down) { key_event(0, key, down, false); },
      .motion =
          [](int32_t x, int32_t y) {
            const input::Cursor at = input::cursor();
            input::add_mouse_motion(double(x) - at.x, double(y) - at.y);
            mouse_move(0, x, y);
          },
      .button = [](uint32_t button, bool down) { mouse_button(0, button, down); },
      .wheel = [](int32_t delta) { mouse_wheel(0, delta); },
      .focus = [](bool focused) { focus_event(0, focused); },
      .save = save_to_slot,
  });
}

void set_ignore_focus_loss(bool on) { g_ignore_focus_loss.store(on); }

ProcessInfo& process() {
  static ProcessInfo record;  // built once, thread-safely
  return record;
}

std::filesystem::path user_files_folder() {
  const std::filesystem::path home = vl::home_folder();
  if (home.empty()) return {};
  return home / "Library" / "Application Support" / "Velmora";
}

void init_process(const std::filesystem::path& game_dir, uint32_t image_base) {
  ProcessInfo& p = process();
  p.game_dir = game_dir;
  p.image_base = image_base;

  p.user_dir = user_files_folder();
  if (p.user_dir.empty()) {
    std::fprintf(stderr,
                 "[PROCESS] no home folder (HOME unset, no password entry): no user files\n");
  } else {
    std::error_code ignored;  // a folder that cannot be made shows up when it is used
    std::filesystem::create_directories(p.user_dir / "Documents", ignored);
  }

  GuestAllocator& heap = allocator();
  p.command_line = heap.alloc(uint32_t(kCommandLine.size() + 1));
  mem::write_cstr(p.command_line, kCommandLine);
  p.environment = heap.alloc(4);
  p.environment_wide = heap.alloc(8);
}

void save_to_slot(uint32_t slot) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) return;
  const uint32_t mission = mem::read_u32(kMissionIndex);
  if (mission != 0 && mem::read_u32(kMissionFlags + mission) != 0) {
    std::fprintf(stderr, "[SAVE] slot %u refused: a mission is running\n", slot + 1);
    return;
  }
  thread->state.gpr.ecx.value = kSaveObject;
  const uint32_t result = call_guest(thread->state, kSaveRoutine, {slot}, true);
  std::fprintf(stderr, "[SAVE] slot %u: %s\n", slot + 1, result == 0 ? "saved" : "failed");
}

void exit_process(uint32_t code) {
  audio::finish_output();
  perf::finish();
  std::fprintf(stderr, "[EXIT] process exited with code %u\n", code);
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(int(code));
}

}  // namespace vl::host::win32
