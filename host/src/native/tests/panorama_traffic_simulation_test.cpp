// The distant traffic's simulation pieces: the target, the cars' generators, the cell
// table, the choice of the way on at a crossing and a car's pose on its curve.
#include "vl/host/native/panorama_traffic_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "traffic_test_support.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/testkit/native_test.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace p2;
using DistantTraffic::Car;
using DistantTraffic::Curve;
using DistantTraffic::Edge;

// TargetCars scales 1000 cars by density, hour and weather. Half density gives 325 at hour 5 and
// 500 at hour 6, so the early hours count 0.65 of the others. NaN has to give 0 explicitly,
// because converting it to an integer is undefined.
TEST(TrafficTarget, DensityHourAndWeather) {
  struct Case {
    const char* name;
    float density;
    uint8_t hour;
    float weather_1, weather_2;
    uint32_t target;
  };
  // Full weather multiplies both reductions: 0.78 * 0.84 * 1000 is 655.2, and the conversion drops
  // the fraction, leaving 655.
  const Case cases[] = {
      {"no density", 0, 12, 0, 0, 0},
      {"half before 6 o'clock, in single precision", 0.5f, 5, 0, 0, 325},
      {"half from 6 o'clock", 0.5f, 6, 0, 0, 500},
      {"above 1, clamped", 2, 12, 0, 0, 1000},
      {"below 0, clamped", -1, 12, 0, 0, 0},
      {"full weather", 1, 12, 1, 1, uint32_t((1 - 0.22f) * (1 - 0.16f) * 1000)},
      {"a density that is not a number", NAN, 12, 0, 0, 0},
      {"a weather that is not a number", 1, 12, NAN, 0, 0},
      {"a weather far out of range", 1, 12, -1e30f, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DistantTraffic::TargetCars(c.density, c.hour, c.weather_1, c.weather_2), c.target);
  }
}

TEST(TrafficRandom, XorshiftFromEachSlotsSeed) {
  Car car;
  car.rng = 1;
  // Traced: 1 ^ 1 << 13 is 8193, the shift right by 17 adds nothing, and 8193 ^ 8193 << 5 is
  // 270369.
  EXPECT_EQ(DistantTraffic::NextRandom(car), 270369u);  // xorshift32 (13, 17, 5) of 1
  EXPECT_EQ(car.rng, 270369u);
  // RandomFraction advances the generator, so the copy is taken first and draws the same number.
  // The low 16 bits over 65536 stay below 1.
  Car copy = car;
  EXPECT_FLOAT_EQ(DistantTraffic::RandomFraction(car), float(DistantTraffic::NextRandom(copy) & 0xFFFF) / 65536);

  // Seeds must differ, or two slots would draw the same sequence, and none may be 0, a state
  // xorshift never leaves.
  std::set<uint32_t> seeds;
  for (uint32_t slot = 0; slot < Simulation::kPoolSize; ++slot) seeds.insert(DistantTraffic::SlotSeed(slot));
  EXPECT_EQ(seeds.size(), Simulation::kPoolSize);
  EXPECT_EQ(seeds.count(0), 0u);
  EXPECT_EQ(DistantTraffic::SlotSeed(0), 0x2C9277B5u ^ 0x9E3779B9u);
}

TEST(TrafficCells, ActiveCarsByFortyUnitCell) {
  Simulation sim;
  sim.pool.resize(5);
  // The places straddle cell borders: 39.9 is still in cell 0 and 40 starts cell 1. -0.5 belongs
  // to cell -1, so coordinates are rounded down; truncation would put it in cell 0.
  const CVector places[] = {{1, 1, 0}, {39.9f, 0, 0}, {40, 0, 0}, {-0.5f, -0.5f, 0}, {1, 1, 0}};
  for (size_t i = 0; i < 5; ++i) {
    sim.pool[i].position = places[i];
    // The last car shares slot 0's place but is inactive, so cell (0, 0) must list slots 0 and 1
    // without slot 4.
    sim.pool[i].status = i == 4 ? 0 : 1;
  }
  sim.BuildCells();
  EXPECT_EQ(sim.buckets.size(), 16u);
  const auto in_cell = [&](int32_t cx, int32_t cy) {
    std::vector<size_t> slots;
    sim.ForEachInCell(cx, cy, [&](size_t slot) { slots.push_back(slot); });
    return slots;
  };
  EXPECT_EQ(in_cell(0, 0), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(in_cell(1, 0), (std::vector<size_t>{2}));
  EXPECT_EQ(in_cell(-1, -1), (std::vector<size_t>{3}));
  EXPECT_TRUE(in_cell(5, 5).empty());
}

class TrafficChoice : public NativeTest {
 protected:
  // A two-lane one-way road north from node 0 to node 1 at the origin, and its exits:
  // west (a sharp left turn) and, when `ahead`, north.
  Edge road_in(bool ahead) {
    const Link north{.to = 1, .x = 0, .y = -20, .attached = 1, .lane_byte = 2};
    const Link west{.to = 2, .x = -20, .y = 0, .dx = -100, .dy = 0, .attached = 2, .lane_byte = 2};
    const Link onward{.to = 3, .x = 0, .y = 20, .attached = 3, .lane_byte = 2};
    std::vector<Link> exits{west};
    if (ahead) exits.push_back(onward);
    write_area({{0, -40, 0, 0}, {0, 0, 0, 0}, {-40, 0, 0, 0}, {0, 40, 0, 0}}, {{north}, exits});
    Edge out[Graph::kMaxOutgoing];
    EXPECT_EQ(Graph::Outgoing(0, out), 1);
    return out[0];
  }

  // The exits taken from `current` in lane `lane` over many generators.
  std::set<uint32_t> exits_taken(const Edge& current, uint32_t lane, bool strict) {
    std::set<uint32_t> taken;
    // The seeds are fixed, so the set is the same on each run, while 64 different generators give
    // each permitted exit a chance to turn up.
    for (uint32_t slot = 0; slot < 64; ++slot) {
      Car car;
      car.rng = DistantTraffic::SlotSeed(slot);
      car.to_lane = lane;
      Edge next;
      // 9 is no valid lane on these two-lane roads, so a choice that succeeds without setting the
      // lane fails the check below.
      uint32_t next_lane = 9;
      Curve curve;
      if (sim.Choose(car, current, next, next_lane, curve, strict)) {
        taken.insert(next.to);
        EXPECT_LT(next_lane, next.lanes);
      }
    }
    return taken;
  }

  Simulation sim;
};

TEST_F(TrafficChoice, SharpLeftTurnsNeedLaneZeroUnlessNothingElseLeads) {
  const Edge with_ahead = road_in(true);
  // Node 2 is the sharp left and node 3 the way ahead. From lane 1 a strict choice refuses the
  // turn; lane 0 or a choice that is not strict permits both.
  EXPECT_EQ(exits_taken(with_ahead, 1, true), (std::set<uint32_t>{3}));
  EXPECT_EQ(exits_taken(with_ahead, 0, true), (std::set<uint32_t>{2, 3}));
  EXPECT_EQ(exits_taken(with_ahead, 1, false), (std::set<uint32_t>{2, 3}));
  // Only the turn: the strict pass finds nothing and the retry takes it.
  EXPECT_EQ(exits_taken(road_in(false), 1, true), (std::set<uint32_t>{2}));
}

TEST(TrafficPosition, CurvePointRaisedAndItsDirection) {
  Edge a, b;
  a.lane_offset = b.lane_offset = 0;
  b.point = {0, 50, 0};
  Car car;
  // The curve runs from the origin to 50 north, so a progress of 10 should lie near y = 10, with
  // the car raised 0.55 above the path.
  ASSERT_TRUE(car.curve.Build(a, 0, b, 0));
  car.progress = 10;
  Simulation::Position(car);
  EXPECT_NEAR(car.position.y, 10, 0.05);
  EXPECT_FLOAT_EQ(car.position.z, 0.55f);
  EXPECT_NEAR(car.direction.y, 1, 1e-5);
}

class TrafficClear : public NativeTest {};

TEST_F(TrafficClear, ReleasesTheSevenCoronasOfEachActiveCar) {
  panorama::reset_corona_pool();
  // For id 0x7F000000 the shift drops the top bits, giving 0x7C000000 to 0x7C000003, and the
  // offsets give 0x7F000000, 0x7E000000 and 0x7D000000. The next id shares none of these.
  const auto corona_ids = [](uint32_t id) {
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < 4; ++k) ids.push_back((id << 2 | k) ^ 0x80000000u);
    for (uint32_t offset : {0u, 0x1000000u, 0x2000000u}) ids.push_back(id - offset);
    return ids;
  };
  Simulation sim;
  sim.pool.resize(2);
  // The second car stays inactive although its coronas are registered too, which shows that Clear
  // goes by status and leaves other ids alone.
  sim.pool[0].status = 1;
  sim.pool[0].id = sim.id_base;
  sim.pool[1].id = sim.id_base + 1;
  for (const Car& car : sim.pool) {
    for (uint32_t id : corona_ids(car.id)) p2::register_corona(id, 255, 255, 255, 255, 10, 0, 0, 1, 1000);
  }
  // Time, cursor and cells get contents first, so that the checks after Clear can tell a reset
  // from untouched defaults.
  sim.accumulator = 0.02f;
  sim.spawn_cursor = 7;
  sim.BuildCells();
  sim.Clear();
  for (uint32_t id : corona_ids(sim.id_base)) EXPECT_FALSE(panorama::state().corona_ids.contains(id)) << id;
  for (uint32_t id : corona_ids(sim.id_base + 1)) EXPECT_TRUE(panorama::state().corona_ids.contains(id)) << id;
  EXPECT_TRUE(sim.pool.empty());
  EXPECT_TRUE(sim.buckets.empty());
  EXPECT_EQ(sim.accumulator, 0);
  EXPECT_EQ(sim.spawn_cursor, 0u);
}

}  // namespace
}  // namespace vl::host::native
