// Linux: the kernel names the running executable in /proc/self/exe.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform.hpp"

namespace vl::converter::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the converter's own executable: {}", ec.message());
  return path;
}

}  // namespace vl::converter::platform
