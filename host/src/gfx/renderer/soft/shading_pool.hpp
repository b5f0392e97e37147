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

// The environment variable that sets how many threads the system's GPU shades with.
inline constexpr const char* kShadingThreadsVariable = "VL_GPU_THREADS";
// The most threads a device shades with.
inline constexpr uint32_t kMostShadingThreads = 256;

// The number of threads a device shades with unless told otherwise: VL_GPU_THREADS when it
// holds a count from 1 to kMostShadingThreads, else one per processor the process may run
// on (its affinity mask, as taskset sets it).
uint32_t default_shading_threads();
// The same from the variable's text (null when it is not set) and the processors allowed
// (0 when unknown); a count out of range or not a number is reported and ignored.
uint32_t shading_threads_for(const char* variable, uint32_t allowed_processors);

}  // namespace vl::gfx::soft
