// Runs vl-runtime as a child process and collects its exit status and output.
#pragma once

#include "vl/testkit/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vl::host::testing {

using vl::testkit::TempDir;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;
  std::string out;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// vl-runtime started with the arguments, running beside the test until wait(); with
// `hook` the sample counts as a supported build.
class StartedProgram {
 public:
  explicit StartedProgram(const std::vector<std::string>& args, bool hook = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 22) != "VL_EXTRA_KNOWN_BUILDS=") env.emplace_back(*e);
    if (hook) env.push_back(std::string("VL_EXTRA_KNOWN_BUILDS=") + VL_KNOWN_BUILDS_FILE);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {VL_RUNTIME_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram() { wait(); }

  // Sends it a signal while it runs.
  void signal(int number) const {
    if (pid_ != 0) ::kill(pid_, number);
  }

  // Waits, for `seconds` at most, until its standard error (the runtime's log, where the
  // guest's console output goes too) holds `part`; whether it does.
  bool wait_for_log(const std::string& part, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (slurp(err_path()).find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits for its end; its exit status and output.
  Outcome wait() {
    if (pid_ != 0) {
      int wstatus = 0;
      waitpid(pid_, &wstatus, 0);
      pid_ = 0;
      result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      result_.out = slurp(out_path());
      result_.err = slurp(err_path());
    }
    return result_;
  }

 private:
  std::string out_path() const { return (dir_.path() / "out").string(); }
  std::string err_path() const { return (dir_.path() / "err").string(); }

  TempDir dir_;
  pid_t pid_ = 0;
  Outcome result_;
};

// Runs vl-runtime with the arguments to its end; with `hook` the sample counts as a
// supported build.
inline Outcome run_program(const std::vector<std::string>& args, bool hook = true) {
  return StartedProgram(args, hook).wait();
}

inline const std::string kSampleGame = VL_SAMPLE_GAME_DIR;
inline const std::string kEmptyGame = VL_INTERP_ONLY_GAME;

inline std::vector<std::string> sample(std::vector<std::string> extra = {}, const std::string& native = kEmptyGame) {
  std::vector<std::string> args = {"--game", kSampleGame, "--native", native};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace vl::host::testing
