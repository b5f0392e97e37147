// Child processes and the converter's own location, shared by the compile and link stages.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vl/result.hpp"

namespace vl::converter {

// Starts the program named by arguments[0], a path used as given (no search along PATH),
// with the converter's environment and standard streams. Gives -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& arguments);

// The status a finished child reports: its exit code, or 128 + the signal that ended it.
int exit_status(int wait_status);

// Waits for one child and gives exit_status of it; an error when waiting fails.
Result<int> wait_for(pid_t pid);

// The converter's own executable, canonical (absolute, links and dot segments resolved).
Result<std::filesystem::path> self_path();

// The folder of self_path joined with a relative path, not normalised further.
Result<std::filesystem::path> beside_self(const std::filesystem::path& relative);

}  // namespace vl::converter
