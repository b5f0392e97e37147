/*
 * Times the distant traffic's update and its drawing separately, over a road grid written to guest
 * memory. The stubs for the game's routines go in first, then the town, the screen size and the
 * frame's values, and only then is the traffic initialised. The frame's values are written once,
 * so the camera stands still throughout.
 */
#include "panorama_traffic_bench.hpp"

#include "traffic_game_stubs.hpp"
#include "traffic_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vl::host::native {
namespace {

// The steady clock counts from an arbitrary point, so only the difference between two readings has
// a meaning.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each call adds its time divided by frames, so mean is the true mean only after add has been
// called that many times.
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
}  // namespace

void bench_traffic() {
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
    // This one reading ends the update's time and starts the drawing's.
    const double updated = now_ms();
    p2::traffic_render(state);
    const double rendered = now_ms();
    update.add(updated - start, kFrames);
    render.add(rendered - updated, kFrames);
    // Counting comes after the last reading, so it costs neither figure anything. The sum runs
    // over all timed frames and is divided by kFrames when printed.
    for (const p2::DistantTraffic::Car& car : p2::traffic_simulation().pool) cars += car.status == 1 ? 1 : 0;
  }
  // Comes after the loop because the count above still reads the simulation's pool.
  p2::traffic_shutdown();

  std::printf("\ndistant traffic on a 64 x 16 road grid, view 1000, %d frames after %d (%.0f cars a frame)\n", kFrames,
              kWarmUp, double(cars) / kFrames);
  std::printf("%-52s %10.3f ms\n", "traffic_update, mean per frame", update.mean);
  std::printf("%-52s %10.3f ms\n", "traffic_update, worst frame", update.worst);
  std::printf("%-52s %10.3f ms\n", "traffic_render as models, mean per frame", render.mean);
  std::printf("%-52s %10.3f ms\n", "traffic_render as models, worst frame", render.worst);
}

}  // namespace vl::host::native
