// What the launcher core asks of the operating system beyond POSIX.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vl::launcher::platform {

// The folder of the running program; empty when the system cannot name it.
std::filesystem::path programFolder();

// The bytes an ordinary user may still write on the volume that holds the existing
// location; none when the system cannot tell.
std::optional<int64_t> availableBytes(const std::filesystem::path& location);

}  // namespace vl::launcher::platform
