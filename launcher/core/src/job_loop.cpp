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

ThreadExecutor::~ThreadExecutor() {
  std::unique_lock lock(running_->lock);
  running_->ended.wait(lock, [&] { return running_->count == 0; });
}

void ThreadExecutor::run(std::function<void()> task) {
  {
    std::lock_guard lock(running_->lock);
    ++running_->count;
  }
  // The thread itself is not joined: it ends right after it has counted itself out, and
  // touches nothing of the executor but the shared count.
  std::thread([running = running_, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // what the task holds goes before the executor may
    {
      std::lock_guard lock(running->lock);
      --running->count;
    }
    running->ended.notify_all();
  }).detach();
}

}  // namespace vl::launcher
