/*
 * Runs programs for the tests, either to completion with their output captured or in the
 * background, and offers small process, JSON and file helpers. A background run starts with
 * start_converter, whose process id goes to wait_for, which also reaps it. Failures are recorded
 * as non-fatal test failures, so callers carry on with -1 or a shorter result.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vl::converter::testing {

namespace fs = std::filesystem;

Ran run_program(const std::vector<std::string>& arguments) {
  auto ran = run_child(arguments);
  if (ran) return std::move(*ran);
  ADD_FAILURE() << ran.error();
  return Ran{-1, "", ""};
}

Ran run_converter(const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {VL_CONVERTER};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return run_program(full);
}

pid_t start_converter(const std::vector<std::string>& arguments, const fs::path& err) {
  std::vector<std::string> full = {VL_CONVERTER};
  full.insert(full.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in full, which must stay unchanged until the spawn.
  for (std::string& argument : full) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes the path as given
  // without searching PATH.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << full[0] << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

int wait_for(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG gives 0 while the process runs. A match reaps it, so a process id can be waited for
    // only once.
    if (::waitpid(pid, &status, WNOHANG) == pid) return exit_status(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL cannot be caught, so the blocking waitpid after it returns and leaves no zombie.
  ADD_FAILURE() << "process " << pid << " still runs after " << seconds << " s";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::vector<pid_t> processes_using(const fs::path& folder) {
  std::vector<pid_t> found;
  // The trailing slash keeps "/tmp/out" from matching "/tmp/out2/x".
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  // With the error code, an unreadable /proc ends the loop instead of throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by NUL bytes; a process that has gone reads as empty
    // text and matches nothing.
    std::istringstream arguments(read_text(it->path() / "cmdline"));
    for (std::string argument; std::getline(arguments, argument, '\0');)
      if (argument.rfind(prefix, 0) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
  }
  return found;
}

std::vector<nlohmann::json> parse_events(const std::string& text) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    try {
      // A blank line does not parse either, so it fails the test too.
      events.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
    }
  }
  return events;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vl::converter::testing
