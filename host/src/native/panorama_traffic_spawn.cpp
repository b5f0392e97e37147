// The distant traffic's spawning: up to 12 free slots a frame get up to 24 tries each to
// place a car on a random edge of the loaded paths, between 260 units and the view
// distance from the camera and clear of the cars around the place.
#include <algorithm>
#include <cmath>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_traffic_simulation.hpp"

namespace vl::host::native::p2 {
namespace {

using DistantTraffic::Car;
using DistantTraffic::Curve;
using DistantTraffic::Edge;

constexpr uint32_t kAreas = 64;
// The attempts bound the walk over slots when the pool is nearly full, while the budget bounds the
// costly part to 12 * 24 = 288 placements.
constexpr uint32_t kSpawnAttempts = 1000, kSpawnBudget = 12, kPlacementTries = 24;
constexpr float kNearestSpawn = 260;

// The node of index `pick` counting the nodes of all loaded areas in order.
uint32_t node_at(uint32_t pick) {
  // With loaded areas of 10 and 20 nodes, pick 15 skips the first and becomes index 5 of the
  // second.
  for (uint32_t area = 0; area < kAreas; ++area) {
    if (mem::read_u32(game::kPathNodes + 4 * area) == 0) continue;
    const uint32_t count = mem::read_u32(game::kPathNodeCounts + 4 * area);
    if (pick < count) return area << 16 | pick;
    pick -= count;
  }
  return 0xFFFFFFFF;
}

// Must skip the same areas as node_at, since TrySpawn uses this total as the bound for its pick.
uint32_t loaded_nodes() {
  uint32_t total = 0;
  for (uint32_t area = 0; area < kAreas; ++area) {
    if (mem::read_u32(game::kPathNodes + 4 * area) != 0) total += mem::read_u32(game::kPathNodeCounts + 4 * area);
  }
  return total;
}

}  // namespace

uint32_t Simulation::Spawn(uint32_t active, uint32_t target, float view) {
  BuildCells();
  uint32_t budget = kSpawnBudget;
  for (uint32_t attempt = 0; attempt < kSpawnAttempts && budget > 0 && active < target; ++attempt) {
    // The cursor lives on between calls, so each call resumes the search where the last one
    // stopped.
    const size_t slot = size_t(spawn_cursor++ % kPoolSize);
    Car& car = pool[slot];
    if ((car.status & 1) != 0) continue;
    --budget;
    for (uint32_t attempt_here = 0; attempt_here < kPlacementTries; ++attempt_here) {
      // A failed try leaves the slot free but has moved the car's random state on, so the next try
      // looks elsewhere.
      if (!TrySpawn(car, view)) continue;
      // Into the cell table, so that the next placements keep clear of it.
      const int64_t key = CellKey(CellOf(car.position.x), CellOf(car.position.y));
      cell_keys[slot] = key;
      int64_t& head = buckets[Bucket(key)];
      next_in_cell[slot] = head;
      head = int64_t(slot);
      ++active;
      break;
    }
  }
  return active;
}

bool Simulation::TrySpawn(Car& car, float view) {
  using DistantTraffic::NextRandom;
  const uint32_t nodes = loaded_nodes();
  if (nodes == 0) return false;
  Edge edges[Graph::kMaxOutgoing];
  const int count = Graph::Outgoing(node_at(NextRandom(car) % nodes), edges);
  if (count == 0) return false;
  const Edge start = edges[NextRandom(car) % uint32_t(count)];
  // A chance of 15 or more always passes. Below that, chance + 1 of 16 draws pass, so 7 means one
  // in two and 0 still one in sixteen.
  if (start.spawn_chance <= 14 && (NextRandom(car) & 15) > start.spawn_chance) return false;
  if (start.water != 0 && distant_traffic() == 0) return false;

  const uint32_t from_lane = NextRandom(car) % start.lanes;
  // Choose reads to_lane as the lane the car holds on the edge it comes from, so it has to be set
  // before the call.
  car.to_lane = from_lane;
  Edge next;
  uint32_t lane = 0;
  Curve curve;
  if (!Choose(car, start, next, lane, curve, true)) return false;
  const float progress = curve.length * DistantTraffic::RandomFraction(car);
  const CVector point = curve.Point(curve.ParameterAt(progress));
  const float d2 = distance2_xy(point, focus);
  // Written as a negated range so that a distance that is not a number is refused as well.
  if (!(kNearestSpawn * kNearestSpawn <= d2 && d2 <= view * view)) return false;

  // Clear of the cars around it, and not into a jam.
  const float clearance = start.water != 0 ? 90.0f : std::max(2 * start.speed, 28.0f);
  // The search reaches at least 80 units because the jam tests below look that far, even where the
  // clearance is only 28.
  const float reach = std::max(clearance, 80.0f);
  const float z = point.z + 0.55f;
  bool clear = true;
  uint32_t road_cars = 0;
  for (int32_t cx = CellOf(point.x - reach); cx <= CellOf(point.x + reach) && clear; ++cx) {
    for (int32_t cy = CellOf(point.y - reach); cy <= CellOf(point.y + reach) && clear; ++cy) {
      ForEachInCell(cx, cy, [&](size_t other) {
        const Car& near = pool[other];
        // Cars 4 or more units higher or lower are on another level, such as a bridge, and don't
        // count.
        if (!clear || std::fabs(near.position.z - z) >= 4) return;
        const float e2 = distance2_xy(near.position, point);
        if (e2 < clearance * clearance) clear = false;
        if (start.water != 0 || e2 >= 80.0f * 80.0f) return;
        if (near.stuck_time > 0.75f) clear = false;
        // The eighth road car within 80 units refuses the place, even when each is beyond the
        // clearance.
        if (near.water == 0 && ++road_cars > 7) clear = false;
      });
    }
  }
  if (!clear) return false;

  car.from = start;
  car.to = next;
  car.from_lane = from_lane;
  car.to_lane = lane;
  car.curve = curve;
  car.progress = progress;
  car.water = start.water;
  // The factor runs from 0.85 to 1.149, so cars on one road differ in pace and a boat gets about
  // 6.8 to 9.2.
  car.cruise_speed = car.speed =
      (start.water != 0 ? 8.0f : start.speed) * (0.85f + float(NextRandom(car) % 300) / 1000.0f);
  car.stuck_time = 0;
  car.leaving = car.waiting = 0;
  car.cache = DistantTraffic::RenderCache{};
  car.cache.paint_set = 1;
  // The paint follows from the id alone, so a slot gets the same one each time it spawns.
  car.cache.paint = uint8_t((car.id * 0x9E3779B9u) % 10);
  car.fade = 0;
  car.status = 1;
  Position(car);
  // Without this the previous pose would still be that of the slot's last car.
  car.previous_position = car.position;
  car.previous_direction = car.direction;
  return true;
}

}  // namespace vl::host::native::p2
