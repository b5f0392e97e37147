// Process trees, the launcher's child processes and the cancellation handle, on small
// shell trees.
#include "vl/launcher/testkit/processes.hpp"
#include "vl/launcher/tools.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// sh, which starts a sleeping child and a second sh with two sleeping children, and then
// becomes a sleep itself (keeping its children); all their ids go to the file, the top
// one first.
std::shared_ptr<ChildProcess> startTree(const fs::path& ids) {
  const std::string script =
      "echo $$ >> \"$1\"; sleep 60 & echo $! >> \"$1\"; "
      "sh -c 'sleep 60 & echo $! >> \"$1\"; sleep 60 & echo $! >> \"$1\"; echo $$ >> \"$1\"; wait' sh \"$1\" & "
      "exec sleep 60";
  return ChildProcess::start({"/bin/sh", "-c", script, "sh", ids.native()}, {});
}

TEST(ProcessTree, ChildProcessesAndTerminateTree) {
  const vl::testkit::TempDir dir;
  const fs::path idsFile = dir.path() / "ids";
  const std::shared_ptr<ChildProcess> top = startTree(idsFile);
  std::vector<pid_t> ids = testkit::waitForIds(idsFile, 5);
  ASSERT_EQ(ids.size(), 5u);
  ASSERT_EQ(ids[0], top->id());

  std::vector<pid_t> children = childProcesses(top->id());
  std::sort(children.begin(), children.end());
  std::vector<pid_t> expected = {ids[1], ids[4]};  // the first sleep and the second sh
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(children, expected);
  EXPECT_EQ(childProcesses(ids[1]), std::vector<pid_t>{}) << "a sleep has no children";

  terminateTree(top->id());
  EXPECT_EQ(top->wait(), 128 + SIGTERM);
  EXPECT_TRUE(testkit::allEnd(ids, ::getpgrp()));

  // Ids that name groups rather than processes are never signalled: the test lives on.
  terminateTree(0);
  terminateTree(-1);
}

TEST(ChildProcess, RunningEndedAndReaped) {
  const std::shared_ptr<ChildProcess> child = ChildProcess::start({"/bin/sh", "-c", "exec sleep 60"}, {});
  EXPECT_TRUE(child->isRunning());
  const auto ended = ChildProcess::start({"/bin/sh", "-c", "exit 4"}, {});
  for (int tries = 0; tries < 500 && ended->isRunning(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ended->isRunning());
  ended->terminateTreeIfRunning();  // an ended child is not signalled: its status stays its own
  EXPECT_EQ(ended->wait(), 4);
  EXPECT_THROW(ended->wait(), std::runtime_error);

  child->terminateTreeIfRunning();
  EXPECT_EQ(child->wait(), 128 + SIGTERM);
  EXPECT_FALSE(child->isRunning());
  EXPECT_THROW(ChildProcess::start({"/no/such/program"}, {}), std::runtime_error);
}

TEST(ChildProcess, KillGroupReachesEveryMember) {
  const vl::testkit::TempDir dir;
  const fs::path idsFile = dir.path() / "ids";
  vl::ChildOptions options;
  options.own_process_group = true;
  // The members ignore SIGTERM; only the group's SIGKILL ends them.
  const auto leader = ChildProcess::start(
      {"/bin/sh", "-c", "trap '' TERM; echo $$ >> \"$1\"; sleep 60 & echo $! >> \"$1\"; wait", "sh", idsFile.native()},
      options);
  const std::vector<pid_t> ids = testkit::waitForIds(idsFile, 2);
  ASSERT_EQ(ids.size(), 2u);
  leader->terminateTreeIfRunning();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(testkit::alive(ids[0], leader->id()) && testkit::alive(ids[1], leader->id())) << "SIGTERM is ignored";
  leader->signalGroup(SIGKILL);
  EXPECT_EQ(leader->wait(), 128 + SIGKILL);
  EXPECT_TRUE(testkit::allEnd(ids, leader->id()));
}

TEST(ConversionHandle, CancelBeforeAndAfterAttach) {
  {
    // A cancel that comes first stops the process as soon as it is attached.
    ConversionHandle handle;
    EXPECT_FALSE(handle.isCancelled());
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    const auto converter = ChildProcess::start({"/bin/sh", "-c", "exec sleep 60"}, {});
    handle.attach(converter);
    EXPECT_EQ(converter->wait(), 128 + SIGTERM);
  }
  {
    ConversionHandle handle;
    const auto converter = ChildProcess::start({"/bin/sh", "-c", "exec sleep 60"}, {});
    handle.attach(converter);
    EXPECT_TRUE(converter->isRunning()) << "attaching alone stops nothing";
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(converter->wait(), 128 + SIGTERM);
    handle.cancel();  // a second cancel, after the end, signals nothing
  }
}

}  // namespace
}  // namespace vl::launcher
