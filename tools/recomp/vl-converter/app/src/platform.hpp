// The converter's platform interface: where its own executable lies, and the tie of a
// compile worker to the converter that started it.
#pragma once

#include <filesystem>

#include "vl/result.hpp"

namespace vl::converter::platform {

// The running program's executable as the operating system reports it (not yet canonical).
Result<std::filesystem::path> executable_path();

// Makes the system end this process (SIGKILL) as soon as its parent process ends.
void end_with_parent();

}  // namespace vl::converter::platform
