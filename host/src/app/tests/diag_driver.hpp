// The diagnostics fixture run in this process, as vl-runtime sets it up (executable mapped,
// game library loaded, Windows process and import slots, main guest thread), and the
// per-frame tick that Present will drive; plus a runner that gives each scenario a fresh
// forked process and collects what it printed.
#pragma once

#include "startup.hpp"
#include "vl/host/app/composition.hpp"
#include "vl/testkit/forked_child.hpp"
#include "vl/testkit/temp_dir.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/frame_tick.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/win32/process.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vl::host::testing {

using vl::testkit::TempDir;

inline const std::string kDiagGameDir = VL_DIAG_GAME_DIR;
inline const std::string kDiagLibrary = VL_DIAG_LIBRARY;

// The fixture's functions (tests/fixtures/diag/diag.s).
inline constexpr uint32_t kAddRight = 0x401100, kAddWrong = 0x401200, kStoreRight = 0x401300,
                          kStoreWrong = 0x401400, kFloatAdd = 0x401500, kRetElsewhere = 0x401600,
                          kUnsupported = 0x401700, kHang = 0x401800, kFileCall = 0x401900, kNotLifted = 0x401A00,
                          kSum3 = 0x401B00, kThisPlus4 = 0x401C00, kLocalBelow = 0x401D00, kArgAbove = 0x401E00,
                          kControlWord = 0x401F00, kCallWrong = 0x401F80, kCallUnsupported = 0x401FA0,
                          kFill = 0x402000;

// Sets the fixture up as vl-runtime's start-up does before the game's entry point; the
// image stays for the process's life. Exits the process with status 99 when a step fails.
inline const pe::Image& load_diag_game() {
  static pe::Image image;
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(99);
  };
  if (!reserve_guest_space()) fail("no guest space");
  const auto bytes = pe::read_file(kDiagGameDir + "/gta_sa.exe");
  if (!bytes) fail(bytes.error());
  auto parsed = pe::parse(*bytes);
  if (!parsed) fail(parsed.error());
  image = *parsed;
  if (auto mapped = map_image(image, *bytes); !mapped) fail(mapped.error());
  void* library = dlopen(kDiagLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail(dlerror());
  if (auto loaded = load_function_table(library); !loaded) fail(loaded.error());
  app::register_all();
  win32::init_process(kDiagGameDir, image.image_base);
  init_process_block(image.image_base, 0);
  resolve_imports(image);
  bind_current_thread(create_guest_thread(0x100000, 0x300000));
  return image;
}

// What Present does once per presented frame: the frame time, then the frame tick.
inline void present(uint64_t frame) {
  perf::frame_presented();
  frame_tick(frame);
}

inline X86State& main_state() { return current_thread()->state; }

using vl::testkit::ChildRun;
using vl::testkit::run_in_child;

inline bool contains_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vl::host::testing
