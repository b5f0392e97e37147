// Child processes started by path, without a shell: run one and capture what it prints, or
// start several and collect their ends.
//
// A program is named by a path used as given (no search along PATH; a relative path is
// taken from the working folder) and receives its arguments exactly as given, so no text
// of the caller is ever parsed by a shell. The child inherits the caller's signal mask and,
// unless told otherwise, standard input, environment and working folder.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vl/result.hpp"

namespace vl {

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

// A pipe whose ends both close on exec (set atomically, so that no child that another
// thread starts meanwhile inherits them); a child gets one only through ChildOptions.
Result<Pipe> make_pipe();

struct ChildOptions {
  // The child's working folder; empty: the caller's.
  std::filesystem::path working_dir;
  // The child's whole environment, "NAME=value" entries; absent: the caller's.
  std::optional<std::vector<std::string>> environment;
  // Descriptors that spawn_child makes the child's standard output and error; -1: the
  // caller's. run_child always uses its own pipes.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A descriptor that spawn_child and run_child make the child's standard input; -1: the
  // caller's.
  int stdin_fd = -1;
  // The child leads a new process group (its id is the group's), so that it and every
  // process it starts can be signalled together with killpg.
  bool own_process_group = false;
};

// What a child printed and how it ended.
struct ChildResult {
  int status = 0;   // exit code, or 128 + the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] with the arguments argv, reading its standard output and error into the
// result until both close (both at once, so a child that fills one pipe while the caller
// waits on the other never blocks), then waits for it. Fails when the program cannot be
// started ("cannot start {path}: {reason}") or when reading or waiting fails; a child that
// starts and fails is a result with its status.
Result<ChildResult> run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts argv[0] as run_child does, but with the standard output and error of the options
// (by default the caller's); gives its process id. The caller waits for it (wait_child or wait_any_child).
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A waitpid status as one number: the exit code, or 128 + the signal that ended the child.
int exit_status(int wait_status);

// Waits until the child ends; gives its exit_status.
Result<int> wait_child(pid_t pid);

// Whether the child has ended, without waiting and without reaping it: until wait_child
// reaps it, its id (and that of the group it leads) cannot pass to another process.
Result<bool> child_ended(pid_t pid);
// Waits until the child ends, leaving it unreaped as child_ended does.
Status wait_child_ended(pid_t pid);

struct EndedChild {
  pid_t pid = -1;
  int status = 0;  // exit_status
};
// Waits until any child of the process ends; fails when there is none left to wait for.
Result<EndedChild> wait_any_child();

}  // namespace vl
