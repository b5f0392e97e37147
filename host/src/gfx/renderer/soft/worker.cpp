/*
 * Runs command buffers on one thread in the order of submission: submit appends under the queue's
 * mutex and wakes run, which takes them off one by one.
 */
#include "worker.hpp"

namespace vl::gfx::soft {

// The thread holds its own share of the queue, so the queue outlives this object when the
// destructor detaches.
CommandWorker::CommandWorker(uint32_t shading_threads)
    : pool_(shading_threads), thread_([queue = queue_] { run(queue); }) {}

CommandWorker::~CommandWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->queued.notify_all();
  // A thread cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void CommandWorker::submit(gpu::Ref<SoftCommandBuffer> buffer) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->buffers.push_back(std::move(buffer));
  }
  queue_->queued.notify_one();
}

void CommandWorker::run(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    gpu::Ref<SoftCommandBuffer> buffer;
    {
      std::unique_lock lock(queue->mutex);
      queue->queued.wait(lock, [&] { return queue->stopping || !queue->buffers.empty(); });
      // The wait ends with an empty queue only when stopping is set.
      if (queue->buffers.empty()) return;
      buffer = std::move(queue->buffers.front());
      queue->buffers.pop_front();
    }
    // Executed with the mutex released, so submit need not wait for it.
    buffer->execute();
  }
}

}  // namespace vl::gfx::soft
