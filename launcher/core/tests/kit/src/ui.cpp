#include "vl/launcher/testkit/ui.hpp"

namespace vl::launcher::testkit {

void UiLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

bool UiLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      if (!posted_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return false;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  return true;
}

}  // namespace vl::launcher::testkit
