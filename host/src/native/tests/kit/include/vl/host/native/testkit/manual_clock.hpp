// The native layer's time and chance for tests: a clock that moves only when told or
// slept, a record of every sleep, and a fixed random seed.
#pragma once

#include "vl/host/native/natives_time.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vl::host::native::testing {

class ManualClock final : public TimeSource {
 public:
  static constexpr uint64_t kStart = 10'000'000'000;  // 10 s: no handler sees a clock at 0
  static constexpr uint64_t kSeed = 0x5EED;

  uint64_t steady_ns() override;
  void sleep_ns(uint64_t ns) override;  // recorded, and the clock moves on by it
  uint64_t random_seed() override { return kSeed; }

  void advance(uint64_t ns);
  std::vector<uint64_t> sleeps() const;

 private:
  mutable std::mutex mutex_;
  uint64_t now_ = kStart;
  std::vector<uint64_t> sleeps_;
};

}  // namespace vl::host::native::testing
