/*
 * A clock whose time stands still until sleep_ns or advance adds nanoseconds to it; sleep_ns
 * returns at once and records the length asked for.
 */
#include "vl/host/native/testkit/manual_clock.hpp"

namespace vl::host::native::testing {

uint64_t ManualClock::steady_ns() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_ns(uint64_t ns) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(ns);
  now_ += ns;
}

void ManualClock::advance(uint64_t ns) {
  std::lock_guard lock(mutex_);
  now_ += ns;
}

std::vector<uint64_t> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace vl::host::native::testing
