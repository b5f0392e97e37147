// A named thread that runs posted work one item at a time, in the order it was posted:
// the audio output's "Velmora.audio" queue for device and sleep news.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vl::host::audio {

class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  // Runs what is posted already, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);
  // Posts the work and returns once it has run.
  void run(std::function<void()> work);

 private:
  void loop();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace vl::host::audio
