/*
 * Holds the parts that spawning and stepping the distant traffic share: random numbers kept per
 * car, the wanted number of cars, a hash table of grid cells over the pool, the choice of the next
 * edge at a node, and the overlap test between two cars. The cell table is a snapshot, so
 * BuildCells has to run before neighbours are looked up and again once cars have moved. Choose
 * draws from the car's own random state, so a copy of a car makes the same choices as the car
 * itself while the focus is unchanged.
 */
#include "vl/host/native/panorama_traffic_simulation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/panorama.hpp"

namespace vl::host::native::p2 {

using DistantTraffic::Car;
using DistantTraffic::Curve;
using DistantTraffic::Edge;

// ---- random numbers and the target ----

uint32_t DistantTraffic::NextRandom(Car& car) {
  // A state of zero would stay zero for good under these shifts, which is why SlotSeed never
  // returns it.
  uint32_t x = car.rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  car.rng = x;
  return x;
}

// The result runs from 0 to 65535/65536 and never reaches 1, so a draw against a chance of 1 in
// ChooseOnce always succeeds.
float DistantTraffic::RandomFraction(Car& car) { return float(NextRandom(car) & 0xFFFF) / 65536.0f; }

uint32_t DistantTraffic::SlotSeed(uint32_t slot) {
  const uint32_t seed = ((slot + 1) * 0x2C9277B5u) ^ 0x9E3779B9u;
  return seed == 0 ? 1 : seed;
}

// At density 1 and hour 3 in clear weather, 1 * 0.65 of the 1000 slots gives about 650 cars.
uint32_t DistantTraffic::TargetCars(float density, uint8_t hour, float weather_1, float weather_2) {
  float d = std::clamp(density, 0.0f, 1.0f);
  if (hour < 6) d *= 0.65f;
  const float wanted = std::clamp(d * (1 - 0.22f * weather_1) * (1 - 0.16f * weather_2), 0.0f, 1.0f);
  return uint32_t(std::clamp(float_to_int(wanted * float(Simulation::kPoolSize)), 0, int32_t(Simulation::kPoolSize)));
}

// ---- the pool and the cell table ----

// The four model-light coronas and the three light-mode coronas of a car.
void Simulation::ReleaseCoronas(const Car& car) {
  for (uint32_t k = 0; k < 4; ++k) unregister_corona((car.id << 2 | k) ^ 0x80000000u);
  for (uint32_t offset : {0u, 0x1000000u, 0x2000000u}) unregister_corona(car.id - offset);
}

void Simulation::Clear() {
  for (const Car& car : pool) {
    // Cars at status 0 need nothing here, as Plan releases their coronas when it frees the slot.
    if (car.status == 1) ReleaseCoronas(car);
  }
  pool.clear();
  buckets.clear();
  accumulator = 0;
  spawn_cursor = 0;
}

void Simulation::Reserve() {
  Clear();
  pool.reserve(kPoolSize);
  advance.reserve(kPoolSize);
  step_speed.reserve(kPoolSize);
  next_position.reserve(kPoolSize);
  next_direction.reserve(kPoolSize);
  samples.reserve(kPoolSize);
  sample_directions.reserve(kPoolSize);
  sample_count.reserve(kPoolSize);
  next_in_cell.reserve(kPoolSize);
  cell_keys.reserve(kPoolSize);
  // The size BuildCells arrives at for a full pool, 2048 for 1000 slots, so its assign need not
  // allocate.
  buckets.reserve(std::bit_ceil(2 * kPoolSize));
}

// Rounds down instead of towards zero, otherwise the cells on both sides of coordinate 0 would
// merge into one.
int32_t Simulation::CellOf(float coordinate) { return int32_t(std::floor(coordinate / kCellSize)); }

uint64_t Simulation::Bucket(int64_t key) const {
  uint64_t h = uint64_t(key) ^ (uint64_t(key) >> 33);
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  // The mask works as a modulo only because BuildCells makes the table's size a power of two.
  return h & (buckets.size() - 1);
}

// Each bucket holds the first slot of a chain, or -1, and next_in_cell links the rest. Different
// cells may share a bucket, so cell_keys records which cell a slot belongs to. Going backwards and
// inserting at the head leaves each chain in ascending slot order.
void Simulation::BuildCells() {
  size_t count = 1;
  while (count < 2 * pool.size()) count <<= 1;
  buckets.assign(count, -1);
  next_in_cell.resize(pool.size());
  cell_keys.resize(pool.size());
  for (size_t slot = pool.size(); slot-- > 0;) {
    const Car& car = pool[slot];
    if (car.status != 1) continue;
    const int64_t key = CellKey(CellOf(car.position.x), CellOf(car.position.y));
    cell_keys[slot] = key;
    int64_t& head = buckets[Bucket(key)];
    next_in_cell[slot] = head;
    head = int64_t(slot);
  }
}

// ---- choosing the way on ----

bool Simulation::Choose(Car& car, const Edge& current, Edge& next, uint32_t& next_lane, Curve& curve, bool strict) {
  // The second pass drops only the lane rule. A strict pass that fails has drawn no random
  // numbers, because the first candidate to reach the draw is always taken.
  return ChooseOnce(car, current, next, next_lane, curve, strict) ||
         (strict && ChooseOnce(car, current, next, next_lane, curve, false));
}

bool Simulation::ChooseOnce(Car& car, const Edge& current, Edge& next, uint32_t& next_lane, Curve& curve, bool strict) {
  Edge edges[Graph::kMaxOutgoing];
  const int count = Graph::Outgoing(current.to, edges);
  // Near the camera's own road, turns leading away from it are preferred.
  const float ex = focus.x - current.point.x, ey = focus.y - current.point.y;
  const float e2 = ex * ex + ey * ey;
  const bool near_road = focus_valid != 0 && current.water == 0 && std::fabs(focus.z - current.point.z) < 12 &&
                         140.0f * 140.0f < e2 && e2 < 500.0f * 500.0f &&
                         std::fabs(ex * current.direction.y - current.direction.x * ey) < 60;
  const auto lane_rule_holds = [&](const Edge& q) {
    if (current.water != 0) return true;
    // With unit directions, 0.77 is a turn of about 50 degrees. Such a turn to one side is allowed
    // only from lane 0, to the other only from the last lane.
    const float c = cross_xy(current.direction, q.direction);
    if (c > 0.77f && car.to_lane != 0) return false;
    if (c < -0.77f && car.to_lane + 1 != current.lanes) return false;
    return true;
  };

  bool taken = false, preferred_seen = false;
  float sum = 0;
  Curve candidate;
  for (int i = 0; i < count; ++i) {
    const Edge& q = edges[i];
    const float d = dot(current.direction, q.direction);
    // Drops the way straight back, changes between road and water, and near reversals. Edges
    // without lanes must go here too, before q.lanes - 1 wraps around.
    if (q.to == current.from || q.water != current.water || q.lanes == 0 || d < -0.75f) continue;
    if (strict && !lane_rule_holds(q)) continue;
    const uint32_t lane = std::min(q.lanes - 1, car.to_lane);
    if (!candidate.Build(current, car.to_lane, q, lane)) continue;
    const bool preferred = near_road && -0.3f < d && d < 0.8f && lane_rule_holds(q) &&
                           std::fabs(ex * q.direction.y - ey * q.direction.x) > 140;
    if (preferred_seen && !preferred) continue;
    // The first preferred edge throws away what was picked before it, and from then on ordinary
    // edges are skipped.
    if (preferred && !preferred_seen) {
      preferred_seen = true;
      sum = 0;
      taken = false;
    }
    const float weight = d > 0.85f ? 5.0f : 1.0f;
    sum += weight;
    // Picks by weight in one pass without knowing the total. With weights 5, 1, 1 the first is
    // taken at once, then replaced with chance 1/6 and 1/7, so it survives with 5/6 * 6/7 = 5/7.
    if (DistantTraffic::RandomFraction(car) < weight / sum) {
      next = q;
      next_lane = lane;
      curve = candidate;
      taken = true;
    }
  }
  return taken;
}

void Simulation::Position(Car& car) {
  const float t = car.curve.ParameterAt(car.progress);
  const CVector point = car.curve.Point(t);
  car.position = {point.x, point.y, point.z + 0.55f};
  car.direction = car.curve.Direction(t);
}

// ---- collisions ----

bool Simulation::Overlap(const CVector& pa, const CVector& da, const CVector& pb, const CVector& db) {
  if (std::fabs(pb.z - pa.z) > 3) return false;
  const float cx = pb.x - pa.x, cy = pb.y - pa.y;
  // Two boxes of half size 2.9 by 1.2 can touch only up to about 6.28 apart, whose square is 39.4,
  // so this early exit loses no overlap.
  if (cx * cx + cy * cy > 40) return false;
  const float a[2] = {da.x, da.y}, a_normal[2] = {da.y, -da.x};
  const float b[2] = {db.x, db.y}, b_normal[2] = {db.y, -db.x};
  const float* axes[4] = {a, a_normal, b, b_normal};
  const auto project = [](const float* u, const float* n) { return std::fabs(u[0] * n[0] + u[1] * n[1]); };
  // Two rectangles are apart if a gap shows along one of their four axes. For cars in line with
  // the same heading the reach is 2.9 + 2.9 = 5.8, so 5.5 apart overlaps and 6 does not.
  for (const float* n : axes) {
    const float c = std::fabs(cx * n[0] + cy * n[1]);
    const float reach =
        2.9f * project(a, n) + 1.2f * project(a_normal, n) + 2.9f * project(b, n) + 1.2f * project(b_normal, n);
    if (c >= reach) return false;
  }
  return true;
}

}  // namespace vl::host::native::p2
