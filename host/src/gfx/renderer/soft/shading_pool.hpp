// The threads that shade: the caller and its helpers run the jobs of one parallel step
// together, each job on one thread, and the step returns once every job has run. Steps of a
// pass follow each other within microseconds, so a helper done with one step, and the caller
// waiting for a step's last job, keep looking for a while before they sleep: a thread woken
// from sleep may take long to get a processor back.
#pragma once

#include <atomic>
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
  // Takes jobs of the step until none is left.
  void take_jobs(uint64_t step, uint32_t thread);
  // Waits until done() holds: looks for a while, then sleeps on `changed`.
  template <class Done>
  void wait(std::condition_variable& changed, const Done& done);

  std::vector<std::thread> helpers_;
  // The step's number (high 32 bits) and its next job (low 32 bits): a job is taken by
  // raising the low half while the high half is still the step's.
  std::atomic<uint64_t> claim_{0};
  std::atomic<uint32_t> jobs_{0}, finished_{0};
  std::atomic<const Task*> task_{nullptr};
  std::atomic<bool> stopping_{false};
  // Sleepers wait under the mutex, so that whoever wakes them sees that they sleep.
  std::mutex mutex_;
  std::condition_variable started_, finished_changed_;
  uint32_t sleeping_ = 0;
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
