// The launcher core's own user-interface queue and background executor, for a program
// whose user-interface thread is its main thread running the queue itself (the headless
// mode, the tests).
#pragma once

#include "vl/launcher/ui.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vl::launcher {

// Jobs posted from any thread wait until the thread that runs the loop takes them.
class JobLoop : public RunLoop {
 public:
  void post(std::function<void()> job) override;
  void runFor(std::chrono::milliseconds duration) override;

  // Runs jobs as they come until done() holds (asked first and after each job) or the
  // limit has passed; whether done() held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  // The next job, waiting for one until the deadline; an empty function when none came.
  std::function<void()> next(std::chrono::steady_clock::time_point deadline);

  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
};

// Each task on a thread of its own; a task holds what it needs and reaches its model only
// through the model's anchor. The executor's end waits for every task it started, so that
// none outlives the queue and the program's other services: their owners cancel what
// would take long before.
class ThreadExecutor : public BackgroundExecutor {
 public:
  ThreadExecutor() = default;
  ~ThreadExecutor() override;
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void run(std::function<void()> task) override;

 private:
  struct Running {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
  };
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace vl::launcher
