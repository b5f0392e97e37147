/*
 * Runs queued tasks one at a time from either end of the deque, so a test chooses the order in
 * which they finish.
 */
#include "vl/launcher/testkit/ui.hpp"

namespace vl::launcher::testkit {

bool ManualExecutor::runOldest() { return runTask(tasks.begin()); }

bool ManualExecutor::runNewest() { return tasks.empty() ? false : runTask(std::prev(tasks.end())); }

bool ManualExecutor::runTask(std::deque<std::function<void()>>::iterator task) {
  if (task == tasks.end()) return false;
  // Taken out of the deque before the call, because a running task may add to the deque and
  // invalidate the iterator.
  const std::function<void()> taken = std::move(*task);
  tasks.erase(task);
  taken();
  return true;
}

}  // namespace vl::launcher::testkit
