// The distant traffic's simulation: a pool of car slots on the path graph around the
// camera, each with its own random generator, and the 40-unit cell table that neighbour
// queries walk. Runs on the guest thread that updates the world.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vl/host/native/panorama_traffic_paths.hpp"

namespace vl::host::native::p2 {

namespace DistantTraffic {

// What the renderer keeps per car between frames.
struct RenderCache {
  uint8_t probed = 0;
  uint8_t ground_valid = 0;
  uint32_t probe_frame = 0;  // the millisecond timer when the ground was probed
  CVector probe_position;
  CVector ground_normal{0, 0, 1};
  float ground_height = 0;
  uint8_t paint_set = 0;
  uint8_t paint = 0;
};

// One slot of the pool.
struct Car {
  uint8_t status = 0;  // 0 free, 1 active
  uint8_t water = 0;
  CVector position;  // the curve point raised by 0.55
  CVector direction{0, 1, 0};
  CVector previous_position;
  CVector previous_direction{0, 1, 0};
  uint32_t id = 0;  // also the base of the car's corona ids
  RenderCache cache;
  float fade = 1;
  Edge from;
  Edge to;
  uint32_t from_lane = 0;
  uint32_t to_lane = 0;
  Curve curve;
  float progress = 0;
  float speed = 0;
  float cruise_speed = 0;
  float stuck_time = 0;
  uint8_t leaving = 0;
  uint8_t waiting = 0;
  uint32_t rng = 1;
};

// The car's generator advanced once (xorshift32 with shifts 13, 17, 5).
uint32_t NextRandom(Car& car);
// A fraction in [0, 1) from the next 16 random bits.
float RandomFraction(Car& car);
// The generator's seed for the car of a slot; never 0.
uint32_t SlotSeed(uint32_t slot);

// The number of cars wanted for a traffic density, the game hour and the two weather
// values, out of the pool's 1000.
uint32_t TargetCars(float density, uint8_t hour, float weather_1, float weather_2);

}  // namespace DistantTraffic

class Simulation {
 public:
  using Car = DistantTraffic::Car;
  using Edge = DistantTraffic::Edge;
  using Curve = DistantTraffic::Curve;

  static constexpr uint32_t kPoolSize = 1000;
  static constexpr float kCellSize = 40;
  static constexpr float kStep = 1.0f / 30;
  // Look-ahead points along a car's way, 5 units apart.
  static constexpr uint64_t kSamples = 6;
  using Samples = std::array<CVector, kSamples>;

  const uint32_t id_base = 0x7F000000;
  float accumulator = 0;
  CVector focus;
  uint8_t focus_valid = 0;
  uint8_t stop[3] = {};
  // Per slot, for the step being run.
  std::vector<float> advance;
  std::vector<float> step_speed;
  std::vector<CVector> next_position;
  std::vector<CVector> next_direction;
  std::vector<Samples> samples;
  std::vector<Samples> sample_directions;
  std::vector<uint64_t> sample_count;
  std::vector<int64_t> buckets;
  std::vector<int64_t> next_in_cell;
  std::vector<int64_t> cell_keys;
  uint64_t spawn_cursor = 0;
  std::vector<Car> pool;

  // Releases the coronas of the active cars and empties the pool and the cell table.
  void Clear();
  // Clear, then room for the whole pool in every per-slot array.
  void Reserve();
  // One step of 1/30 s: look-ahead, blocking, speed planning, tentative poses, collision
  // resolution and commit.
  void Step();
  // Up to 12 free slots get up to 24 tries each to place a car between 260 units and
  // `view` from `focus`, while fewer than `target` cars are active; the new active count.
  uint32_t Spawn(uint32_t active, uint32_t target, float view);
  // Rebuilds the cell table from the active cars.
  void BuildCells();
  // The active slots in the cell of (x, y), the cell table as last built.
  template <typename Visit>
  void ForEachInCell(int32_t cx, int32_t cy, Visit&& visit) const;
  // Picks the edge that follows `current` and builds the curve from the car's `to_lane`
  // to it; strict, a sharp turn needs the lane on its side, and a strict choice that
  // finds nothing is retried without that rule.
  bool Choose(Car& car, const Edge& current, Edge& next, uint32_t& next_lane, Curve& curve, bool strict);
  // The car's pose from its curve and progress.
  static void Position(Car& car);
  // Whether two cars (rectangles 5.8 long, 2.4 wide) at centres pa, pb heading da, db
  // overlap.
  static bool Overlap(const CVector& pa, const CVector& da, const CVector& pb, const CVector& db);

  // A car's seven coronas, unregistered.
  static void ReleaseCoronas(const Car& car);

  static int64_t CellKey(int32_t cx, int32_t cy) { return int64_t(uint64_t(int64_t(cx)) << 32 | uint32_t(cy)); }
  static int32_t CellOf(float coordinate);

 private:
  // Drives a copy of a car on past the end of its curve onto the ways Choose picks (at
  // most 8 curve changes); false when it stopped at an end with no way on.
  bool RunOn(Car& car);
  // The car's neighbours in the 3 x 3 cells around its position.
  template <typename Visit>
  void ForEachNear(const CVector& position, Visit&& visit) const;
  void LookAhead(size_t slot);
  void Block(size_t slot);
  void Plan(size_t slot);
  void Resolve();
  void Commit(size_t slot);
  bool TrySpawn(Car& car, float view);
  bool ChooseOnce(Car& car, const Edge& current, Edge& next, uint32_t& next_lane, Curve& curve, bool strict);
  uint64_t Bucket(int64_t key) const;
};

template <typename Visit>
void Simulation::ForEachInCell(int32_t cx, int32_t cy, Visit&& visit) const {
  if (buckets.empty()) return;
  const int64_t key = CellKey(cx, cy);
  for (int64_t slot = buckets[Bucket(key)]; slot >= 0; slot = next_in_cell[std::size_t(slot)]) {
    if (cell_keys[std::size_t(slot)] == key) visit(std::size_t(slot));
  }
}

template <typename Visit>
void Simulation::ForEachNear(const CVector& position, Visit&& visit) const {
  const int32_t cx = CellOf(position.x), cy = CellOf(position.y);
  for (int32_t dx = -1; dx <= 1; ++dx)
    for (int32_t dy = -1; dy <= 1; ++dy) ForEachInCell(cx + dx, cy + dy, visit);
}

}  // namespace vl::host::native::p2
