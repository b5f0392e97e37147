// Linux: the kernel names the running executable in /proc/self/exe.
#include "platform.hpp"

#include <system_error>

namespace vl::launcher::platform {

std::filesystem::path programFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : program.parent_path();
}

}  // namespace vl::launcher::platform
