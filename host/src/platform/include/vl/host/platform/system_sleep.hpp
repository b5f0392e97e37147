// News of the system going to sleep and waking, from systemd-logind's PrepareForSleep
// signal on the system bus. While it watches it holds a delay inhibitor, which it lets go
// only once the handler has seen the sleep, so the system does not sleep before then; it
// takes a new one after the wake.
#pragma once

#include <functional>
#include <memory>

namespace vl::host::platform {

// Called with true before the system sleeps (the system waits for its return) and with
// false after it woke, on the watch's own thread ("Velmora.sleep").
using SleepHandler = std::function<void(bool sleeping)>;

class SleepWatch {
 public:
  virtual ~SleepWatch() = default;  // stops watching and lets the inhibitor go
};

// Starts watching; null when there is no system bus to watch.
std::unique_ptr<SleepWatch> watch_system_sleep(SleepHandler handler);
// How a watch is started, so that a caller can be given another.
using SleepWatchStart = std::unique_ptr<SleepWatch> (*)(SleepHandler handler);

}  // namespace vl::host::platform
