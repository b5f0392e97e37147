#include "vl/launcher/job_loop.hpp"

#include <thread>

namespace vl::launcher {

void JobLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

std::function<void()> JobLoop::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(lock_);
  if (!posted_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return {};
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobLoop::runFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (const std::function<void()> job = next(deadline)) job();
}

bool JobLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const std::function<void()> job = next(deadline);
    if (!job) return false;
    job();
  }
  return true;
}

void ThreadExecutor::run(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace vl::launcher
