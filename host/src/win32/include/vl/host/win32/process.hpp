// The emulated Windows process: the process record and the end of the process. Its
// handles, modules and last error: handles.hpp; the tables are registered by the program
// (the composition root in app/).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vl::host::win32 {

struct ProcessInfo {
  std::filesystem::path game_dir;    // the "--game" folder
  std::filesystem::path user_dir;    // .../Library/Application Support/Velmora
  uint32_t image_base = 0;           // the executable's module handle
  uint32_t command_line = 0;         // guest address of the command-line text
  uint32_t environment = 0;          // guest address of the empty ANSI environment
  uint32_t environment_wide = 0;     // guest address of the empty wide environment
};

// The process record, built empty on first use; written only by init_process.
ProcessInfo& process();

// Fills the process record: folders, the guest command line and the environment blocks.
void init_process(const std::filesystem::path& game_dir, uint32_t image_base);

// Library/Application Support/Velmora under the home folder: HOME, or the password
// database's entry of the user when HOME is unset or empty. Empty when neither names one.
std::filesystem::path user_files_folder();

// The command line the guest reads: the executable's guest path in double quotes.
inline constexpr std::string_view kCommandLine = "\"C:\\GTA San Andreas\\gta_sa.exe\"";

// Runs the exit work (audio output and frame times finish), prints the exit line and ends
// the process at once with the code as status.
[[noreturn]] void exit_process(uint32_t code);

}  // namespace vl::host::win32
