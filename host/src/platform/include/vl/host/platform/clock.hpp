// The host's monotonic clock, in the shape of an absolute tick count and a timebase
// that turns ticks into nanoseconds (ns = ticks x numer / denom).
#pragma once

#include <cstdint>

namespace vl::host::platform {

struct Timebase {
  uint32_t numer = 1;
  uint32_t denom = 1;
};

// Ticks of the monotonic clock since an arbitrary fixed point; never goes back.
uint64_t absolute_time();

// The ratio that turns absolute_time() ticks into nanoseconds.
Timebase timebase();

// The monotonic clock in seconds.
double monotonic_seconds();

}  // namespace vl::host::platform
