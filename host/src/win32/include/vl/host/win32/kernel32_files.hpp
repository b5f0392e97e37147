// The file half of KERNEL32.dll: files, the standard handles' output, file pointers and
// sizes, attributes, directories, the current directory, searches, drive and volume
// queries, read-only file mappings, and the resource and date and time functions.
// Every path goes through the guest path mapping; the game folder is read-only.
#pragma once

#include "vl/host/api.hpp"

#include <span>

namespace vl::host::win32 {

// The table, registered after the exception-handling table.
std::span<const ApiDef> file_apis();

}  // namespace vl::host::win32
