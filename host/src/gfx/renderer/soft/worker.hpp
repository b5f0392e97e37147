// The GPU's worker thread: it runs committed command buffers one at a time, in the order
// they were committed, and shades their render passes over its pool of threads.
#pragma once

#include "command_buffer.hpp"
#include "pass_renderer.hpp"
#include "shading_pool.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vl::gfx::soft {

class CommandWorker {
 public:
  explicit CommandWorker(uint32_t shading_threads);
  // Runs what is still queued, then stops. The last reference to a device may go on the
  // worker thread itself, when a completed buffer held it; the thread then ends on its own.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  void submit(gpu::Ref<SoftCommandBuffer> buffer);
  // Used by the worker thread only.
  ShadingPool& pool() { return pool_; }
  PassMemory& pass_memory() { return pass_memory_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<gpu::Ref<SoftCommandBuffer>> buffers;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<Queue>& queue);

  ShadingPool pool_;
  PassMemory pass_memory_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

}  // namespace vl::gfx::soft
