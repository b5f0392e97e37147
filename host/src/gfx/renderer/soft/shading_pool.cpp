#include "shading_pool.hpp"

#include "report.hpp"
#include "vl/decimal.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace vl::gfx::soft {

ShadingPool::ShadingPool(uint32_t threads) {
  for (uint32_t t = 1; t < threads; ++t) helpers_.emplace_back([this, t] { help(t); });
}

ShadingPool::~ShadingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void ShadingPool::run(uint32_t jobs, const Task& task) {
  if (jobs == 0) return;
  if (helpers_.empty() || jobs == 1) {
    for (uint32_t job = 0; job < jobs; ++job) task(job, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    jobs_ = jobs;
    next_job_ = 0;
    ++step_;
  }
  started_.notify_all();
  take_jobs(0);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return next_job_ == jobs_ && running_ == 0; });
  task_ = nullptr;
}

void ShadingPool::take_jobs(uint32_t thread) {
  std::unique_lock lock(mutex_);
  while (next_job_ < jobs_) {
    const uint32_t job = next_job_++;
    ++running_;
    const Task& task = *task_;
    lock.unlock();
    task(job, thread);
    lock.lock();
    --running_;
  }
  if (running_ == 0) finished_.notify_all();
}

void ShadingPool::help(uint32_t thread) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      started_.wait(lock, [&] { return stopping_ || step_ != seen; });
      if (stopping_) return;
      seen = step_;
    }
    take_jobs(thread);
  }
}

uint32_t shading_threads_for(const char* variable, uint32_t allowed_processors) {
  if (variable != nullptr) {
    const std::optional<uint64_t> count = parse_decimal(variable);
    if (count && *count >= 1 && *count <= kMostShadingThreads) return uint32_t(*count);
    report("{}={} is not a thread count from 1 to {}: ignored", kShadingThreadsVariable, variable, kMostShadingThreads);
  }
  if (allowed_processors != 0) return std::min(allowed_processors, kMostShadingThreads);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::min<uint32_t>(cores, kMostShadingThreads);
}

uint32_t default_shading_threads() {
  cpu_set_t allowed;
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  return shading_threads_for(std::getenv(kShadingThreadsVariable), uint32_t(processors));
}

}  // namespace vl::gfx::soft
