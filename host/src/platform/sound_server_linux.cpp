// Linux: PULSE_RUNTIME_PATH, which PulseAudio's client library reads before it makes a
// folder of its own. Switching its autospawn off does not stop it making that folder.
#include "vl/host/platform/sound_server.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace vl::host::platform {
namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void keep_sound_server_files_in(const std::filesystem::path& support) {
  if (support.empty() || is_set("XDG_RUNTIME_DIR") || is_set("PULSE_RUNTIME_PATH")) return;
  const std::filesystem::path folder = support / "pulse";
  std::error_code ignored;  // a folder that cannot be made is the library's to report
  std::filesystem::create_directories(support, ignored);
  ::mkdir(folder.c_str(), 0700);
  setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
}

}  // namespace vl::host::platform
