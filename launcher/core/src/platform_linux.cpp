// Linux: the kernel names the running executable in /proc/self/exe; statvfs counts the
// blocks left to unprivileged users.
#include "platform.hpp"

#include <sys/statvfs.h>

#include <limits>
#include <system_error>

namespace vl::launcher::platform {

std::filesystem::path programFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : program.parent_path();
}

std::optional<int64_t> availableBytes(const std::filesystem::path& location) {
  struct statvfs volume {};
  if (statvfs(location.c_str(), &volume) != 0) return std::nullopt;
  constexpr uint64_t kMost = std::numeric_limits<int64_t>::max();
  const uint64_t blockSize = volume.f_frsize;
  if (blockSize != 0 && volume.f_bavail > kMost / blockSize) return int64_t(kMost);
  return int64_t(volume.f_bavail * blockSize);
}

}  // namespace vl::launcher::platform
