// Linux: clock_gettime(CLOCK_MONOTONIC) already counts nanoseconds.
#include "vl/host/platform/clock.hpp"

#include <time.h>

namespace vl::host::platform {

uint64_t absolute_time() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened before multiplying, so the product is 64-bit: 2 s and 5 ns give
  // 2000000005.
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Holds only while absolute_time() returns nanoseconds.
Timebase timebase() { return Timebase{1, 1}; }

double monotonic_seconds() { return double(absolute_time()) * 1e-9; }

}  // namespace vl::host::platform
