// Figures for the native handlers, run by hand (build/bin/vl-native-bench): the frame
// limiter at 60 fps for 300 frames on the real clock, with the mean and the worst frame
// period and the share of each period that it spent spinning; and the distant traffic's
// update and drawing (as models) of a full pool of 1000 cars on a synthetic road grid,
// the game's functions played by quiet stand-ins, in milliseconds per frame.
#include "traffic_game_stubs.hpp"
#include "traffic_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"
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

void frame_limiter_figures() {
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
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Cost {
  double mean = 0, worst = 0;
  void add(double ms, int frames) {
    mean += ms / frames;
    worst = std::max(worst, ms);
  }
};

// Four path areas of 16 x 16 crossings 60 apart side by side (3840 x 900 units), the
// camera at the middle 30 above the roads at night, the view 1000 and the density full;
// the pool is filled first, then each frame is timed.
void traffic_figures() {
  using namespace testing;
  static GuestThread* const thread = create_guest_thread(0x100000, 0x300000);
  bind_current_thread(thread);
  X86State& state = thread->state;
  state.gpr.esp.value = thread->stack_base - 0x100;
  stubs::install();
  write_town(16, 60, 4, -3000);
  mem::write<int32_t>(game::kScreenWidth, 1920);
  mem::write<int32_t>(game::kScreenHeight, 1080);
  write_frame({.x = 1920, .y = 480, .z = 30, .view = 1000, .density = 1, .hour = 22, .step = 1.5f});
  panorama::state().distant_traffic = 2;
  panorama::reset_corona_pool();
  p2::traffic_init();

  constexpr int kWarmUp = 400, kFrames = 300;
  for (int frame = 0; frame < kWarmUp; ++frame) {
    p2::traffic_update(state);
    p2::traffic_render(state);
  }
  Cost update, render;
  size_t cars = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const double start = now_ms();
    p2::traffic_update(state);
    const double updated = now_ms();
    p2::traffic_render(state);
    const double rendered = now_ms();
    update.add(updated - start, kFrames);
    render.add(rendered - updated, kFrames);
    for (const p2::DistantTraffic::Car& car : p2::traffic_simulation().pool) cars += car.status == 1 ? 1 : 0;
  }
  p2::traffic_shutdown();

  std::printf("\ndistant traffic on a 64 x 16 road grid, view 1000, %d frames after %d (%.0f cars a frame)\n", kFrames,
              kWarmUp, double(cars) / kFrames);
  std::printf("%-52s %10.3f ms\n", "traffic_update, mean per frame", update.mean);
  std::printf("%-52s %10.3f ms\n", "traffic_update, worst frame", update.worst);
  std::printf("%-52s %10.3f ms\n", "traffic_render as models, mean per frame", render.mean);
  std::printf("%-52s %10.3f ms\n", "traffic_render as models, worst frame", render.worst);
}

int run() {
  if (!reserve_guest_space()) {
    std::fprintf(stderr, "vl-native-bench: the guest space cannot be reserved\n");
    return 1;
  }
  if (const Status loaded = init_mod_settings(VL_BUNDLE_SCHEMA, "", {"stablepatch.frame_limit=60"}); !loaded) {
    std::fprintf(stderr, "vl-native-bench: %s\n", loaded.error().c_str());
    return 1;
  }
  frame_limiter_figures();
  traffic_figures();
  return 0;
}

}  // namespace
}  // namespace vl::host::native

int main() { return vl::host::native::run(); }
