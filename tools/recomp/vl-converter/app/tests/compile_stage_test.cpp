/*
 * Tests the compile stage: the command built for one worker, the order of the modules, the
 * progress line, and the running of workers side by side. For the last, a shell script takes the
 * converter's place and acts by its module's file name, so a test picks crashes, failures and
 * signals by naming modules. The fixture's run captures both output streams and the summary; the
 * tests then compare these with the log and process ids the script appended and the objects it
 * left.
 */
#include "compile_stage.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>

#include "events.hpp"
#include "run_program.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace vl::converter {
namespace {

namespace fs = std::filesystem;
using testing::parse_events;
using testing::read_text;
using testkit::TempDir;
using testing::write_text;

TEST(ConverterCompileStage, WorkerCommand) {
  TempDir dir;
  fs::create_directories(dir / "with");
  fs::create_directories(dir / "without");
  write_text(dir / "with/tso.txt", "0x00401000\n");
  CompileJob job{"rt/guest_intrinsics.bc", 4, -1, Target::macos_arm64};
  const fs::path self = "/opt/vl/bin/vl-converter";

  EXPECT_EQ(worker_command(self, dir / "with/shard_0000.bc", job),
            (std::vector<std::string>{self, "compile", "--runtime", "rt/guest_intrinsics.bc", "--opt",
                                      "-1", "--out", dir / "with/shard_0000.o", "--target",
                                      "macos-arm64", "--tso-file", dir / "with/tso.txt",
                                      dir / "with/shard_0000.bc"}));
  job.opt = 2;
  job.target = Target::host;
  // No tso.txt lies in this folder, so the option is left out altogether.
  EXPECT_EQ(worker_command(self, dir / "without/functable.bc", job),
            (std::vector<std::string>{self, "compile", "--runtime", "rt/guest_intrinsics.bc", "--opt",
                                      "2", "--out", dir / "without/functable.o", "--target", "host",
                                      dir / "without/functable.bc"}));
}

TEST(ConverterCompileStage, LargestModulesStartFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> files;  // name, size (-1: no such file)
    std::vector<const char*> order;
  };
  // A missing file ranks below an empty one, so it still gets its turn, at the very end. Equal
  // sizes keep the order given: b.bc and a.bc, 5 bytes each, are not sorted by name.
  const Case cases[] = {
      {"by size", {{"s0.bc", 10}, {"s1.bc", 300}, {"ft.bc", 1}, {"s2.bc", 20}}, {"s1.bc", "s2.bc", "s0.bc", "ft.bc"}},
      {"ties keep their order", {{"b.bc", 5}, {"a.bc", 5}, {"c.bc", 9}}, {"c.bc", "b.bc", "a.bc"}},
      {"an empty file before a missing one", {{"gone.bc", -1}, {"empty.bc", 0}, {"x.bc", 2}}, {"x.bc", "empty.bc", "gone.bc"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<fs::path> modules, expected;
    for (const auto& [name, size] : c.files) {
      if (size >= 0) write_text(dir / name, std::string(size_t(size), 'x'));
      modules.push_back(dir / name);
    }
    for (const char* name : c.order) expected.push_back(dir / name);
    EXPECT_EQ(largest_first(modules), expected) << c.name;
  }
}

TEST(ConverterCompileStage, ProgressLine) {
  // The seconds are rounded to the nearest whole number, 61.5 to 62 and 0.2 to 0. The leading
  // carriage return lets each line overwrite the one before it on a terminal.
  EXPECT_EQ(progress_line(3, 12, 61.5), "\rvl-converter: compiled 3/12 modules (62s)");
  EXPECT_EQ(progress_line(1, 1, 0.2), "\rvl-converter: compiled 1/1 modules (0s)");
}

// A stand-in for the converter's compile command: logs its module and process id, then
// behaves by the module's name ("crash": killed by SIGKILL, "fail": exit 3, "barrier":
// waits until `barrier` workers run at once, "sleep": sleeps; once a "sleep" worker runs,
// "term"/"int": ends by that signal, "parent-term"/"parent-int": sends it to the converter,
// then sleeps), otherwise writes its --out file.
class ConverterStandInWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_ / "worker.sh";
    // The empty loop leaves the last argument, the module, in $module. The first matching pattern
    // wins, so the parent-term and parent-int cases must stand before term and int, which would
    // match them too. sleeper polls the log for about 5 seconds (250 times 0.02), so a signal is
    // sent once the sleeping worker has logged itself. exec keeps the logged process id that of
    // the sleep itself.
    write_text(script_,
               "#!/bin/sh\n"
               "for module; do :; done\n"
               "echo \"$module\" >> " + (dir_ / "log").string() + "\n"
               "echo $$ >> " + (dir_ / "pids").string() + "\n"
               "sleeper() { for i in $(seq 250); do grep -q sleep " + (dir_ / "log").string() +
                   " && return; sleep 0.02; done; }\n"
               "case \"$module\" in\n"
               "  *crash*) kill -KILL $$ ;;\n"
               "  *parent-term*) sleeper; kill -TERM $PPID; exec sleep 30 ;;\n"
               "  *parent-int*) sleeper; kill -INT $PPID; exec sleep 30 ;;\n"
               "  *sleep*) exec sleep 30 ;;\n"
               "  *term*) sleeper; kill -TERM $$ ;;\n"
               "  *int*) sleeper; kill -INT $$ ;;\n"
               "  *fail*) exit 3 ;;\n"
               "  *barrier*)\n"
               "    : > \"$module.started\"\n"
               "    for i in $(seq 200); do\n"
               "      [ $(ls \"$(dirname \"$module\")\" | grep -c started) -ge " +
                   std::to_string(kBarrier) + " ] && exit 0\n"
               "      sleep 0.05\n"
               "    done\n"
               "    exit 1 ;;\n"
               "esac\n"
               ": > \"$7\"\n");
    // The stage starts the script directly by its path, so it needs the executable bit.
    chmod(script_.c_str(), 0755);
  }

  std::vector<fs::path> modules(std::initializer_list<const char*> names) {
    std::vector<fs::path> paths;
    for (const char* name : names) paths.push_back(dir_ / name);
    return paths;
  }

  // Runs the stage and keeps what it wrote on standard error and as events.
  uint32_t run(const std::vector<fs::path>& list, uint64_t jobs, const fs::path& worker) {
    // Switched off again after the stage, so that later tests do not inherit it.
    set_json_events(true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    summary_ = compile_parallel(worker, list, CompileJob{"rt.bc", jobs, 2, Target::host});
    err_ = ::testing::internal::GetCapturedStderr();
    events_ = parse_events(::testing::internal::GetCapturedStdout());
    set_json_events(false);
    return summary_.failed;
  }

  // Checks each captured event and gives the done counts in the order they were printed, so
  // callers can compare the whole sequence.
  std::vector<uint64_t> progress_done(uint64_t total) {
    std::vector<uint64_t> done;
    for (const auto& event : events_) {
      EXPECT_EQ(event["event"], "progress");
      EXPECT_EQ(event["stage"], "compile");
      EXPECT_EQ(event["total"], total);
      done.push_back(event["done"]);
    }
    return done;
  }

  std::vector<std::string> lines_of(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream text(read_text(dir_ / name));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> log_lines() { return lines_of("log"); }

  // Matches the number of modules in the barrier test. With fewer workers running at once, the
  // first ones would give up after about 10 seconds (200 times 0.05) and exit 1.
  static constexpr int kBarrier = 3;
  TempDir dir_;
  fs::path script_;
  CompileSummary summary_;
  std::string err_;
  std::vector<nlohmann::json> events_;
};

TEST_F(ConverterStandInWorker, OneJobRunsModulesInOrder) {
  // The names are out of alphabetical order to show that the stage keeps the list's order; the
  // module files themselves need not exist for the script.
  auto list = modules({"b.bc", "a.bc", "c.bc"});
  EXPECT_EQ(run(list, 1, script_), 0u);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{list[0], list[1], list[2]}));
  EXPECT_EQ(progress_done(3), (std::vector<uint64_t>{1, 2, 3}));
  for (const char* object : {"a.o", "b.o", "c.o"}) EXPECT_TRUE(fs::exists(dir_ / object)) << object;
  EXPECT_NE(err_.find("\rvl-converter: compiled 3/3 modules ("), std::string::npos);
  // The progress line has no line feed of its own, so the stage must end it.
  EXPECT_EQ(err_.back(), '\n');
}

TEST_F(ConverterStandInWorker, CrashedAndFailedWorkersCountAndTheStageGoesOn) {
  auto list = modules({"ok1.bc", "crash.bc", "fail.bc", "ok2.bc"});
  // SIGKILL counts as a plain failure of that module, unlike SIGTERM and SIGINT, which interrupt
  // the stage. Both failed modules still advance the progress to 4.
  EXPECT_EQ(run(list, 2, script_), 2u);
  EXPECT_EQ(progress_done(4), (std::vector<uint64_t>{1, 2, 3, 4}));
  // The leading line feed puts the message on a fresh line after the unfinished progress line.
  EXPECT_NE(err_.find("\nvl-converter: compiling " + list[1].string() + " failed\n"), std::string::npos);
  EXPECT_NE(err_.find("\nvl-converter: compiling " + list[2].string() + " failed\n"), std::string::npos);
  EXPECT_EQ(err_.find("compiling " + list[0].string() + " failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "ok2.o"));
}

TEST_F(ConverterStandInWorker, MoreJobsThanModulesStartsAllAtOnce) {
  auto list = modules({"barrier1.bc", "barrier2.bc", "barrier3.bc"});
  // A barrier worker exits 0 only after seeing three started files, so no failures means that all
  // three ran together.
  EXPECT_EQ(run(list, 8, script_), 0u);
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(ConverterStandInWorker, WorkerThatCannotStartCountsWithoutProgress) {
  auto list = modules({"a.bc", "b.bc"});
  EXPECT_EQ(run(list, 2, dir_ / "no-such-worker"), 2u);
  EXPECT_TRUE(events_.empty());
  EXPECT_NE(err_.find("vl-converter: cannot spawn compiler for " + list[1].string() + "\n"),
            std::string::npos);
}

TEST_F(ConverterStandInWorker, FailedWaitCountsEveryModuleNotReaped) {
  // With SIGCHLD ignored the children are never reaped, so waiting fails once they are gone.
  auto previous = std::signal(SIGCHLD, SIG_IGN);
  auto list = modules({"a.bc", "b.bc", "c.bc"});
  uint32_t failed = run(list, 1, script_);
  // Restored before the checks, so that later tests can reap their children again.
  std::signal(SIGCHLD, previous);
  EXPECT_EQ(failed, 3u);
  EXPECT_TRUE(events_.empty());
}

// SIGTERM or SIGINT, sent to the converter or ending a worker from outside, interrupts
// the stage: no further worker starts, the running ones (here a sleeping one) are ended and
// reaped, and the stage says which signal it was. Nothing is reported per module.
TEST_F(ConverterStandInWorker, SignalsInterruptTheStageAndEndEveryWorker) {
  struct Case {
    const char* interrupting;  // the second module, started beside a sleeping one
    int signal;
  } cases[] = {{"term.bc", SIGTERM}, {"int.bc", SIGINT}, {"parent-term.bc", SIGTERM}, {"parent-int.bc", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interrupting);
    // The script appends to both files. An old "sleep" line would let sleeper return before this
    // case's sleeping worker has started, and old process ids would be checked again.
    fs::remove(dir_ / "log");
    fs::remove(dir_ / "pids");
    // Two jobs are taken by the first two modules, so after.bc waits for a free place and must
    // never reach the log.
    auto list = modules({"sleep.bc", c.interrupting, "after.bc"});
    const auto started = std::chrono::steady_clock::now();
    // All three count as failed, the one never started included.
    EXPECT_EQ(run(list, 2, script_), 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // the sleeper did not run out
    EXPECT_EQ(summary_.interrupted_by, c.signal);
    const std::vector<std::string> log = log_lines();
    // Compared as sets, since the two workers may log in either order.
    EXPECT_EQ(std::set<std::string>(log.begin(), log.end()), (std::set<std::string>{list[0], list[1]}));
    // Signal 0 only asks whether the process exists. It would still succeed for an ended child not
    // yet reaped, so this checks the reaping too.
    for (const std::string& pid : lines_of("pids")) EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "worker " << pid;
    EXPECT_EQ(err_.find("failed"), std::string::npos) << err_;
    EXPECT_TRUE(events_.empty());
  }
  EXPECT_EQ(interruption_message(SIGTERM), "compiling stopped by SIGTERM; no compile worker is left running");
}

}  // namespace
}  // namespace vl::converter
