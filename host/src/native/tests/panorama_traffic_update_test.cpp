// The distant traffic's update and step on synthetic paths: the time steps, the target,
// retiring and spawning around the camera, red lights and their queues, stuck cars,
// merging, and two runs from one start.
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
    std::vector<Node> nodes;
    std::vector<std::vector<Link>> links;
    for (uint32_t i = 0; i < 6; ++i) {
      nodes.push_back({0, 100.0f * float(i), 0, kSpawnAlways});
      if (i == 5) continue;
      Link link{.to = i + 1, .x = 0, .y = 100.0f * float(i) + 50, .attached = i + 1, .lane_byte = 1};
      if (i == 2) {
        link.lane_byte |= kSignalTowardsAttached;
        link.axis = 1;
      }
      links.push_back({link});
    }
    write_area(nodes, links);
    sim.Reserve();
    sim.pool.resize(Simulation::kPoolSize);
    for (uint32_t slot = 0; slot < Simulation::kPoolSize; ++slot) {
      sim.pool[slot].id = sim.id_base + slot;
      sim.pool[slot].rng = DistantTraffic::SlotSeed(slot);
    }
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

// Two roads from the south-west and the south-east meet at node 0 and go on north.
class TrafficMerge : public TrafficRoad {
 protected:
  void SetUp() override {
    TrafficRoad::SetUp();
    const std::vector<Node> nodes = {{0, 0, 0, 0}, {0, 100, 0, 0}, {0, 200, 0, 0}, {-80, -60, 0, 0}, {80, -60, 0, 0}};
    const auto one_way = [](uint32_t to, const Node& a, const Node& b) {
      const float dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
      return Link{.to = to,
                  .x = (a.x + b.x) / 2,
                  .y = (a.y + b.y) / 2,
                  .dx = int8_t(100 * dx / l),
                  .dy = int8_t(100 * dy / l),
                  .attached = to,
                  .lane_byte = 1};
    };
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
