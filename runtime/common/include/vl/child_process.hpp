// Child processes started by path, without a shell: run one and capture what it prints, or
// start several and collect their ends.
//
// A program is named by a path used as given (no search along PATH; a relative path is
// taken from the working folder) and receives its arguments exactly as given, so no text
// of the caller is ever parsed by a shell. The child inherits the caller's standard input,
// signal mask and, unless told otherwise, environment and working folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vl/result.hpp"

namespace vl {

struct ChildOptions {
  // The child's working folder; empty: the caller's.
  std::filesystem::path working_dir;
  // The child's whole environment, "NAME=value" entries; absent: the caller's.
  std::optional<std::vector<std::string>> environment;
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

// Starts argv[0] as run_child does, but with the caller's standard output and error;
// gives its process id. The caller waits for it (wait_child or wait_any_child).
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A waitpid status as one number: the exit code, or 128 + the signal that ended the child.
int exit_status(int wait_status);

// Waits until the child ends; gives its exit_status.
Result<int> wait_child(pid_t pid);

struct EndedChild {
  pid_t pid = -1;
  int status = 0;  // exit_status
};
// Waits until any child of the process ends; fails when there is none left to wait for.
Result<EndedChild> wait_any_child();

}  // namespace vl
