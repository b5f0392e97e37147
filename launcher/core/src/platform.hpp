// What the launcher core asks of the operating system beyond POSIX.
#pragma once

#include "vl/child_process.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher::platform {

// The folder of the running program; empty when the system cannot name it.
std::filesystem::path programFolder();

// The bytes an ordinary user may still write on the volume that holds the existing
// location; none when the system cannot tell.
std::optional<int64_t> availableBytes(const std::filesystem::path& location);

// The kernel's text for "hw.model" (the machine's product name) and
// "machdep.cpu.brand_string" (the processor's name); none for other names and when the
// system does not say. Not yet checked as UTF-8.
std::optional<std::string> kernelText(std::string_view name);

// The diagnostics summary's line on the operating system, with its version.
std::string operatingSystemLine();

// The machine's physical memory in bytes; 0 when the system does not say.
int64_t physicalMemory();

// A descriptor that becomes readable once the child process has ended, leaving it
// unreaped; none (-1) when the system cannot give one.
vl::Fd childEndDescriptor(pid_t child);

}  // namespace vl::launcher::platform
