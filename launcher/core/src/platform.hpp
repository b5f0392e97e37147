// What the launcher core asks of the operating system beyond POSIX.
#pragma once

#include <filesystem>

namespace vl::launcher::platform {

// The folder of the running program; empty when the system cannot name it.
std::filesystem::path programFolder();

}  // namespace vl::launcher::platform
