// The process record and the end of the process.
#include "vl/host/win32/process.hpp"

#include "vl/home.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace vl::host::win32 {

ProcessInfo& process() {
  static ProcessInfo record;  // built once, thread-safely
  return record;
}

// Empty when there is no home folder, which callers test for; joining onto an empty path would
// give a relative one.
std::filesystem::path user_files_folder() {
  const std::filesystem::path home = vl::home_folder();
  if (home.empty()) return {};
  return home / "Library" / "Application Support" / "Velmora";
}

// Allocates guest memory for the command line and environment, so the guest heap must be usable
// before this is called.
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
  // One byte more than the text, for the terminator.
  p.command_line = heap.alloc(uint32_t(kCommandLine.size() + 1));
  mem::write_cstr(p.command_line, kCommandLine);
  p.environment = heap.alloc(4);
  p.environment_wide = heap.alloc(8);
}

void exit_process(uint32_t code) {
  // Has to come first: _exit skips atexit handlers and static destructors. It does not flush stdio
  // either, hence the explicit flushes below.
  run_exit_work();
  std::fprintf(stderr, "[EXIT] process exited with code %u\n", code);
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(int(code));
}

}  // namespace vl::host::win32
