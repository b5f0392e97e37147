#include "vl/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vl/testkit/temp_dir.hpp"

namespace vl {
namespace {

// The children are small shell scripts run as the program /bin/sh: the helper itself
// never involves a shell.
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ChildOptions in_folder(const std::filesystem::path& folder) {
  ChildOptions options;
  options.working_dir = folder;
  return options;
}

ChildOptions with_environment(std::vector<std::string> environment) {
  ChildOptions options;
  options.environment = std::move(environment);
  return options;
}

TEST(RunChild, Outcomes) {
  const testkit::TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  constexpr size_t kBig = 300000;  // several times a pipe's buffer
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ChildOptions options;
    std::optional<ChildResult> want;  // absent: the run fails
    std::string error = "";           // the start of the failure's text
  } cases[] = {
      // Standard error fills first: a reader that drained standard output to its end
      // before reading standard error would wait forever.
      {"output on both pipes beyond a pipe's buffer",
       sh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; "
          "head -c 300000 /dev/zero | tr '\\0' E >&2"),
       {},
       ChildResult{0, std::string(kBig, 'o'), std::string(kBig, 'e') + std::string(kBig, 'E')}},
      {"arguments reach the child unparsed", sh("printf '%s|' \"$@\"", {"a b", "$HOME", ";", "", "*"}), {},
       ChildResult{0, "a b|$HOME|;||*|", ""}},
      {"a non-zero exit", sh("echo out; echo err >&2; exit 3"), {}, ChildResult{3, "out\n", "err\n"}},
      {"a signal", sh("echo before; kill -9 $$"), {}, ChildResult{137, "before\n", ""}},
      {"a working folder", sh("pwd -P"), in_folder(dir.path()), ChildResult{0, folder + "\n", ""}},
      {"an environment of its own", sh("printf '%s,%s' \"$VL_CHILD\" \"${HOME-unset}\""),
       with_environment({"VL_CHILD=one"}), ChildResult{0, "one,unset", ""}},
      {"a missing program", {"/nonexistent/program", "x"}, {}, std::nullopt,
       "cannot start /nonexistent/program: No such file or directory"},
      {"no search along PATH", {"sh", "-c", "exit 0"}, {}, std::nullopt, "cannot start sh: "},
      {"a missing working folder", sh("exit 0"), in_folder(dir.path() / "missing"), std::nullopt,
       "cannot start /bin/sh in " + (dir.path() / "missing").string() + ": "},
      {"no program at all", {}, {}, std::nullopt, "no program to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ran = run_child(c.argv, c.options);
    if (!c.want) {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error().substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->status, c.want->status);
    EXPECT_EQ(ran->out.size(), c.want->out.size());
    EXPECT_TRUE(ran->out == c.want->out) << ran->out.substr(0, 200);
    EXPECT_TRUE(ran->err == c.want->err) << ran->err.substr(0, 200);
  }
}

// Children started together end in any order; each end is reported once, with its status.
TEST(SpawnChild, WaitsForEachChild) {
  std::set<std::pair<pid_t, int>> started, ended;
  for (int code : {0, 5, 9}) {
    const auto pid = spawn_child(sh("exit " + std::to_string(code)));
    ASSERT_TRUE(pid.ok()) << pid.error();
    started.insert({*pid, code});
  }
  for (size_t i = 0; i < started.size(); ++i) {
    const auto child = wait_any_child();
    ASSERT_TRUE(child.ok()) << child.error();
    ended.insert({child->pid, child->status});
  }
  EXPECT_EQ(ended, started);
  EXPECT_FALSE(wait_any_child().ok()) << "no child is left";

  const auto killed = spawn_child(sh("kill -15 $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(wait_child(*killed).value(), 128 + 15);
  EXPECT_FALSE(wait_child(*killed).ok()) << "reaped already";
  EXPECT_FALSE(spawn_child({"/nonexistent/program"}).ok());
}

// Descriptors of the caller's choosing, a process group of its own, and an end that is
// seen before the child is reaped.
TEST(SpawnChild, OutputDescriptorsGroupAndUnreapedEnd) {
  auto out = make_pipe();
  auto err = make_pipe();
  ASSERT_TRUE(out.ok() && err.ok());
  ChildOptions options;
  options.stdout_fd = out->write.get();
  options.stderr_fd = err->write.get();
  options.own_process_group = true;
  const auto pid = spawn_child(sh("echo out; echo err >&2; exec sleep 30"), options);
  ASSERT_TRUE(pid.ok()) << pid.error();
  out->write.reset();
  err->write.reset();

  EXPECT_EQ(::getpgid(*pid), *pid);
  EXPECT_NE(::getpgid(*pid), ::getpgid(0));
  EXPECT_EQ(child_ended(*pid).value(), false);
  char text[16] = {};
  EXPECT_EQ(::read(out->read.get(), text, sizeof text), 4);
  EXPECT_EQ(std::string(text, 4), "out\n");
  EXPECT_EQ(::read(err->read.get(), text, sizeof text), 4);
  EXPECT_EQ(std::string(text, 4), "err\n");
  EXPECT_EQ(child_ended(*pid).value(), false);

  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  ASSERT_TRUE(wait_child_ended(*pid).ok());
  EXPECT_EQ(child_ended(*pid).value(), true);
  // Still unreaped: the id is the child's, and so is the group's.
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_EQ(::killpg(*pid, 0), 0);
  EXPECT_EQ(wait_child(*pid).value(), 128 + SIGTERM);
  EXPECT_FALSE(child_ended(*pid).ok()) << "reaped already";
}

// A conversation with a child through its standard input and output: it answers each line
// as it comes, and ends when its input does.
TEST(SpawnChild, StandardInputFromTheCaller) {
  auto in = make_pipe();
  auto out = make_pipe();
  ASSERT_TRUE(in.ok() && out.ok());
  ChildOptions options;
  options.stdin_fd = in->read.get();
  options.stdout_fd = out->write.get();
  const auto pid = spawn_child(sh("while read line; do echo \"got $line\"; done; echo end"), options);
  ASSERT_TRUE(pid.ok()) << pid.error();
  in->read.reset();
  out->write.reset();
  char text[16] = {};
  for (const char* line : {"a", "bc"}) {
    ASSERT_EQ(::write(in->write.get(), line, std::strlen(line)), ssize_t(std::strlen(line)));
    ASSERT_EQ(::write(in->write.get(), "\n", 1), 1);
    const std::string answer = std::string("got ") + line + "\n";
    ASSERT_EQ(::read(out->read.get(), text, sizeof text), ssize_t(answer.size()));
    EXPECT_EQ(std::string(text, answer.size()), answer);
  }
  in->write.reset();
  EXPECT_EQ(::read(out->read.get(), text, sizeof text), 4);
  EXPECT_EQ(std::string(text, 4), "end\n");
  EXPECT_EQ(wait_child(*pid).value(), 0);

  // run_child takes its standard input from the same option.
  auto given = make_pipe();
  ASSERT_TRUE(given.ok());
  ASSERT_EQ(::write(given->write.get(), "x\n", 2), 2);
  given->write.reset();
  ChildOptions from_pipe;
  from_pipe.stdin_fd = given->read.get();
  const auto ran = run_child(sh("read line; echo \"read $line\""), from_pipe);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->out, "read x\n");
}

}  // namespace
}  // namespace vl
