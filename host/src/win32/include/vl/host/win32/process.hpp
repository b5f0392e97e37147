// The emulated Windows process: the API tables, the process record, the kernel-object
// handle table, the built-in module names and handles, the per-thread last error and
// the end of the process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vl::host::win32 {

// Registers every emulated API table with the import registry, in their fixed order,
// then connects the window layer and the key script to the message functions.
// Start-up calls it once, before init_process.
void register_all();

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

// A kernel object held by the handle table; its subclasses are the handle kinds.
class KObject {
 public:
  virtual ~KObject() = default;
};

// Handles start at 0x100 and grow by 4; they are never reused.
uint32_t handle_insert(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> handle_lookup(uint32_t handle);
bool handle_close(uint32_t handle);

// The handle's object as a T, or null when the handle is unknown or of another kind.
template <class T>
std::shared_ptr<T> handle_as(uint32_t handle) {
  return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}

// The DLLs the runtime emulates, in their fixed order.
inline constexpr std::array<std::string_view, 14> kNativeModules = {
    "kernel32.dll", "user32.dll",     "gdi32.dll", "advapi32.dll", "winmm.dll",
    "ole32.dll",    "ws2_32.dll",     "wsock32.dll", "eax.dll",    "vorbisfile.dll",
    "d3d9.dll",     "dinput8.dll",    "ddraw.dll", "dsound.dll"};

// Lower case, only the part after the last "\" or "/", ".dll" appended when missing.
std::string normalise_module_name(std::string_view name);
// The built-in module's handle (0x7C000000 + n << 20 for the n-th one asked for), or 0.
uint32_t module_handle_for(std::string_view name);
// The normalised name that has the handle, or empty.
std::string module_name_for(uint32_t handle);
bool is_native_module(std::string_view name);

// The current guest thread's last error (its record and offset 0x34 of its thread
// block); nothing, or 0, on a host thread without a guest thread.
void set_last_error(uint32_t code);
uint32_t last_error();

// Finishes audio output and frame times, prints the exit line and ends the process at
// once with the code as status.
[[noreturn]] void exit_process(uint32_t code);

// Saves the game into slot `slot` (0-based) through the game's own save routine,
// unless a mission is running. Needs a guest thread bound to the calling host thread.
void save_to_slot(uint32_t slot);

// The runtime option "--ignore-focus-loss": the window layer's focus losses are dropped.
void set_ignore_focus_loss(bool on);

}  // namespace vl::host::win32
