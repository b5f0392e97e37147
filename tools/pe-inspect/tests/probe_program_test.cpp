// The vl-probe program itself, on the sample fixture, as the launcher and the demo run it.
#include "vl/tools/probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Runs vl-probe with the arguments; `known_builds` becomes VL_EXTRA_KNOWN_BUILDS (unset when empty).
Outcome run_probe_program(const std::vector<std::string>& args, const std::string& known_builds = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VL_EXTRA_KNOWN_BUILDS=", 22) != 0) env.emplace_back(*e);
  if (!known_builds.empty()) env.push_back("VL_EXTRA_KNOWN_BUILDS=" + known_builds);
  std::vector<char*> envp, argv{const_cast<char*>(VL_PROBE_PROGRAM)};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copy = args;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid;
  int spawned = posix_spawn(&pid, VL_PROBE_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome run;
  run.out = drain(out[0]);  // the probe's output is far below a pipe's capacity
  run.err = drain(err[0]);
  if (spawned != 0) return run;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

const std::string kSample = VL_FIXTURES_DIR "/sample.exe";

std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  auto json = nlohmann::ordered_json::parse(line);
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> kMembers{"path", "status", "build", "size", "sha256", "message"};

TEST(ProbeProgram, SampleIsUnknownWithoutTheHook) {
  Outcome run = run_probe_program({"--json", kSample});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
  EXPECT_EQ(keys_of(run.out), kMembers);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["status"], "unknown");
  EXPECT_EQ(json["build"], "unrecognized");
  EXPECT_EQ(json["size"], fs::file_size(kSample));
}

TEST(ProbeProgram, TwoPathsPrintTheUsage) {
  Outcome run = run_probe_program({"--json", kSample, kSample});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(vl::tools::kProbeUsage) + "\n");
}

#if VL_TEST_HOOKS
TEST(ProbeProgram, SampleIsSupportedWithTheBuildsRowFile) {
  Outcome run = run_probe_program({"--json", kSample}, VL_KNOWN_BUILDS_FILE);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(keys_of(run.out), kMembers);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["path"], kSample);
  EXPECT_EQ(json["status"], "supported");
  EXPECT_EQ(json["build"], "sample");
  EXPECT_EQ(json["message"], "Supported executable.");

  run = run_probe_program({kSample}, VL_KNOWN_BUILDS_FILE);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n  status  supported\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\n\n"), std::string::npos) << "no message after a supported verdict";
}

TEST(ProbeProgram, ABadRowFileEndsTheProgramAtStartUp) {
  fs::path rows = fs::temp_directory_path() / ("vl_probe_rows_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(rows) << "# rows\n123 not-a-digest sample supported\n";
  Outcome run = run_probe_program({"--json", kSample}, rows.native());
  fs::remove(rows);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vl-probe: " + rows.native() +
                         ":2: sha256 \"not-a-digest\" is not 64 lower-case hexadecimal digits\n");

  run = run_probe_program({}, (fs::temp_directory_path() / "vl-no-such-rows.txt").native());
  EXPECT_EQ(run.status, 1) << "the row file is read before the arguments";
  EXPECT_EQ(run.err, "vl-probe: VL_EXTRA_KNOWN_BUILDS: cannot open " +
                         (fs::temp_directory_path() / "vl-no-such-rows.txt").native() + "\n");
}
#endif

}  // namespace
