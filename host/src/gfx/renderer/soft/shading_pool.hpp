// The threads that shade: the caller and its helpers run the jobs of one parallel step
// together, each job on one thread, and the step returns once every job has run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vl::gfx::soft {

class ShadingPool {
 public:
  using Task = std::function<void(uint32_t job, uint32_t thread)>;

  // threads counts the caller: 1 runs every job on the caller's thread.
  explicit ShadingPool(uint32_t threads);
  ~ShadingPool();
  ShadingPool(const ShadingPool&) = delete;
  ShadingPool& operator=(const ShadingPool&) = delete;

  uint32_t threads() const { return uint32_t(helpers_.size()) + 1; }
  // Runs task(job, thread) for every job below jobs; thread is below threads(), and no
  // two jobs run on one thread at once. One step at a time.
  void run(uint32_t jobs, const Task& task);

 private:
  void help(uint32_t thread);
  // Takes jobs of the current step until none is left.
  void take_jobs(uint32_t thread);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable started_, finished_;
  const Task* task_ = nullptr;
  uint32_t jobs_ = 0, next_job_ = 0, running_ = 0;
  uint64_t step_ = 0;
  bool stopping_ = false;
};

// The number of threads a device shades with unless told otherwise: one per core.
uint32_t default_shading_threads();

}  // namespace vl::gfx::soft
