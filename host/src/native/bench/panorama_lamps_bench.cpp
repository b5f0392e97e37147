/*
 * Times the distant lamps' frame on a generated night scene. make_lamps fills the shared panorama
 * state, and bench_lamp_update writes the hour, camera and timecycle values to guest memory. Each
 * frame then stamps some buildings as drawn, moves the game timer on and calls
 * p2_moving_things_update with the guest thread's state. Calls to four of the game's routines land
 * in game_routine, which is registered at their addresses before the first frame.
 */
#include "panorama_lamps_bench.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_lamp_update.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace vl::host::native {
namespace {

using namespace panorama;

constexpr uint32_t kLamps = 5'000;
// There are fewer entities than lamps, so lamps share them: 1, 1501, 3001 and 4501 all belong to
// entity 1.
constexpr uint32_t kEntities = 1'500;
// The warm-up frames run like the others but are left out of the figures.
constexpr int kWarmUp = 20, kFrames = 300;
constexpr uint32_t kStackLimit = 0x100000, kStackBase = 0x300000;
constexpr uint32_t kHookAddress = 0x0053C800;

// The game's routines the frame calls: night, both traffic-light phases changing every
// few seconds, and the point light taken and dropped.
Memory* game_routine(X86State& state, uint32_t pc, Memory* memory) {
  // At the first frame's 10,033 ms this is 10, so phase 1 is 10 / 4 = 2 and phase 2 is (2 + 1) % 3
  // = 0; the two phases always differ.
  const uint32_t seconds = mem::read_u32(game::kTimerMs) / 1000;
  if (pc == game::kClockWithinHours) state.gpr.eax.value = 1;
  if (pc == game::kTrafficLightPhase1) state.gpr.eax.value = (seconds / 4) % 3;
  if (pc == game::kTrafficLightPhase2) state.gpr.eax.value = (seconds / 4 + 1) % 3;
  // A call to add a point light matches none of the tests above, so it does nothing but return.
  return_popping(state, 0);
  return memory;
}

// Lamps over a 3 km square around the camera at the origin: most bound to buildings,
// some with pools, blinking or free-standing, every 40th a traffic-light bulb, a few
// point lights near the camera.
void make_lamps() {
  State& s = state();
  // The fixed seed gives the same lamps on each run. The braces below evaluate their draws from
  // left to right, which keeps the order x, y, height.
  std::mt19937 random(62);
  std::uniform_real_distribution<float> across(-1500, 1500), height(0, 60);
  s.lamps.clear();
  s.entity_stamps.assign(kEntities, 0);
  for (uint32_t i = 0; i < kLamps; ++i) {
    Lamp l;
    l.position = {across(random), across(random), height(random)};
    // i % 56 keeps green between 200 and 255, so the cast cannot wrap.
    l.colour = {255, uint8_t(200 + i % 56), 180, 255};
    l.size = 1;
    if (i % 10 != 0) {
      l.entity_index = int32_t(i % kEntities);
      l.near_hide_distance = 300;
    }
    if (i % 3 == 0 && l.entity_index >= 0) {
      l.has_pool = 1;
      l.pool_radius = 8;
      l.pool_intensity = 40;
      l.pool_colour = {255, 230, 180, 255};
      l.bottom_z = l.position.z - 6;
    }
    if (i % 17 == 0) l.blink_type = int32_t(1 + i % 7);
    // i / 40 numbers the bulbs, so the colour class runs 0, 1, 2 while the axis alternates between
    // 1 and 2; six bulbs in a row cover every pairing.
    if (i % 40 == 0) {
      l.size = kTrafficLightSize;
      l.colour_class = uint8_t(i / 40 % 3);
      l.traffic_axis = uint8_t(1 + i / 40 % 2);
    }
    // Ten lamps, 0, 500, 1000 and so on, are moved next to the camera, with x at -15, 5 and -5 in
    // turn.
    if (i % 500 == 0) {
      l.position = {float(i % 30) - 15, 5, 2};
      l.no_distance = 2;
      l.draw_distance = 100;
    }
    s.lamps.push_back(l);
  }
  reset_corona_pool();
  s.traffic_light_lamps.clear();
  // The list holds indices into s.lamps, so it has to be rebuilt whenever the lamps are.
  for (uint32_t i = 0; i < kLamps; ++i)
    if (s.lamps[i].size == kTrafficLightSize) s.traffic_light_lamps.push_back(i);
}

}  // namespace

void bench_lamp_update() {
  GuestThread* thread = create_guest_thread(kStackLimit, kStackBase);
  bind_current_thread(thread);
  X86State& state = thread->state;
  for (const uint32_t address :
       {game::kClockWithinHours, game::kTrafficLightPhase1, game::kTrafficLightPhase2, game::kAddPointLight})
    register_trace(address, game_routine);
  mem::write<uint8_t>(game::kClockHours, 23);
  mem::write<float>(game::kCameraFov, 70);
  mem::write<float>(game::kTimecycleSpriteSize, 1);
  mem::write<float>(game::kTimecycleSpriteBrightness, 10);
  mem::write<float>(game::kTimecycleFarClip, 2000);
  mem::write<float>(game::kTimeStep, 1);
  make_lamps();

  std::vector<double> ms;
  uint32_t timer = 10'000;
  for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
    // A third of the buildings are drawn by the game this frame.
    State& s = panorama::state();
    // The stamps take the counter's present value, so they must be written again before each
    // update; this stays outside the timed span.
    for (uint32_t e = 0; e < kEntities; e += 3) s.entity_stamps[e] = s.frame_counter;
    // 33 ms a frame takes the timer from 10.03 s to 20.56 s, so the light phases change at 12, 16
    // and 20 s, all within the timed frames.
    timer += 33;
    mem::write_u32(game::kTimerMs, timer);
    // Resetting the stack pointer gives each call the same guest stack, whatever the call before
    // left there.
    state.gpr.esp.value = kStackBase - 0x100;
    const auto start = std::chrono::steady_clock::now();
    p2_moving_things_update(state, kHookAddress);
    const auto end = std::chrono::steady_clock::now();
    if (frame >= kWarmUp) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  double mean = 0;
  for (const double m : ms) mean += m / double(ms.size());
  const State& s = panorama::state();
  std::printf("\ndistant lamps' frame (p2_moving_things_update), %u lamps at night, %d frames\n", kLamps, kFrames);
  std::printf("%-52s %10.3f ms\n", "mean time per frame", mean);
  std::printf("%-52s %10.3f ms\n", "worst frame", *std::max_element(ms.begin(), ms.end()));
  std::printf("%-52s %10zu\n", "coronas registered after the last frame", s.corona_ids.size());
  std::printf("%-52s %10zu\n", "light pools of the last frame", s.pools.size());
}

}  // namespace vl::host::native
