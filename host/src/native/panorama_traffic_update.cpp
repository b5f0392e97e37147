// The distant traffic's entry points and per-frame update: the path areas around the
// camera, the pool of 1000 slots, retiring cars, spawning while more are wanted, and the
// fixed steps.
#include <algorithm>
#include <bit>
#include <cmath>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

namespace vl::host::native::p2 {
namespace {

using DistantTraffic::Car;

// Together with a remainder of less than one step, this bounds a frame to 8 steps however long it
// took.
constexpr float kMaxCatchUp = 0.25f;

// Keeps exactly kPoolSize slots, new ones with their ids and seeds.
void keep_pool(Simulation& sim) {
  // Adds and removes only at the end, so a car's id stays id_base plus its index.
  while (sim.pool.size() > Simulation::kPoolSize) {
    Simulation::ReleaseCoronas(sim.pool.back());
    sim.pool.pop_back();
  }
  while (sim.pool.size() < Simulation::kPoolSize) {
    const uint32_t slot = uint32_t(sim.pool.size());
    Car& car = sim.pool.emplace_back();
    car.id = sim.id_base + slot;
    car.rng = DistantTraffic::SlotSeed(slot);
  }
}

}  // namespace

Simulation& traffic_simulation() {
  // Built on first use and shared by all callers.
  static Simulation simulation;
  return simulation;
}

TrafficStats& traffic_stats() {
  static TrafficStats stats;
  return stats;
}

void traffic_init() { traffic_simulation().Reserve(); }

void traffic_shutdown() { traffic_simulation().Clear(); }

void traffic_update(X86State& state) {
  Simulation& sim = traffic_simulation();
  const panorama::Vec3 camera = panorama::camera_position();
  const float r = mem::read<float>(game::kTimecycleFarClip);
  // The arguments are 32-bit words, so the floats go in as their bit patterns.
  call_game_method(state, game::kPathAreaRequest, game::kPathFinder,
                   {std::bit_cast<uint32_t>(camera.x - r), std::bit_cast<uint32_t>(camera.x + r),
                    std::bit_cast<uint32_t>(camera.y - r), std::bit_cast<uint32_t>(camera.y + r)});

  const uint8_t hour = mem::read<uint8_t>(game::kClockHours);
  sim.stop[0] = 0;
  sim.stop[1] = stop_for_cars(state, 1) ? 1 : 0;
  sim.stop[2] = stop_for_cars(state, 2) ? 1 : 0;
  sim.focus = {camera.x, camera.y, camera.z};
  sim.focus_valid = 1;
  // Has to come before Spawn, which indexes the pool by the cursor modulo kPoolSize.
  keep_pool(sim);

  const float dt = mem::read<float>(game::kTimeStep) / 50;
  // A frame without elapsed time, or with an invalid one, neither spawns nor moves cars.
  if (std::isfinite(dt) && dt > 0) {
    const uint32_t target =
        DistantTraffic::TargetCars(mem::read<float>(game::kTrafficDensity), hour,
                                   mem::read<float>(game::kTrafficWeather), mem::read<float>(game::kCoronaWeather));
    uint32_t active = 0;
    // Cars that are leaving don't count as active, though they keep their slots until they have
    // faded.
    for (const Car& car : sim.pool) active += car.status != 0 && car.leaving == 0 ? 1 : 0;
    for (Car& car : sim.pool) {
      if (car.status != 1 || car.leaving != 0) continue;
      const float d2 = distance2_xy(car.position, sim.focus);
      // Cars beyond r + 300 always go. When there are too many, only those within 120 or beyond r
      // go as well, so the surplus in between stays. With r = 800, a car at 900 leaves only if
      // there is a surplus.
      if (d2 > (r + 300) * (r + 300) || (active > target && (d2 < 120.0f * 120.0f || d2 > r * r))) {
        car.leaving = 1;
        --active;
      }
    }
    if (active < target) sim.Spawn(active, target, r);
    sim.accumulator += std::min(dt, kMaxCatchUp);
    while (sim.accumulator >= Simulation::kStep) {
      sim.Step();
      // What is left of the time carries over to the next frame.
      sim.accumulator -= Simulation::kStep;
    }
  }

  size_t cars = 0;
  for (const Car& car : sim.pool) cars += car.status == 1 ? 1 : 0;
  // The count is tested first, so that frames without cars don't use up the single log line.
  if (cars != 0 && traffic_stats().count.first())
    log_line(Family::panorama, "distant traffic: {} cars and boats on the paths around the camera", cars);
}

}  // namespace vl::host::native::p2
