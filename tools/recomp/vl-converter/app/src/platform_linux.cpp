// Linux: the kernel names the running executable in /proc/self/exe, and sends a process
// the parent-death signal it asked for (prctl) when its parent ends.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

void end_with_parent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::raise(SIGKILL);  // it ended before the signal was asked for
}

}  // namespace vl::converter::platform
