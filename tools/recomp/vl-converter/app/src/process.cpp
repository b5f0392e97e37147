/*
 * Starts child processes, turns the way they end into one number, and resolves paths beside the
 * running executable. wait_for passes the raw wait status through exit_status, and beside_self
 * builds on self_path.
 */
#include "process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform.hpp"

extern char** environ;

namespace vl::converter {

pid_t spawn(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // posix_spawn wants non-const pointers; these point into arguments, which outlives the call.
  for (const auto& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // EINTR means a signal handler cut the wait short while the child is still to be reaped, so it
    // waits again.
    if (errno != EINTR) return fail("waiting for process {} failed: {}", pid, std::strerror(errno));
  }
  return exit_status(status);
}

Result<std::filesystem::path> self_path() {
  auto reported = platform::executable_path();
  if (!reported) return reported;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*reported, ec);
  if (ec) return fail("cannot resolve {}: {}", reported->string(), ec.message());
  return canonical;
}

Result<std::filesystem::path> beside_self(const std::filesystem::path& relative) {
  auto self = self_path();
  if (!self) return self;
  return self->parent_path() / relative;
}

}  // namespace vl::converter
