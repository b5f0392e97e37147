// The native layer's time and chance, through one seam: its steady clock, its sleeps and
// the seed of its random generators. The platform's monotonic clock, a real sleep and
// time(nullptr) serve unless another source is installed (the test kit installs a clock
// that moves only when told or slept, and a fixed seed).
#pragma once

#include <cstdint>

namespace vl::host::native {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t steady_ns() = 0;
  virtual void sleep_ns(uint64_t ns) = 0;
  virtual uint64_t random_seed() = 0;
};

// Installs the source (null: the platform's again); it must outlive its use.
void set_time_source(TimeSource* source);

uint64_t steady_ns();
// A length that is not positive is no sleep.
void sleep_ns(int64_t ns);
uint64_t random_seed();

}  // namespace vl::host::native
