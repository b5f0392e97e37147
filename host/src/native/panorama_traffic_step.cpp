// One step of the distant traffic (1/30 s): each road car looks ahead along its way, is
// blocked by the cars on it, plans its speed against red lights, the cars it follows and
// those crossing its way, and moves unless that would run it into another car.
#include <algorithm>
#include <cmath>

#include "vl/host/native/panorama_traffic_simulation.hpp"

namespace vl::host::native::p2 {
namespace {

using DistantTraffic::Car;
using DistantTraffic::Curve;
using DistantTraffic::Edge;

// Bounds RunOn, which could otherwise go round for ever on curves of no length.
constexpr uint32_t kMaxCurveChanges = 8;
constexpr float kSampleSpacing = 5;
// A red light holds a car this far before the end of its curve.
constexpr float kStopShort = 4;
constexpr int kResolutionPasses = 8;
// Resolve tests only pairs closer than this, measured between their present positions.
constexpr float kCollisionReach = 12;
constexpr float kNeighbourHeight = 3;

bool same_edge(const Edge& a, const Edge& b) { return a.from == b.from && a.to == b.to; }
bool road(const Car& car) { return car.status == 1 && car.water == 0; }

// What the car's curve gives at a distance along it, raised to the reference point.
void pose_at(const Car& car, float progress, CVector& position, CVector& direction) {
  // Has to give the same pose as Simulation::Position, since Resolve judges moves by it that
  // Commit then makes.
  const float t = car.curve.ParameterAt(progress);
  const CVector point = car.curve.Point(t);
  position = {point.x, point.y, point.z + 0.55f};
  direction = car.curve.Direction(t);
}

bool red_light_ahead(const Car& car, const uint8_t (&stop)[3]) {
  return (car.to.signal == 1 || car.to.signal == 2) && stop[car.to.signal] != 0;
}

// j drives on where i's way leads, or i on where j's does.
bool chained(const Car& i, const Car& j) {
  return (same_edge(j.from, i.to) && j.from_lane == i.to_lane) || (same_edge(i.from, j.to) && i.from_lane == j.to_lane);
}
bool same_from(const Car& i, const Car& j) { return same_edge(i.from, j.from) && i.from_lane == j.from_lane; }
bool same_to(const Car& i, const Car& j) { return same_edge(i.to, j.to) && i.to_lane == j.to_lane; }
float remaining(const Car& car) { return car.curve.length - car.progress; }

// Of two cars whose ways merge: whether j goes first, by less distance left, then by id.
bool goes_first_by_distance(const Car& car, const Car& j) {
  // With 10 units left against 12, the car with 10 goes first. The id settles ties, so of two cars
  // exactly one yields.
  const float mine = remaining(car), theirs = remaining(j);
  return theirs < mine || (theirs == mine && j.id < car.id);
}
// The same for boats, by the address (area << 16 | index) of the node their ways start from.
bool goes_first_by_node(const Car& car, const Car& j) {
  return j.from.from < car.from.from || (j.from.from == car.from.from && j.id < car.id);
}

// The first of a's look-ahead samples that overlaps any of b's; kSamples when none does.
uint64_t first_conflict(const Simulation& sim, size_t a, size_t b) {
  // Compares places and not times: cars that would pass the same spot at different moments
  // conflict too.
  for (uint64_t k = 0; k < sim.sample_count[a]; ++k) {
    for (uint64_t m = 0; m < sim.sample_count[b]; ++m) {
      if (Simulation::Overlap(sim.samples[a][k], sim.sample_directions[a][k], sim.samples[b][m],
                              sim.sample_directions[b][m]))
        return k;
    }
  }
  return Simulation::kSamples;
}

}  // namespace

// Carries progress beyond the curve's end over to the next curves. It returns false at a dead end,
// with the car held at the end of its curve. LookAhead and Step run it on copies, whose random
// state is copied too, so the turns they foresee are those Commit takes in the same step.
bool Simulation::RunOn(Car& car) {
  for (uint32_t change = 0; change < kMaxCurveChanges && car.progress >= car.curve.length; ++change) {
    Edge next;
    uint32_t lane = 0;
    Curve curve;
    if (!Choose(car, car.to, next, lane, curve, true)) {
      car.progress = car.curve.length;
      return false;
    }
    // A car at 43 on a curve of 40 starts the next one at 3.
    car.progress -= car.curve.length;
    car.from = car.to;
    car.from_lane = car.to_lane;
    car.to = next;
    car.to_lane = lane;
    car.curve = curve;
  }
  return true;
}

// Runs in phases over the whole pool. Positions and speeds change only in Commit, so the phases
// before it see all cars where the step began, and the cell table stays valid for their lookups.
// The look-aheads must all be finished before Plan, which compares the samples of two cars.
void Simulation::Step() {
  const size_t n = pool.size();
  BuildCells();
  advance.assign(n, 0);
  step_speed.assign(n, 0);
  next_position.resize(n);
  next_direction.resize(n);
  samples.resize(n);
  sample_directions.resize(n);
  sample_count.assign(n, kSamples);
  for (size_t i = 0; i < n; ++i) {
    Car& car = pool[i];
    if (car.status != 1) continue;
    car.previous_position = car.position;
    car.previous_direction = car.direction;
    // Cars that are leaving keep this as their next pose, so Resolve sees them as standing
    // obstacles.
    next_position[i] = car.position;
    next_direction[i] = car.direction;
    if (car.water == 0) LookAhead(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (road(pool[i])) Block(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (pool[i].status == 1) Plan(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!road(pool[i]) || pool[i].leaving != 0) continue;
    // Works on a copy, because the move is only tentative until Resolve has passed it.
    Car copy = pool[i];
    copy.progress += advance[i];
    RunOn(copy);
    pose_at(copy, copy.progress, next_position[i], next_direction[i]);
  }
  Resolve();
  for (size_t i = 0; i < n; ++i) {
    if (pool[i].status == 1 && pool[i].leaving == 0) Commit(i);
  }
}

// Samples 5 units apart from the car's progress on, through the curves Choose would take,
// ending early before a red light.
void Simulation::LookAhead(size_t slot) {
  Car copy = pool[slot];
  Samples& points = samples[slot];
  Samples& directions = sample_directions[slot];
  pose_at(copy, copy.progress, points[0], directions[0]);
  uint64_t count = 1;
  while (count < kSamples) {
    float next = copy.progress + kSampleSpacing;
    bool last = false;
    const float length = copy.curve.length;
    // A car already more than 0.05 past the stopping point drives on. On a curve of 50 with
    // progress 43, the next sample would be at 48, beyond 46, so it is set to 46 and ends the
    // look-ahead.
    if (red_light_ahead(copy, stop) && copy.progress <= length - (kStopShort - 0.05f) && next >= length - kStopShort) {
      next = std::max(length - kStopShort, 0.0f);
      last = true;
    }
    copy.progress = next;
    // The result can be ignored: at a dead end the car is held at the end, and the remaining
    // samples repeat that place.
    RunOn(copy);
    pose_at(copy, copy.progress, points[count], directions[count]);
    ++count;
    if (last) break;
  }
  sample_count[slot] = count;
}

// The first sample that runs into a car on the same way ends the look-ahead there.
void Simulation::Block(size_t slot) {
  const Car& car = pool[slot];
  ForEachNear(car.position, [&](size_t other) {
    const Car& j = pool[other];
    if (other == slot || !road(j) || sample_count[slot] < 2) return;
    if (dot(car.direction, j.direction) < 0.5f) return;
    if (!same_from(car, j) && !chained(car, j)) return;
    // Starts at 1 because sample 0 is the car's own pose, so at least one sample is left. The
    // bound shrinks with each blocking car, which leaves the nearest obstacle's cut whatever the
    // order of the neighbours.
    for (uint64_t k = 1; k < sample_count[slot]; ++k) {
      if (Overlap(samples[slot][k], sample_directions[slot][k], j.position, j.direction)) {
        sample_count[slot] = k;
        return;
      }
    }
  });
}

// Gathers the lowest of several speed limits in v and the shortest of several distances in
// max_advance, then turns them into the advance for this step. Nothing moves here. Fading, waiting
// and leaving are written straight to the car, though, so cars planned later in the step already
// see them.
void Simulation::Plan(size_t slot) {
  Car& car = pool[slot];
  const bool water = car.water != 0;
  if (car.leaving != 0) {
    // Fading out takes 18 steps or 0.6 s for a car and 24 steps or 0.8 s for a boat. Only then is
    // the slot free for Spawn.
    car.fade = std::max(car.fade - (water ? 1.0f / 24 : 1.0f / 18), 0.0f);
    if (car.fade <= 0) {
      car.status = 0;
      ReleaseCoronas(car);
    }
    return;
  }
  car.fade = std::min(car.fade + 1.0f / 36, 1.0f);
  // Tested before the edges are used below, and a car that fails fades out where it stands.
  if (!Graph::Valid(car.from) || !Graph::Valid(car.to)) {
    car.leaving = 1;
    return;
  }

  const float length = car.curve.length;
  float v = std::min({car.from.speed, car.to.speed, car.cruise_speed});
  // Slows to 8 around the bend itself, from 25 units before the lead-in ends to 25 units after the
  // lead-out begins. Turns under about 37 degrees are taken at full speed.
  if (dot(car.from.direction, car.to.direction) < 0.8f && car.curve.lead_in - 25 < car.progress &&
      car.progress < length - car.curve.lead_out + 25)
    v = std::min(v, 8.0f);
  const bool was_waiting = car.waiting != 0;
  car.waiting = 0;
  float max_advance = 1000;
  const float min_gap = water ? 35.0f : 6.0f, time_gap = water ? 0.8f : 0.55f, gain = water ? 0.5f : 0.8f;
  if (!water && red_light_ahead(car, stop)) {
    const float d = length - car.progress - kStopShort;
    if (d >= -0.05f) {
      // The root asks for braking at 3 units/s², less than the 4 that the speed change below
      // allows, so the car can follow it. With 24 units left it may do 12.
      const float held = std::max(d, 0.0f);
      max_advance = std::min(held, 1000.0f);
      v = std::min(v, std::sqrt(6 * held));
      // Waiting at a light keeps Commit from retiring the car as stuck.
      car.waiting = held < 45 ? 1 : 0;
    }
  }

  uint32_t jam = 0;
  ForEachNear(car.position, [&](size_t other) {
    const Car& j = pool[other];
    if (other == slot || std::fabs(j.position.z - car.position.z) > kNeighbourHeight || j.water != car.water) return;
    const CVector delta{j.position.x - car.position.x, j.position.y - car.position.y, j.position.z - car.position.z};
    float ahead = dot(delta, car.direction);
    float lateral = std::fabs(delta.x * car.direction.y - car.direction.x * delta.y);
    const float align = dot(car.direction, j.direction);
    const bool from_alike = same_from(car, j), to_alike = same_to(car, j), chain = chained(car, j);
    bool related = from_alike || to_alike || chain;
    // Both come onto the same edge from different ways and each has the other in front. If both
    // followed, both would stop, so the order rule lets only one of them follow.
    const bool merging = to_alike && !from_alike && ahead > 0 && dot(delta, j.direction) < 0;
    if (merging) related = water ? goes_first_by_node(car, j) : goes_first_by_distance(car, j);

    // Counts cars crawling close ahead, for the jam test at the end.
    if (j.leaving == 0 && align > 0.5f && 0 < ahead && ahead < 40 && lateral < 3 &&
        j.speed < std::max(j.cruise_speed / 4, 1.0f))
      ++jam;

    if (related) {
      const bool same_way = from_alike && to_alike;
      if (same_way) {
        // On the same curve the distance along it counts, since the straight line would be too
        // short in a bend.
        ahead = j.progress - car.progress;
        lateral = 0;
      }
      const float lateral_limit = water ? 5.0f : merging ? 6.0f : 1.8f;
      if (0 < ahead && ahead <= 70 && lateral <= lateral_limit && (align > 0.7f || same_way)) {
        // Passes waiting back through a queue, so that cars behind the first at a light aren't
        // retired either.
        if (j.waiting != 0) car.waiting = 1;
        const float gap = std::max(ahead - min_gap, 0.0f);
        max_advance = std::min(max_advance, gap);
        // For a road car at speed 10 with the other 20 ahead, the gap is 14 and v may exceed the
        // other's speed by 0.8 * (14 - 5.5) = 6.8.
        v = std::min(v, std::max(j.speed + gain * (gap - time_gap * car.speed), 0.0f));
      }
    }

    if (j.from.from == car.from.from) return;
    if (!water) {
      if (chain || distance2_xy(car.position, j.position) >= 60.0f * 60.0f) return;
      const uint64_t a = first_conflict(*this, slot, other), b = first_conflict(*this, other, slot);
      // The car that needs more samples to reach the conflict yields: with a = 4 and b = 2 this
      // one does. The id settles ties.
      bool yield = a > b || (a == b && j.id < car.id);
      if (to_alike) yield = goes_first_by_distance(car, j);
      if (yield && a <= 5) {
        // Stops one sample short of the conflict: a = 4 gives 15 units and a speed of at most
        // about 7.7.
        const float s = std::max(float(a) - 1, 0.0f) * kSampleSpacing;
        max_advance = std::min(max_advance, s);
        v = std::min(v, std::sqrt(4 * s));
      }
      return;
    }
    // Boats whose courses cross before the node both head for.
    const float c = cross_xy(car.direction, j.direction);
    // The lower bound on c also keeps the divisions below away from nearly parallel courses.
    if (j.from.to != car.from.to || align > 0.7f || std::fabs(c) < 0.25f) return;
    // A boat that has long been standing is ignored, or others would wait for it without end.
    if (j.speed < 0.5f && j.stuck_time > 3) return;
    // The distances each boat still has to the point where the courses cross; a negative one means
    // it has passed it.
    const float t_me = cross_xy(delta, j.direction) / c, t_j = cross_xy(delta, car.direction) / c;
    if (!(6 <= t_me && t_me <= 30 && -4 <= t_j && t_j <= 30)) return;
    const float mine = t_me / std::max(car.speed, 2.0f), theirs = std::max(t_j, 0.0f) / std::max(j.speed, 2.0f);
    // Yields if the other arrives 0.75 to 1.5 s earlier, if both arrive within 0.75 s and the
    // other's start node is lower, or if the other is less than 6 units from the crossing or past
    // it.
    const bool yield =
        (std::fabs(mine - theirs) < 1.5f && theirs < mine - 0.75f) ||
        (std::fabs(mine - theirs) <= 0.75f && j.from.from < car.from.from) ||
        t_j < 6;
    if (yield) {
      // Not negative, as t_me is at least 6 here, so the root is defined.
      const float s = t_me - 6;
      max_advance = std::min(max_advance, s);
      v = std::min(v, std::sqrt(6 * s));
    }
  });

  // The time spent at the light must not count towards being stuck afterwards.
  if (car.waiting == 0 && was_waiting) car.stuck_time = 0;
  if (!water && jam >= 3 && car.stuck_time > 0.75f) {
    car.leaving = 1;
    return;
  }
  // Per step; times 30 this is braking at 4 units/s² and speeding up at 3.5 for cars and 2 for
  // boats.
  const float change = std::clamp(v - car.speed, -0.13333334f, water ? 0.06666667f : 0.11666667f);
  const float speed = std::max(car.speed + change, 0.0f);
  // max_advance is a hard limit and can stop a car faster than the braking above would.
  const float step = std::min(max_advance, speed / 30);
  advance[slot] = step;
  step_speed[slot] = step * 30;
}

// Cars whose next poses would overlap: one of each pair stays where it is.
void Simulation::Resolve() {
  const size_t n = pool.size();
  const auto halt = [&](size_t i) {
    advance[i] = step_speed[i] = 0;
    next_position[i] = pool[i].position;
    next_direction[i] = pool[i].direction;
  };
  // Pairs that overlap already are left out, otherwise neither could ever drive clear of the
  // other.
  const auto near_pair = [&](size_t i, size_t j) {
    return j != i && road(pool[j]) &&
           distance2_xy(pool[i].position, pool[j].position) < kCollisionReach * kCollisionReach &&
           !Overlap(pool[i].position, pool[i].direction, pool[j].position, pool[j].direction);
  };
  int passes_changed = 0;
  // Halting one car can put it in the way of another, so the passes repeat until one changes
  // nothing.
  for (int pass = 0; pass < kResolutionPasses; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (!road(pool[i]) || !(advance[i] > 0)) continue;
      ForEachNear(pool[i].position, [&](size_t j) {
        if (!(advance[i] > 0) || !near_pair(i, j)) return;
        if (!Overlap(next_position[i], next_direction[i], next_position[j], next_direction[j])) return;
        // If j stands still or its present place is in the way, halting j wouldn't help, so i
        // stops. Otherwise j does.
        if (advance[j] == 0 || Overlap(next_position[i], next_direction[i], pool[j].position, pool[j].direction))
          halt(i);
        else
          halt(j);
        changed = true;
      });
    }
    if (!changed) break;
    ++passes_changed;
  }
  // Reached only when all eight passes changed something. A car then stops if either pose of its
  // neighbour is in its way. Its next pose may stay as it is, because Commit reads only advance
  // and step_speed.
  if (passes_changed < kResolutionPasses) return;
  for (size_t i = 0; i < n; ++i) {
    if (!road(pool[i]) || advance[i] == 0) continue;
    ForEachNear(pool[i].position, [&](size_t j) {
      if (advance[i] == 0 || !near_pair(i, j)) return;
      if (Overlap(next_position[i], next_direction[i], pool[j].position, pool[j].direction) ||
          Overlap(next_position[i], next_direction[i], next_position[j], next_direction[j]))
        advance[i] = step_speed[i] = 0;
    });
  }
}

void Simulation::Commit(size_t slot) {
  Car& car = pool[slot];
  car.speed = step_speed[slot];
  float limit;
  if (car.water == 0) {
    // Slow driving adds to the stuck time and normal driving takes it off twice as fast, so a
    // short move in a jam doesn't clear it.
    if (car.speed < car.cruise_speed / 4 && car.cruise_speed > 1)
      car.stuck_time += kStep;
    else
      car.stuck_time = std::max(car.stuck_time - 2 * kStep, 0.0f);
    // 8 to 11 s depending on the id, so the cars of one jam don't all leave at once.
    limit = 8 + float(car.id & 3);
  } else {
    if (car.speed < 0.5f && car.cruise_speed > 1)
      car.stuck_time += kStep;
    else
      car.stuck_time = 0;
    limit = 24 + float(car.id % 12);
  }
  if (car.stuck_time > limit && car.waiting == 0) {
    car.leaving = 1;
    return;
  }
  car.progress += advance[slot];
  // A dead end makes the car fade out at the end of its curve.
  if (!RunOn(car)) car.leaving = 1;
  Position(car);
}

}  // namespace vl::host::native::p2
