#include "vl/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace vl {

namespace {

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the child with the descriptors out_fd and err_fd (-1: the caller's) as its standard
// output and error, and the options' stdin_fd as its standard input.
Result<pid_t> start(const std::vector<std::string>& argv, const ChildOptions& options, int out_fd, int err_fd) {
  if (argv.empty()) return fail("no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  const std::vector<char*> args = c_strings(argv);
  const std::vector<char*> env = options.environment ? c_strings(*options.environment) : std::vector<char*>{};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(),
                                options.environment ? env.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) return pid;
  if (options.working_dir.empty()) return fail("cannot start {}: {}", argv[0], std::strerror(error));
  return fail("cannot start {} in {}: {}", argv[0], options.working_dir.string(), std::strerror(error));
}

// Reads both pipes until each reaches its end, whichever has data first.
Status read_both(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds = {pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> texts = {&out, &err};
  std::array<char, 65536> buffer;
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read the output of a child: {}", std::strerror(errno));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        texts[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;  // poll passes over negative descriptors
        --open;
      } else if (errno != EINTR) {
        return fail("cannot read the output of a child: {}", std::strerror(errno));
      }
    }
  }
  return Done{};
}

}  // namespace

// Both ends close on exec, so that no other child started meanwhile holds them open.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot make a pipe: {}", std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("waiting for process {} failed: {}", pid, std::strerror(errno));
  }
  return exit_status(status);
}

namespace {

// waitid for the child's end with the given extra flags, leaving it unreaped.
Result<bool> peek_end(pid_t pid, int flags) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) != 0) {
    if (errno != EINTR) return fail("waiting for process {} failed: {}", pid, std::strerror(errno));
  }
  return info.si_pid == pid;  // WNOHANG leaves si_pid 0 while the child runs
}

}  // namespace

Result<bool> child_ended(pid_t pid) { return peek_end(pid, WNOHANG); }

Status wait_child_ended(pid_t pid) {
  const auto ended = peek_end(pid, 0);
  if (!ended) return Error{ended.error()};
  return Done{};
}

Result<EndedChild> wait_any_child() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, 0)) < 0) {
    if (errno != EINTR) return fail("waiting for a child process failed: {}", std::strerror(errno));
  }
  return EndedChild{pid, exit_status(status)};
}

Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return start(argv, options, options.stdout_fd, options.stderr_fd);
}

Result<ChildResult> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  auto out = make_pipe();
  if (!out) return Error{out.error()};
  auto err = make_pipe();
  if (!err) return Error{err.error()};
  const auto pid = start(argv, options, out->write.get(), err->write.get());
  // From here the child holds the only write ends: reading ends when it closes them.
  out->write.reset();
  err->write.reset();
  if (!pid) return Error{pid.error()};

  ChildResult result;
  const Status read = read_both(out->read, err->read, result.out, result.err);
  // Closed before waiting, so that a child still writing after a failed read ends.
  out->read.reset();
  err->read.reset();
  const auto status = wait_child(*pid);
  if (!read) return Error{read.error()};
  if (!status) return Error{status.error()};
  result.status = *status;
  return result;
}

}  // namespace vl
