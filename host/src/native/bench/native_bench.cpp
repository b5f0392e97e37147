// Figures for the native handlers, run by hand (build/bin/vl-native-bench): the frame
// limiter at 60 fps for 300 frames on the real clock, with the mean and the worst frame
// period and the share of each period that it spent spinning; the distant lamps' frame; and
// the distant traffic's update and drawing.
#include "panorama_lamps_bench.hpp"
#include "panorama_traffic_bench.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/stablepatch_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace vl::host::native {
namespace {

// The real steady clock and real sleeps, adding up how long the sleeps took.
class RealClock final : public TimeSource {
 public:
  uint64_t steady_ns() override {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
  void sleep_ns(uint64_t ns) override {
    const uint64_t start = steady_ns();
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    slept += steady_ns() - start;
  }
  uint64_t random_seed() override { return 1; }

  uint64_t slept = 0;
};

int run() {
  if (!reserve_guest_space()) {
    std::fprintf(stderr, "vl-native-bench: the guest space cannot be reserved\n");
    return 1;
  }
  if (const Status loaded = init_mod_settings(VL_BUNDLE_SCHEMA, "", {"stablepatch.frame_limit=60"}); !loaded) {
    std::fprintf(stderr, "vl-native-bench: %s\n", loaded.error().c_str());
    return 1;
  }
  mem::write_u32(game::kFramePacingActive, 1);
  mem::write<uint8_t>(game::kMenuFrameLimiter, 1);

  RealClock clock;
  set_time_source(&clock);
  X86State state{};
  constexpr int kFrames = 300;
  std::vector<double> periods, spin_shares;
  uint64_t last = 0;
  for (int frame = 0; frame <= kFrames; ++frame) {
    const uint64_t start = clock.steady_ns();
    clock.slept = 0;
    sp_frame_pacing(state, 0);  // the hook does not read its own address
    const uint64_t end = clock.steady_ns();
    if (frame > 0) {
      const double period = double(end - last);
      periods.push_back(period);
      spin_shares.push_back(double(end - start - clock.slept) / period);
    }
    last = end;
  }
  set_time_source(nullptr);

  double mean = 0, mean_share = 0;
  for (const double p : periods) mean += p / kFrames;
  for (const double s : spin_shares) mean_share += s / kFrames;
  std::printf("frame limiter at 60 fps, %d frames (target period 16.667 ms)\n", kFrames);
  std::printf("%-52s %10.3f ms\n", "mean frame period", mean / 1e6);
  std::printf("%-52s %10.3f ms\n", "worst frame period", *std::max_element(periods.begin(), periods.end()) / 1e6);
  std::printf("%-52s %10.1f %%\n", "mean share of a period spent spinning", 100 * mean_share);
  std::printf("%-52s %10.1f %%\n", "largest share of a period spent spinning",
              100 * *std::max_element(spin_shares.begin(), spin_shares.end()));
  bench_lamp_update();
  bench_traffic();
  return 0;
}

}  // namespace
}  // namespace vl::host::native

int main() { return vl::host::native::run(); }
