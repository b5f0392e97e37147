// The folder of the sound server's client library. On Linux SDL's audio loads that
// library (PulseAudio's), which keeps its runtime files in the session's runtime folder
// (XDG_RUNTIME_DIR) or, without one, in a folder it makes under the temporary folder and
// leaves behind after every run.
#pragma once

#include <filesystem>

namespace vl::host::platform {

// When neither XDG_RUNTIME_DIR nor PULSE_RUNTIME_PATH is set, names the folder "pulse"
// under `support` (made as needed, private to the user) as the library's runtime
// folder. Called at start-up, before any thread reads the environment; nothing when
// `support` is empty.
void keep_sound_server_files_in(const std::filesystem::path& support);

}  // namespace vl::host::platform
