// The distant traffic's update and step on synthetic paths: the time steps, the target,
// retiring and spawning around the camera, red lights and their queues, stuck cars,
// merging, and two runs from one start.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "panorama_scene.hpp"
#include "traffic_test_support.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace p2;
using DistantTraffic::Car;
using DistantTraffic::Edge;

float distance_xy(const CVector& a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

class TrafficTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    panorama::state().distant_traffic = 2;
    panorama::reset_corona_pool();
    fake_game_routine(game::kPathAreaRequest, kStdcall, 4);  // thiscall: the callee pops
    set_lights(0, 0);
    traffic_init();
  }
  void TearDown() override {
    traffic_shutdown();
    NativeTest::TearDown();
  }

  // The colours of the two traffic-light phases (0 green, 2 red).
  static void set_lights(uint32_t phase_1, uint32_t phase_2) {
    fake_game_routine(game::kTrafficLightPhase1, kCdecl, 0).returns(phase_1);
    fake_game_routine(game::kTrafficLightPhase2, kCdecl, 0).returns(phase_2);
  }

  static void update(const TrafficFrame& frame, int frames = 1) {
    write_frame(frame);
    on_guest([&](X86State& state) {
      for (int i = 0; i < frames; ++i) traffic_update(state);
    });
  }

  static std::vector<const Car*> active() {
    std::vector<const Car*> cars;
    for (const Car& car : traffic_simulation().pool)
      if (car.status == 1) cars.push_back(&car);
    return cars;
  }
};

TEST_F(TrafficTest, TheFirstUpdateAsksForThePathAreasAndMakesTheWholePool) {
  write_town(5, 60);
  update({.x = 100, .y = 200, .view = 300, .step = 0});
  const std::vector<GameCall> calls = game_calls();
  ASSERT_FALSE(calls.empty());
  const GameCall& request = calls.front();
  EXPECT_EQ(request.address, game::kPathAreaRequest);
  EXPECT_EQ(request.ecx(), game::kPathFinder);
  const float expected[] = {-200, 400, -100, 500};
  for (int i = 0; i < 4; ++i) {
    float value;
    std::memcpy(&value, &request.args[size_t(i)], 4);
    EXPECT_EQ(value, expected[i]) << i;
  }
  const Simulation& sim = traffic_simulation();
  ASSERT_EQ(sim.pool.size(), Simulation::kPoolSize);
  for (uint32_t slot : {0u, 1u, 999u}) {
    EXPECT_EQ(sim.pool[slot].id, 0x7F000000u + slot);
    EXPECT_EQ(sim.pool[slot].rng, DistantTraffic::SlotSeed(slot));
  }
  EXPECT_EQ(sim.focus_valid, 1);
}

TEST_F(TrafficTest, TimeStepsOfZeroAndOfMoreThanAQuarterSecond) {
  write_town(9, 60, 1);
  const TrafficFrame frame{.x = 240, .y = 240, .view = 480, .step = 1};
  update(frame, 5);  // 0.1 s: cars spawn and take three steps
  const std::vector<const Car*> before = active();
  ASSERT_FALSE(before.empty());
  std::vector<CVector> poses;
  for (const Car* car : before) poses.push_back(car->position);
  const float accumulator = traffic_simulation().accumulator;

  TrafficFrame still = frame;
  still.step = 0;
  still.density = 0;  // would retire cars near the camera
  update(still);
  EXPECT_EQ(active().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i]->position.x, poses[i].x);
    EXPECT_EQ(before[i]->position.y, poses[i].y);
    EXPECT_EQ(before[i]->leaving, 0);
  }
  EXPECT_EQ(traffic_simulation().accumulator, accumulator);

  // 1.2 s of game time: 0.25 s are simulated, 7 or 8 steps of fading in.
  traffic_shutdown();
  traffic_init();
  TrafficFrame slow = frame;
  slow.step = 60;
  update(slow);
  ASSERT_FALSE(active().empty());
  for (const Car* car : active()) {
    const float steps = car->fade * 36;
    EXPECT_TRUE(std::fabs(steps - 7) < 1e-3 || std::fabs(steps - 8) < 1e-3) << steps;
  }
  EXPECT_LT(traffic_simulation().accumulator, Simulation::kStep);
}

TEST_F(TrafficTest, CarsSpawnBetween260UnitsAndTheViewDistance) {
  write_town(13, 60, 1);
  const TrafficFrame frame{.x = 360, .y = 360, .view = 420, .step = 0.5f};
  for (int i = 0; i < 20; ++i) {
    update(frame);
    for (const Car* car : active()) {
      if (car->fade != 0) continue;  // it has moved since it spawned
      const float d = distance_xy(car->position, frame.x, frame.y);
      EXPECT_GE(d, 260 - 1e-3) << car->id;
      EXPECT_LE(d, 420 + 1e-3) << car->id;
    }
  }
  EXPECT_GT(active().size(), 40u);
}

TEST_F(TrafficTest, TheTargetRetiresSurplusCarsOnlyNearTheCameraOrBeyondTheView) {
  write_town(16, 60, 1);
  TrafficFrame frame{.x = 450, .y = 450, .view = 450, .density = 0.3f, .hour = 5, .step = 0.5f};
  const uint32_t target = DistantTraffic::TargetCars(0.3f, 5, 0, 0);
  EXPECT_EQ(target, 195u);
  for (int i = 0; i < 60; ++i) {
    update(frame);
    ASSERT_LE(active().size(), target);
  }
  EXPECT_EQ(active().size(), target);

  // No more wanted, and the camera moved: the cars near it and those beyond its view
  // leave; the rest stay.
  frame.density = 0;
  frame.x = 240;
  update(frame);
  size_t near = 0, kept = 0;
  for (const Car* car : active()) {
    const float d = distance_xy(car->position, frame.x, frame.y);
    const bool retire = d < 120 || d > 450;
    EXPECT_EQ(car->leaving, retire ? 1 : 0) << d;
    near += d < 120 ? 1 : 0;
    kept += retire ? 0 : 1;
  }
  EXPECT_GT(near, 0u);
  EXPECT_GT(kept, 0u);
}

TEST_F(TrafficTest, CarsFartherThanTheViewAnd300MoreLeaveWhateverTheTarget) {
  write_town(13, 60, 1);
  TrafficFrame frame{.x = 360, .y = 360, .view = 420, .step = 0.5f};
  update(frame, 20);
  ASSERT_GT(active().size(), 20u);
  frame.x += 500;
  update(frame);
  size_t beyond_view = 0, beyond_limit = 0;
  for (const Car* car : active()) {
    const float d = distance_xy(car->position, frame.x, frame.y);
    if (std::fabs(d - 720) < 2) continue;
    EXPECT_EQ(car->leaving, d > 720 ? 1 : 0) << d;
    beyond_view += d > 420 && d < 720 ? 1 : 0;
    beyond_limit += d > 720 ? 1 : 0;
  }
  EXPECT_GT(beyond_view, 0u);
  EXPECT_GT(beyond_limit, 0u);
}

TEST_F(TrafficTest, TwoRunsFromOneStartGiveIdenticalPoses) {
  write_town(13, 60, 1, 900);
  const TrafficFrame frame{.x = 360, .y = 360, .view = 600, .step = 2};
  const auto run = [&] {
    traffic_shutdown();
    traffic_init();
    update(frame, 150);
    std::vector<Car> cars(traffic_simulation().pool);
    return cars;
  };
  const std::vector<Car> first = run(), second = run();
  ASSERT_EQ(first.size(), second.size());
  size_t moving = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(std::memcmp(&first[i].position, &second[i].position, sizeof(CVector)), 0) << i;
    EXPECT_EQ(std::memcmp(&first[i].direction, &second[i].direction, sizeof(CVector)), 0) << i;
    EXPECT_EQ(first[i].status, second[i].status) << i;
    moving += first[i].status == 1 && first[i].speed > 1 ? 1 : 0;
  }
  EXPECT_GT(moving, 20u);
}

// ---- single cars on a straight road ----

// A one-way road north, nodes 0 to 5 100 apart; the link from 2 to 3 has a signal of
// axis 1. The edges leaving node i.
class TrafficRoad : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    write_line(kSpawnAlways);
    sim.Reserve();
    sim.pool.resize(Simulation::kPoolSize);
    for (uint32_t slot = 0; slot < Simulation::kPoolSize; ++slot) {
      sim.pool[slot].id = sim.id_base + slot;
      sim.pool[slot].rng = DistantTraffic::SlotSeed(slot);
    }
  }

  // The line of nodes with these flags, each linked to the next (signals count on roads only).
  static void write_line(uint32_t flags) {
    std::vector<Node> nodes;
    std::vector<std::vector<Link>> links;
    for (uint32_t i = 0; i < 6; ++i) {
      nodes.push_back({0, 100.0f * float(i), 0, flags});
      if (i == 5) continue;
      Link link{.to = i + 1, .x = 0, .y = 100.0f * float(i) + 50, .attached = i + 1, .lane_byte = 1};
      if (i == 2) {
        link.lane_byte |= kSignalTowardsAttached;
        link.axis = 1;
      }
      links.push_back({link});
    }
    write_area(nodes, links);
  }

  static Edge edge(uint32_t node) {
    Edge out[Graph::kMaxOutgoing];
    EXPECT_EQ(Graph::Outgoing(node, out), 1);
    return out[0];
  }

  // A car from the edge leaving `node` onto the next one.
  Car& put(uint32_t slot, uint32_t node, float progress, float speed, float cruise = 16) {
    Car& car = sim.pool[slot];
    car.from = edge(node);
    car.to = edge(node + 1);
    EXPECT_TRUE(car.curve.Build(car.from, 0, car.to, 0));
    car.progress = progress;
    car.speed = speed;
    car.cruise_speed = cruise;
    car.fade = 1;
    car.status = 1;
    car.water = car.from.water;
    Simulation::Position(car);
    return car;
  }

  void steps(int count) {
    on_guest([&](X86State&) {
      for (int i = 0; i < count; ++i) sim.Step();
    });
  }

  Simulation sim;
};

TEST_F(TrafficRoad, ARedLightHoldsTheCarFourUnitsBeforeItsCurvesEndAndQueuesThoseBehind) {
  sim.stop[1] = 1;
  Car& first = put(0, 1, 20, 16);
  Car& second = put(1, 1, 5, 16);
  Car& third = put(2, 0, 40, 16);  // on the curve before
  steps(30 * 20);
  EXPECT_NEAR(first.progress, first.curve.length - 4, 0.06);
  EXPECT_LT(first.speed, 0.01);
  for (const Car* car : {&first, &second, &third}) {
    EXPECT_EQ(car->waiting, 1) << car->id;
    EXPECT_EQ(car->leaving, 0) << car->id;
    EXPECT_EQ(car->status, 1) << car->id;
  }
  EXPECT_GT(first.stuck_time, 12);  // longer than any limit, and waiting

  // Green again: all of them drive on.
  sim.stop[1] = 0;
  steps(30 * 3);
  for (const Car* car : {&first, &second, &third}) {
    EXPECT_EQ(car->waiting, 0) << car->id;
    EXPECT_GT(car->speed, 4) << car->id;
  }
}

TEST_F(TrafficRoad, ACarWaitsFrom45UnitsBeforeTheStoppingPoint) {
  struct Case {
    float before_stop;
    uint8_t red;
    uint8_t waiting;
  };
  const Case cases[] = {{46, 1, 0}, {44, 1, 1}, {0, 1, 1}, {44, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before_stop);
    sim.stop[1] = c.red;
    Car& car = put(0, 1, 0, 0, 16);
    car.progress = car.curve.length - 4 - c.before_stop;
    Simulation::Position(car);
    steps(1);
    EXPECT_EQ(car.waiting, c.waiting);
    car.status = 0;
  }
}

TEST_F(TrafficRoad, ACarStandingLongerThanItsLimitIsRetired) {
  // Each car stands behind one that does not move; its limit is 8 + (id & 3) seconds.
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t slot = 4 * k + k;  // id & 3 == k
    put(slot, uint32_t(k % 2 == 0 ? 1 : 3), 10, 0);
    put(slot + 1, uint32_t(k % 2 == 0 ? 1 : 3), 16, 0, 0);  // 6 ahead: the minimum gap
    sim.pool[slot + 1].position.x += 300.0f * float(k);     // apart from the other pairs
    sim.pool[slot].position.x += 300.0f * float(k);
  }
  for (int step = 1; step <= 30 * 12; ++step) {
    steps(1);
    for (uint32_t k = 0; k < 4; ++k) {
      const Car& car = sim.pool[5 * k];
      const float limit = 8 + float(k);
      const float t = float(step) / 30;
      if (t < limit - 0.05f) {
        ASSERT_EQ(car.leaving, 0) << "limit " << limit << " at " << t;
      } else if (t > limit + 0.1f) {
        ASSERT_EQ(car.leaving, 1) << "limit " << limit << " at " << t;
      }
    }
  }
}

// ---- boats ----

TEST_F(TrafficTest, BoatsSpawnOnAWaterLoopInsideTheTownAndKeepApart) {
  // The loop's corners at (+-300, +-300): every point of it lies 300 to 425 from the
  // camera at the origin, inside the spawning band.
  write_town(1, 600, 1, -300);
  const TrafficFrame frame{.x = 0, .y = 0, .view = 700, .step = 2};
  size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    update(frame);
    const std::vector<const Car*> boats = active();
    most = std::max(most, boats.size());
    for (const Car* boat : boats) {
      ASSERT_EQ(boat->water, 1);
      EXPECT_GE(boat->cruise_speed, 8 * 0.85f - 1e-4f);
      EXPECT_LE(boat->cruise_speed, 8 * 1.149f + 1e-4f);
      EXPECT_LE(boat->speed, boat->cruise_speed + 1e-4f);
      const float d = distance_xy(boat->position, 0, 0);
      EXPECT_GE(d, 299);
      EXPECT_LE(d, 425);
      for (const Car* other : boats) {
        if (other == boat) continue;
        EXPECT_GT(std::sqrt(distance2_xy(boat->position, other->position)), 30) << i;
      }
    }
  }
  // The loop is 2400 long and a boat spawns 90 clear of the others.
  EXPECT_GE(most, 3u);
  EXPECT_LE(most, 27u);
}

// A one-way waterway north, nodes 0 to 5 100 apart.
class TrafficWaterway : public TrafficRoad {
 protected:
  void SetUp() override {
    TrafficRoad::SetUp();
    write_line(kWaterNode | kSpawnAlways);
  }
};

TEST_F(TrafficWaterway, ABoatSpeedsUpMoreGentlyThanACarAndStops35BehindTheBoatAhead) {
  Car& boat = put(0, 0, 0, 0, 8);
  ASSERT_EQ(boat.water, 1);
  steps(30);
  EXPECT_NEAR(boat.speed, 30 * 0.06666667f, 1e-3);  // cars gain 3.5 a second
  boat.status = 0;

  const Car& leader = put(1, 0, 60, 0, 0);
  const Car& follower = put(2, 0, 0, 8, 8);
  for (int step = 0; step < 30 * 20; ++step) {
    steps(1);
    ASSERT_GE(leader.progress - follower.progress, 35 - 1e-3) << step;
  }
  EXPECT_NEAR(leader.progress - follower.progress, 35, 0.5);
  EXPECT_LT(follower.speed, 0.01);
}

TEST_F(TrafficWaterway, ABoatStandingLongerThanItsLimitIsRetired) {
  // Each boat stands 35 behind a boat that does not move; its limit is 24 + (id mod 12)
  // seconds: ids 0x7F000000 + slot give 24 for slot 8 and 35 for slot 7.
  struct Pair {
    uint32_t slot, leader, node;
    float limit;
  };
  const Pair pairs[] = {{8, 1, 0, 24}, {7, 2, 2, 35}};
  for (const Pair& p : pairs) {
    ASSERT_EQ(24 + float((0x7F000000u + p.slot) % 12), p.limit);
    put(p.slot, p.node, 10, 0, 8);
    put(p.leader, p.node, 45, 0, 0);
  }
  for (int step = 1; step <= 30 * 37; ++step) {
    steps(1);
    const float t = float(step) / 30;
    for (const Pair& p : pairs) {
      const Car& boat = sim.pool[p.slot];
      if (t < p.limit - 0.05f) {
        ASSERT_EQ(boat.leaving, 0) << "limit " << p.limit << " at " << t;
      } else if (t > p.limit + 0.1f) {
        ASSERT_EQ(boat.leaving, 1) << "limit " << p.limit << " at " << t;
      }
      EXPECT_EQ(sim.pool[p.leader].leaving, 0);  // a boat without a cruise speed is never stuck
    }
  }
}

// Boats from two areas meeting at node 0 of area 0 (X, at the origin): the west boat
// comes from a node of area 0, the east boat from node 0 of area 1. Area 0's tables lie
// above area 1's, so the node records are in the opposite order of the node addresses
// (area << 16 | index), which decide.
class TrafficBoats : public TrafficRoad {
 protected:
  static constexpr uint32_t kWater = kWaterNode | kSpawnAlways;

  // Area 0: X, then the nodes given with their links; area 1: the east node, linked to X.
  static void write_areas(const std::vector<Node>& nodes, const std::vector<std::vector<Link>>& links,
                          const Node& east) {
    write_area(nodes, links, 0, area_base(1));
    write_area({east}, {{one_way(0, east, nodes[0])}}, 1, area_base(0));
    ASSERT_LT(mem::read_u32(game::kPathNodes + 4), mem::read_u32(game::kPathNodes));
  }

  // A boat from `node` onto X's edge to `next`, `progress` along its curve, at 8.
  Car& put_boat(uint32_t slot, uint32_t node, uint32_t next, float progress) {
    Car& boat = sim.pool[slot];
    Edge out[Graph::kMaxOutgoing];
    EXPECT_EQ(Graph::Outgoing(node, out), 1);
    boat.from = out[0];
    const int count = Graph::Outgoing(0, out);
    for (int k = 0; k < count; ++k)
      if (out[k].to == next) boat.to = out[k];
    EXPECT_TRUE(boat.curve.Build(boat.from, 0, boat.to, 0));
    boat.progress = progress;
    boat.speed = boat.cruise_speed = 8;
    boat.fade = 1;
    boat.status = 1;
    boat.water = 1;
    Simulation::Position(boat);
    return boat;
  }
};

TEST_F(TrafficBoats, OfTwoBoatsDueAtACrossingAtOnceTheOneFromTheLowerNodeAddressGoesFirst) {
  // Two straight courses crossing at X at right angles: south-west to north-east (nodes
  // 3, X, 1) and south-east to north-west (east node, X, 2), each boat 25 from X.
  const std::vector<Node> nodes = {
      {0, 0, 0, kWater}, {400, 400, 0, kWater}, {-400, 400, 0, kWater}, {-400, -400, 0, kWater}};
  const Node east{400, -400, 0, kWater};
  write_areas(nodes, {{one_way(1, nodes[0], nodes[1]), one_way(2, nodes[0], nodes[2])}, {}, {},
                      {one_way(0, nodes[3], nodes[0])}},
              east);
  // Slot 0 would win a tie by id: the east boat takes it.
  const Car& east_boat = put_boat(0, 1u << 16, 2, 200 * std::sqrt(2.0f) - 25);
  const Car& west_boat = put_boat(1, 3, 1, 200 * std::sqrt(2.0f) - 25);
  ASSERT_NEAR(east_boat.position.x, 25 / std::sqrt(2.0f), 1e-3);
  // Past X: x > 0 for the west boat, y > 0 for the east one.
  const Car* first = nullptr;
  float slowest_east = 8;
  for (int step = 0; step < 30 * 20 && first == nullptr; ++step) {
    steps(1);
    slowest_east = std::min(slowest_east, east_boat.speed);
    if (west_boat.position.x > 0) first = &west_boat;
    if (east_boat.position.y > 0 && first == nullptr) first = &east_boat;
    ASSERT_EQ(west_boat.speed, 8) << step;  // it never gives way
  }
  EXPECT_EQ(first, &west_boat);
  EXPECT_LT(slowest_east, 6);
}

TEST_F(TrafficBoats, OfTwoBoatsMergingAtOnceTheOneFromTheLowerNodeAddressGoesFirst) {
  // From the south-west (node 2) and the south-east into X's edge north to node 1,
  // which goes on to node 3; each boat about 20 from X.
  const std::vector<Node> nodes = {{0, 0, 0, kWater}, {0, 200, 0, kWater}, {-100, -100, 0, kWater}, {0, 400, 0, kWater}};
  write_areas(nodes, {{one_way(1, nodes[0], nodes[1])}, {one_way(3, nodes[1], nodes[3])}, {one_way(0, nodes[2], nodes[0])}},
              {100, -100, 0, kWater});
  const Car& east_boat = put_boat(0, 1u << 16, 1, 50);
  const Car& west_boat = put_boat(1, 2, 1, 50);
  // The first onto X's edge: its curve's edge then starts at X.
  const Car* first = nullptr;
  float slowest_east = 8;
  for (int step = 0; step < 30 * 20 && first == nullptr; ++step) {
    steps(1);
    slowest_east = std::min(slowest_east, east_boat.speed);
    if (west_boat.from.from == 0) first = &west_boat;
    if (east_boat.from.from == 0 && first == nullptr) first = &east_boat;
    ASSERT_EQ(west_boat.speed, 8) << step;
  }
  EXPECT_EQ(first, &west_boat);
  EXPECT_LT(slowest_east, 1);  // the east boat fell in behind
}

TEST_F(TrafficRoad, ACarStuckBehindThreeSlowCarsLeaves) {
  for (const uint32_t ahead : {2u, 3u}) {
    SCOPED_TRACE(ahead);
    Car& car = put(0, 1, 0, 0);
    for (uint32_t k = 1; k <= ahead; ++k) put(k, 1, 10.0f * float(k), 0, 0);  // standing, 10 apart
    steps(20);
    EXPECT_EQ(car.leaving, 0);
    steps(10);  // stuck for more than 0.75 s by now
    EXPECT_EQ(car.leaving, ahead == 3 ? 1 : 0);
    for (uint32_t k = 0; k <= ahead; ++k) {
      sim.pool[k] = Car{};
      sim.pool[k].id = sim.id_base + k;
    }
  }
}

// Two roads from the south-west and the south-east meet at node 0 and go on north.
class TrafficMerge : public TrafficRoad {
 protected:
  void SetUp() override {
    TrafficRoad::SetUp();
    const std::vector<Node> nodes = {{0, 0, 0, 0}, {0, 100, 0, 0}, {0, 200, 0, 0}, {-80, -60, 0, 0}, {80, -60, 0, 0}};
    write_area(nodes, {{one_way(1, nodes[0], nodes[1])},
                       {one_way(2, nodes[1], nodes[2])},
                       {},
                       {one_way(0, nodes[3], nodes[0])},
                       {one_way(0, nodes[4], nodes[0])}});
  }

  Car& put_merging(uint32_t slot, uint32_t node, float remaining) {
    Car& car = sim.pool[slot];
    car.from = edge(node);
    car.to = edge(0);
    EXPECT_TRUE(car.curve.Build(car.from, 0, car.to, 0));
    car.progress = car.curve.length - remaining;
    car.speed = car.cruise_speed = 10;
    car.fade = 1;
    car.status = 1;
    Simulation::Position(car);
    return car;
  }
};

TEST_F(TrafficMerge, TheCarWithLessDistanceLeftGoesFirst) {
  struct Case {
    float west_remaining, east_remaining;
    bool west_first;
  };
  for (const Case& c : {Case{60, 64, true}, Case{64, 60, false}}) {
    SCOPED_TRACE(c.west_first ? "west nearer" : "east nearer");
    Car& west = put_merging(0, 3, c.west_remaining);
    Car& east = put_merging(1, 4, c.east_remaining);
    // The first to reach the shared edge takes the lead.
    const Car* first = nullptr;
    for (int step = 0; step < 30 * 20 && first == nullptr; ++step) {
      steps(1);
      if (west.from.from == 0)
        first = &west;
      else if (east.from.from == 0)
        first = &east;
      ASSERT_FALSE(Simulation::Overlap(west.position, west.direction, east.position, east.direction)) << step;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first == &west, c.west_first);
    west.status = east.status = 0;
  }
}

}  // namespace
}  // namespace vl::host::native
