// The launcher's one way of writing a number of bytes for the player.
#pragma once

#include <cstdint>
#include <string>

namespace vl::launcher {

enum class ByteCountStyle {
  file,    // units of 1,000 bytes: sizes of files and free disk space
  memory,  // units of 1,024 bytes: physical memory
};

// The count in the smallest of "bytes", "KB", "MB", "GB" and "TB" that keeps it below
// 1,000 once rounded (TB takes any larger count): whole bytes and KB, one decimal for MB,
// two from GB on, rounded half up, trailing zeros dropped; ASCII digits and a "." whatever
// the locale. 1,500,000,000 in file style is "1.5 GB".
std::string formatByteCount(int64_t bytes, ByteCountStyle style = ByteCountStyle::file);

}  // namespace vl::launcher
