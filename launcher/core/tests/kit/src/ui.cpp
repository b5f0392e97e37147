#include "vl/launcher/testkit/ui.hpp"

namespace vl::launcher::testkit {

bool ManualExecutor::runOldest() {
  if (tasks.empty()) return false;
  std::function<void()> task = std::move(tasks.front());
  tasks.pop_front();
  task();
  return true;
}

bool ManualExecutor::runNewest() {
  if (tasks.empty()) return false;
  std::function<void()> task = std::move(tasks.back());
  tasks.pop_back();
  task();
  return true;
}

}  // namespace vl::launcher::testkit
