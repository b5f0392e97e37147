// Runs vl-runtime as a child process and collects its exit status and output.
#pragma once

#include "vl/testkit/temp_dir.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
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

// Runs vl-runtime with the arguments; with `hook` the sample counts as a supported build.
inline Outcome run_program(const std::vector<std::string>& args, bool hook = true) {
  TempDir dir;
  const std::string out_path = (dir.path() / "out").string(), err_path = (dir.path() / "err").string();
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
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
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
