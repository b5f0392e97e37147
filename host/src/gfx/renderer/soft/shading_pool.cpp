/*
 * Shares the numbered jobs of one step between the calling thread and a set of helper threads, and
 * picks how many threads to use. ShadingPool::run publishes the task, the job count and a new step
 * number, takes jobs itself as thread 0, then waits until the finished count reaches the job
 * count. Helpers wait for the step to change and draw from the same counter. The steps share one
 * set of fields, so only one run may be active at a time.
 */
#include "shading_pool.hpp"

#include "report.hpp"
#include "vl/decimal.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vl::gfx::soft {

namespace {

// How long a thread looks for work or for the end of a step before it sleeps.
constexpr auto kLooking = std::chrono::microseconds(200);

// The high 32 bits hold the step and the low 32 the next job: (5 << 32) + 3 is job 3 of step 5.
uint64_t step_of(uint64_t claim) { return claim >> 32; }

}  // namespace

// The caller counts as thread 0, so 4 threads start 3 helpers, and 0 or 1 start none.
ShadingPool::ShadingPool(uint32_t threads) {
  for (uint32_t t = 1; t < threads; ++t) helpers_.emplace_back([this, t] { help(t); });
}

ShadingPool::~ShadingPool() {
  {
    // Set under the lock so that a helper cannot miss it between testing its condition and falling
    // asleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

// Yields for a short while, then sleeps. The condition is tested again with the mutex held, and
// those who change it take the mutex afterwards, so either they see sleeping_ raised or the
// sleeper sees the change.
template <class Done>
void ShadingPool::wait(std::condition_variable& changed, const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kLooking;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock lock(mutex_);
      ++sleeping_;
      changed.wait(lock, done);
      --sleeping_;
      return;
    }
    std::this_thread::yield();
  }
}

void ShadingPool::run(uint32_t jobs, const Task& task) {
  if (jobs == 0) return;
  if (helpers_.empty() || jobs == 1) {
    for (uint32_t job = 0; job < jobs; ++job) task(job, 0);
    return;
  }
  task_.store(&task, std::memory_order_relaxed);
  jobs_.store(jobs, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  const uint64_t step = step_of(claim_.load(std::memory_order_relaxed)) + 1;
  // Stored last, with release order: a thread that loads the new step with acquire also sees the
  // task, the count and the cleared finished_.
  claim_.store(step << 32, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    if (sleeping_ != 0) started_.notify_all();
  }
  take_jobs(step, 0);
  wait(finished_changed_, [&] { return finished_.load(std::memory_order_acquire) == jobs; });
  task_.store(nullptr, std::memory_order_relaxed);
}

void ShadingPool::take_jobs(uint64_t step, uint32_t thread) {
  uint64_t claim = claim_.load(std::memory_order_acquire);
  for (;;) {
    if (step_of(claim) != step) return;
    const auto job = uint32_t(claim);
    const uint32_t jobs = jobs_.load(std::memory_order_relaxed);
    if (job >= jobs) return;
    if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acquire)) continue;
    // The step cannot end while this job runs, so its task stays.
    (*task_.load(std::memory_order_relaxed))(job, thread);
    // Of 8 jobs, the one that finds 7 already finished wakes the caller.
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == jobs) {
      std::lock_guard lock(mutex_);
      if (sleeping_ != 0) finished_changed_.notify_all();
    }
    claim = claim_.load(std::memory_order_acquire);
  }
}

void ShadingPool::help(uint32_t thread) {
  // The last step this helper joined, so it does not join it twice; steps it slept through are
  // skipped.
  uint64_t seen = 0;
  for (;;) {
    uint64_t step = 0;
    wait(started_, [&] {
      step = step_of(claim_.load(std::memory_order_acquire));
      return stopping_.load(std::memory_order_relaxed) || step != seen;
    });
    if (stopping_.load(std::memory_order_relaxed)) return;
    seen = step;
    take_jobs(step, thread);
  }
}

// A valid variable wins, then the allowed processors, then the hardware's count. A bad value such
// as "0" is reported and passed over. The result is at least 1.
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
  // A failed call gives 0, which makes shading_threads_for fall back to the hardware's count.
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  return shading_threads_for(std::getenv(kShadingThreadsVariable), uint32_t(processors));
}

}  // namespace vl::gfx::soft
