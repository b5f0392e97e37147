/*
 * Gives the native code its clock, sleep and seed through one replaceable source: the installed
 * one if set, else the platform's, looked up anew on each call.
 */
#include "vl/host/native/natives_time.hpp"

#include "vl/host/platform/clock.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace vl::host::native {
namespace {

class PlatformTime final : public TimeSource {
 public:
  uint64_t steady_ns() override {
    __extension__ using u128 = unsigned __int128;
    // The product is taken in 128 bits because ticks times numer can exceed 64. With 125/3, 24
    // ticks give 1000 ns.
    return uint64_t(u128(platform::absolute_time()) * timebase_.numer / timebase_.denom);
  }
  void sleep_ns(uint64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
  uint64_t random_seed() override { return uint64_t(std::time(nullptr)); }

 private:
  const platform::Timebase timebase_ = platform::timebase();
};

TimeSource& platform_time() {
  static PlatformTime* source = new PlatformTime;  // used by guest threads until the very end
  return *source;
}

std::atomic<TimeSource*> g_installed{nullptr};

TimeSource& source() {
  TimeSource* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : platform_time();
}

}  // namespace

// Null brings the platform source back. Ownership stays with the caller, who must keep the object
// alive while threads may use it.
void set_time_source(TimeSource* installed) { g_installed.store(installed, std::memory_order_release); }

uint64_t steady_ns() { return source().steady_ns(); }

void sleep_ns(int64_t ns) {
  // A negative value cast to unsigned would become a sleep of centuries.
  if (ns > 0) source().sleep_ns(uint64_t(ns));
}

uint64_t random_seed() { return source().random_seed(); }

}  // namespace vl::host::native
