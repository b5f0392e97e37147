/*
 * Runs posted work one piece at a time, in posting order, on a thread of its own. post returns at
 * once, while run waits until its piece is done. Destruction lets the loop empty the queue before
 * joining it.
 */
#include "vl/host/audio/serial_queue.hpp"

#include <pthread.h>

namespace vl::host::audio {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread(&SerialQueue::loop, this);
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  changed_.notify_all();
}

// Must not be called from the queue's own thread, which would wait for itself.
void SerialQueue::run(std::function<void()> work) {
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(done_mutex);
    done = true;
    // Notified under the lock, because the mutex and condition live on run's stack and vanish once
    // it sees done.
    done_changed.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_changed.wait(lock, [&] { return done; });
}

void SerialQueue::loop() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !work_.empty(); });
    if (work_.empty()) return;
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    // Released while the work runs, so that the work itself may post.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace vl::host::audio
