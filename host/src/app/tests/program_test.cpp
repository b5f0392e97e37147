// vl-runtime run as a program: its exit statuses and the lines it prints.
#include "temp_dir.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vl::host {
namespace {

using testing::TempDir;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;
  std::string out;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs vl-runtime with the arguments; with `hook` the sample counts as a supported build.
Outcome run_program(const std::vector<std::string>& args, bool hook = true) {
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

const std::string kSampleGame = VL_SAMPLE_GAME_DIR;
const std::string kEmptyGame = VL_INTERP_ONLY_GAME;

std::vector<std::string> sample(std::vector<std::string> extra = {}, const std::string& native = kEmptyGame) {
  std::vector<std::string> args = {"--game", kSampleGame, "--native", native};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RuntimeProgram, UsageErrorsExit64) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--game", "g"}, {"--game", "g", "--native", "n", "--display", "abc"},
                                             {"--game", "g", "--native", "n", "--resolution", "639x480"}}) {
    const Outcome r = run_program(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.substr(0, 52), "usage: vl-runtime --game <game dir> --native <libgta");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    EXPECT_TRUE(contains(r.err, "[--frame-times FILE.csv]\n"));
    EXPECT_EQ(r.out, "");
  }
}

TEST(RuntimeProgram, KeyScriptsAreRefused) {
  const Outcome r = run_program(sample({"--keys", "10:A"}));
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.err, "vl-runtime: --keys: key scripts are not part of this runtime yet\n");
}

TEST(RuntimeProgram, StartUpFailuresExit1) {
  TempDir dir;
  const auto no_functable = "libm.so.6";
  struct Case {
    std::vector<std::string> args;
    bool hook;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--game", (dir.path() / "none").string(), "--native", kEmptyGame}, true, "vl-runtime: "},
      {sample(), false, "vl-runtime: "},
      {sample({}, (dir.path() / "missing.dylib").string()), true, "missing.dylib: cannot open shared object file"},
      {sample({}, no_functable), true, "vl-runtime: lifted dylib has no vl_functable\n"},
      {sample({"--set", "a.b"}), true, "vl-runtime: settings: --set a.b: expected key=value\n"},
      {sample({"--settings-schema", (dir.path() / "none.yaml").string()}), true, "none.yaml:0: cannot read "},
  };
  for (const Case& c : cases) {
    const Outcome r = run_program(c.args, c.hook);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.line)) << r.err;
  }
  // Without the hook the sample is an unknown file.
  EXPECT_FALSE(contains(run_program(sample(), false).err, "guest base"));
}

TEST(RuntimeProgram, ManifestDiagnosticsExit1) {
  TempDir dir;
  dir.write("bad/a.yaml", "- addr: 0x401000\n  kind: nop\n");
  dir.write("gated/manifest/a.yaml",
            "- addr: 0x401000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 90\n"
            "  setting: fix.on\n");
  Outcome r = run_program(sample({"--manifest", (dir.path() / "bad").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "vl-runtime: manifest: a.yaml:1: ")) << r.err;

  // The check knows only the keys of the schema; none is found beside this manifest.
  r = run_program(sample({"--manifest", (dir.path() / "gated/manifest").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "vl-runtime: manifest: a.yaml:1: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "fix.on")) << r.err;
}

TEST(RuntimeProgram, ManifestIsAppliedWithTheSchemaBesideIt) {
  TempDir dir;
  dir.write("game/mods/settings.yaml", "- key: fix.on\n  type: bool\n  default: false\n  title: On\n");
  dir.write("game/manifest/a.yaml",
            "- addr: 0x401000\n  kind: data_poke\n  source: stablepatch\n  group: g\n  bytes: 90\n"
            "  setting: fix.on\n");
  for (const char* spelling : {"game/manifest", "game/manifest/"}) {
    const Outcome r = run_program(sample({"--manifest", (dir.path() / spelling).string()}));
    EXPECT_TRUE(contains(r.err,
                         "vl-runtime: manifest: 0 native replacements, 0 call redirects, 0 mid hooks, 0 operand "
                         "slots, 0 data pokes, 0 lift-time entries, 1 switched off by settings\n"))
        << r.err;
  }
  const Outcome on = run_program(sample({"--manifest", (dir.path() / "game/manifest").string(), "--set", "fix.on=true"}));
  EXPECT_TRUE(contains(on.err, " 1 data pokes, 0 lift-time entries, 0 switched off by settings\n")) << on.err;
}

TEST(RuntimeProgram, ForcedInterpretationOfARange) {
  const Outcome r = run_program(sample({"--interpret-range", "401000-401040,500000-600000"}, VL_TEST_GAME));
  EXPECT_TRUE(contains(r.err,
                       "vl-runtime: interpreting 3 traces in 0x00401000-0x00401040\n"
                       "vl-runtime: interpreting 0 traces in 0x00500000-0x00600000\n"))
      << r.err;
}

}  // namespace
}  // namespace vl::host
