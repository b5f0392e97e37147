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

// A file descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Both ends close on exec, so that no other child started meanwhile holds them open.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return fail("cannot make a pipe: {}", std::strerror(errno));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  for (int fd : fds)
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail("cannot make a pipe: {}", std::strerror(errno));
  return pipe;
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the child; with pipes, their write ends become its standard output and error.
Result<pid_t> start(const std::vector<std::string>& argv, const ChildOptions& options, const Pipe* out,
                    const Pipe* err) {
  if (argv.empty()) return fail("no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  const std::vector<char*> args = c_strings(argv);
  const std::vector<char*> env = options.environment ? c_strings(*options.environment) : std::vector<char*>{};
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), options.environment ? env.data() : environ);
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

Result<EndedChild> wait_any_child() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, 0)) < 0) {
    if (errno != EINTR) return fail("waiting for a child process failed: {}", std::strerror(errno));
  }
  return EndedChild{pid, exit_status(status)};
}

Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return start(argv, options, nullptr, nullptr);
}

Result<ChildResult> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  auto out = make_pipe();
  if (!out) return Error{out.error()};
  auto err = make_pipe();
  if (!err) return Error{err.error()};
  const auto pid = start(argv, options, &*out, &*err);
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
