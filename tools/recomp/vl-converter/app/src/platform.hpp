// The converter's one platform interface: where its own executable lies.
#pragma once

#include <filesystem>

#include "vl/result.hpp"

namespace vl::converter::platform {

// The running program's executable as the operating system reports it (not yet canonical).
Result<std::filesystem::path> executable_path();

}  // namespace vl::converter::platform
