// SIGINT and SIGTERM while the compile stage runs: the signal is noted and every worker
// the stage keeps here gets SIGTERM, so the stage can stop without leaving one behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace vl::converter {

// Handles the two signals while the object lives (one the converter was started with
// ignored stays ignored), then gives their earlier handling back. One at a time.
class Interruption {
 public:
  // `slots`: the most workers that run at once.
  explicit Interruption(size_t slots);
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // The signal that interrupted the stage, 0 while none did.
  int signal() const;

  // Interrupts the stage as if the converter had received the signal.
  void interrupt(int signal);

  // Keeps a started worker where the handler finds it and gives its slot; a worker started
  // while the stage was being interrupted gets SIGTERM at once.
  size_t track(pid_t pid);
  void untrack(size_t slot);

 private:
  std::unique_ptr<std::atomic<pid_t>[]> workers_;
  struct sigaction previous_int_ {}, previous_term_ {};
};

}  // namespace vl::converter
