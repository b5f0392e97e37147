// The capture of the distant lamps at the game's instance loader, their completion when
// the moving things are initialised (free-standing coronas, traffic lights, pool
// directions), the entities' light stamps and the shutdown of the corona pool.
#include "handler_test_support.hpp"
#include "panorama_scene.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <cmath>
#include <functional>
#include <numbers>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

// Writes entities, model records and collision data into simulated game memory, runs the handlers
// over them and compares the shared State with the expected lamps. Rows go into State first, keyed
// by model and row number; load() then lets the loader handler turn them into lamps, and hook()
// runs the later stages by name. The initialisation hook consumes the rows, so instances have to
// be loaded before it runs. Lamps refer to their entity by an index into entity_stamps, which ties
// the capture, stamping and shutdown tests together.
constexpr uint16_t kLamppost = 120, kSignal = 121, kOther = 122;
// The pointer table at kRecords has 0x1000 bytes before kRecord, room for 1024 models. There is
// one record and one collision block, so every model given a record shares them and the latest
// give_record decides their contents.
constexpr uint32_t kRecords = 0x00C50000, kRecord = 0x00C51000, kCollision = 0x00C52000;
// Entities lie 0x40 bytes apart, which leaves room for 512 of them before kMatrices.
constexpr uint32_t kEntities = 0x00C40000, kMatrices = 0x00C48000;
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// The state outlives a single test, so SetUp empties each container that these tests count or
// index. A lamp left from an earlier test would shift the indices used in the expectations.
class DistantLamps : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    State& s = state();
    s.rows.clear();
    s.lamps.clear();
    s.entity_by_position.clear();
    s.entity_stamps.clear();
    s.traffic_light_lamps.clear();
    s.corona_slots.clear();
    s.free_slots.clear();
    s.corona_ids.clear();
    // Captures are accepted only while this flag is set; with 0 the loader handler adds no lamps
    // even when rows exist.
    s.rows_loaded = 1;
    mem::write_u32(game::kModelRecordsOperand, kRecords);
  }

  static DatLight row(float ox, float oy, float oz, float size = 1, Rgba colour = {255, 255, 255, 255}) {
    DatLight r;
    r.offset = {ox, oy, oz};
    r.colour = colour;
    r.size = size;
    r.draw_distance = 500;
    return r;
  }

  // The key holds the model in the upper half and the row number in the lower: model 120, row 1 is
  // 0x00780001. Row numbers must therefore stay below 65536.
  static void add_row(uint16_t model, uint32_t n, const DatLight& r) { state().rows[uint32_t(model) << 16 | n] = r; }

  // The model's record: draw distance, and a collision model from lowest to highest z.
  static void give_record(uint16_t model, float draw_distance, bool collision = true) {
    mem::write_u32(kRecords + 4 * model, kRecord);
    mem::write<float>(kRecord + 0x18, draw_distance);
    // A zero pointer stands for a model without collision. The bounds below are written all the
    // same, but then nothing in the record leads to them.
    mem::write_u32(kRecord + 0x14, collision ? kCollision : 0);
    // Lowest and highest z relative to the model's origin. They span 12.25 units, a fraction
    // chosen so that truncation of the height shows.
    mem::write<float>(kCollision + 0x08, -2.5f);
    mem::write<float>(kCollision + 0x14, 9.75f);
  }

  // Entity n of the model at the position and heading.
  static uint32_t entity(uint32_t n, uint16_t model, Vec3 at, float heading = 0) {
    // Entities with different n can exist side by side. The matrix pointer at 0x14 is not set
    // here; a test that wants a position from a matrix writes it afterwards.
    const uint32_t e = kEntities + 0x40 * n;
    mem::write<float>(e + 4, at.x);
    mem::write<float>(e + 8, at.y);
    mem::write<float>(e + 12, at.z);
    mem::write<float>(e + 0x10, heading);
    mem::write<uint16_t>(e + 0x22, model);
    return e;
  }

  // The game's loader gives the entity; the handler runs in its place.
  HandlerRun load(uint32_t e) {
    // The fake stands at the original routine's address and returns e, zero included. Its
    // reference is kept so that a test can check which arguments the handler passed on.
    loader = &fake_game_routine(kOriginal, kCdecl, 2).returns(e);
    // The two words are the loader's stack arguments, with distinct values so that a swap or a
    // loss would be noticed.
    return run_redirected(p2_load_object_instance, kSite, kOriginal, {.words = {0x1111, 0x2222}});
  }

  static HandlerRun hook(const char* name, const Call& call = {}) {
    return run_hook(find_mid_hook(name), 0x0053C000, call);
  }

  // Null until load() runs; each further load() replaces it with the latest fake.
  GameFake* loader = nullptr;
};

// First of the capture tests, so that the process has not printed the once line yet.
TEST_F(DistantLamps, TheCaptureLineIsPrintedOnce) {
  add_row(kLamppost, 0, row(0, 0, 1));
  // The once line belongs to the process, so the check runs in a child and leaves the parent's
  // state untouched. Failed expectations reach the parent through the exit status.
  const vl::testkit::ChildRun child = in_child([&] {
    EXPECT_EQ(load(entity(0, kOther, {10, 10, 0})).log, "");
    // This instance stands at x = 0, y = 0 and so adds no lamp, yet the line comes: it depends on
    // the model having rows, not on a lamp being stored.
    EXPECT_EQ(load(entity(1, kLamppost, {0, 0, 0})).log, "[P2] LOD lights: a lamppost instance was captured\n");
    EXPECT_EQ(load(entity(2, kLamppost, {10, 10, 0})).log, "");
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(DistantLamps, AnInstancePlacesTheLightsOfItsModel) {
  DatLight searchlight = row(2, 0, 5);
  searchlight.searchlight = 1;
  // Above the 600 of the model's record, so the limit applies to this row, while the second row
  // keeps its smaller 500.
  searchlight.draw_distance = 900;
  searchlight.has_pool = 1;
  searchlight.pool_radius = 8;
  searchlight.pool_intensity = 40;
  searchlight.pool_colour = {255, 230, 180, 255};
  add_row(kLamppost, 0, searchlight);
  add_row(kLamppost, 1, row(0, 3, 6));
  // A row of a different model, which must not turn up among the two lamps.
  add_row(kOther, 0, row(0, 0, 1));
  give_record(kLamppost, 600);
  const uint32_t e = entity(0, kLamppost, {100, 200, 10}, kHalfPi);

  const HandlerRun run = load(e);
  // The loader is cdecl: the handler leaves the arguments for the caller to pop and hands the
  // entity back in eax.
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), e);
  ASSERT_EQ(loader->calls().size(), 1u);
  EXPECT_EQ(loader->calls()[0].args, (std::vector<uint32_t>{0x1111, 0x2222}));

  const State& s = state();
  ASSERT_EQ(s.lamps.size(), 2u);
  const Lamp& a = s.lamps[0];
  const Lamp& b = s.lamps[1];
  // A quarter turn: the model's x axis points along y.
  EXPECT_NEAR(a.position.x, 100, 1e-4);
  EXPECT_NEAR(a.position.y, 202, 1e-4);
  EXPECT_FLOAT_EQ(a.position.z, 15);
  // The model's y axis now points along negative x, so the offset of 3 gives 100 - 3 = 97.
  EXPECT_NEAR(b.position.x, 97, 1e-4);
  EXPECT_NEAR(b.position.y, 200, 1e-4);
  EXPECT_EQ(a.offset.x, 2);
  EXPECT_EQ(a.heading, kHalfPi);
  EXPECT_EQ(a.draw_distance, 600);  // limited by the model's
  EXPECT_EQ(b.draw_distance, 500);
  EXPECT_EQ(a.searchlight_height, 12);  // trunc(9.75 + 2.5)
  EXPECT_EQ(b.searchlight_height, 0);
  // The foot in world coordinates: the entity's z of 10 plus the collision model's lowest z of
  // -2.5.
  EXPECT_FLOAT_EQ(a.bottom_z, 7.5f);
  EXPECT_EQ(a.has_pool, 1);
  EXPECT_EQ(a.pool_radius, 8);
  EXPECT_EQ(a.pool_colour.green, 230);
  for (const Lamp& l : s.lamps) {
    // Axis 2 is also what a lamp gets that is no traffic light bulb, and class 3 is the result for
    // a colour outside the other classes, here white.
    EXPECT_EQ(l.traffic_axis, 2);
    EXPECT_EQ(l.colour_class, 3);
    EXPECT_EQ(l.near_hide_distance, 300);
    EXPECT_EQ(l.entity_index, 0);
    EXPECT_EQ(l.model, kLamppost);
    EXPECT_EQ(l.presence_fade, 0);
  }
  // Both lamps belong to one entity, so there is a single stamp, still 0 because the entity has
  // not processed its lights.
  EXPECT_EQ(s.entity_stamps, (std::vector<uint32_t>{0}));
  EXPECT_EQ(s.entity_by_position.at(position_key({100, 200, 10})), 0);
}

TEST_F(DistantLamps, WithoutARecordOrCollisionModel) {
  DatLight r = row(0, 0, 1);
  r.searchlight = 1;
  r.draw_distance = 2000;
  add_row(kLamppost, 0, r);
  load(entity(0, kLamppost, {50, 50, 0}));
  // The same model now has a record but no collision pointer. The draw distance is limited from
  // here on, while the foot stays unknown.
  give_record(kLamppost, 600, false);
  load(entity(1, kLamppost, {80, 50, 0}));
  const State& s = state();
  ASSERT_EQ(s.lamps.size(), 2u);
  // Without a record there is nothing to limit the row's own distance.
  EXPECT_EQ(s.lamps[0].draw_distance, 2000);
  // NaN marks an unknown foot. The searchlight height stays 0 for the same reason, although the
  // row asks for a searchlight.
  EXPECT_TRUE(std::isnan(s.lamps[0].bottom_z));
  EXPECT_EQ(s.lamps[0].searchlight_height, 0);
  EXPECT_EQ(s.lamps[1].draw_distance, 600);
  EXPECT_TRUE(std::isnan(s.lamps[1].bottom_z));
}

TEST_F(DistantLamps, InstancesThatAddNoLamps) {
  add_row(kLamppost, 0, row(0, 0, 1));
  struct Case {
    const char* what;
    uint32_t entity;
    uint8_t rows_loaded;
  };
  // The entity() calls write their memory while the table is built, before any load. The first
  // case has z = 30, which shows that x and y alone decide.
  const Case cases[] = {
      {"at x = 0, y = 0", entity(0, kLamppost, {0, 0, 30}), 1},
      {"of a model without rows", entity(1, kOther, {10, 10, 0}), 1},
      {"after the rows were discarded", entity(2, kLamppost, {10, 10, 0}), 0},
      {"no entity", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().rows_loaded = c.rows_loaded;
    const HandlerRun run = load(c.entity);
    EXPECT_TRUE(run.returned_popping(0));
    // The caller gets the loader's result unchanged even when nothing is captured, including the
    // null entity.
    EXPECT_EQ(run.eax(), c.entity);
    EXPECT_TRUE(state().lamps.empty());
    EXPECT_TRUE(state().entity_stamps.empty());
  }
}

TEST_F(DistantLamps, TrafficLightAxisFromTheAngleTheLightFaces) {
  add_row(kSignal, 0, row(0, 0, 5, kTrafficLightSize, {0, 255, 0, 255}));
  add_row(kSignal, 1, row(0, 0, 6, 0.46f));
  // 60, 150 and 240 give axis 2 while 90 and 300 give axis 1, so these three limits lie outside
  // the ranges of axis 1.
  const std::pair<double, uint8_t> cases[] = {{90, 1}, {300, 1}, {0, 2}, {60, 2}, {150, 2}, {180, 2}, {240, 2}};
  uint32_t n = 0;
  for (const auto& [angle, axis] : cases) {
    SCOPED_TRACE(angle);
    // Index 0 must be this turn's bulb. The entity stamps are left to grow, as each turn places
    // its entity at a new x.
    state().lamps.clear();
    // The game's routine leaves ecx and edx changed; the handler gives back the loader's.
    GameFake& facing = fake_game_routine(game::kTrafficLightAngle, kCdecl, 1)
                           .returns_x87(angle)
                           .does([](X86State& st, const GameCall&) {
                             st.gpr.ecx.value = 1;
                             st.gpr.edx.value = 2;
                           });
    const uint32_t e = entity(n, kSignal, {10.0f + float(n) * 10, 10, 0});
    ++n;
    const HandlerRun run = load(e);
    EXPECT_TRUE(run.kept({Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    EXPECT_EQ(run.top(), run.top_before());  // the angle was popped
    ASSERT_EQ(facing.calls().size(), 1u);  // only for the bulb
    EXPECT_EQ(facing.calls()[0].args[0], e);
    ASSERT_EQ(state().lamps.size(), 2u);
    EXPECT_EQ(state().lamps[0].traffic_axis, axis);
    EXPECT_EQ(state().lamps[0].colour_class, 0);
    // The second row has a different size, so it is no bulb and keeps axis 2 without the angle
    // being asked for.
    EXPECT_EQ(state().lamps[1].traffic_axis, 2);
  }
}

TEST_F(DistantLamps, InstancesAtOneRoundedPositionShareTheirEntity) {
  add_row(kLamppost, 0, row(0, 0, 1));
  add_row(kOther, 0, row(0, 0, 1));
  // Positions are compared in sixteenths. In x, 100.01 and 100.02 both become 1600, and in z,
  // 10.03 and 9.97 both become 160, so the first two instances match. The third has 100.1, which
  // becomes 1602.
  load(entity(0, kLamppost, {100.01f, -200.02f, 10.03f}));
  load(entity(1, kOther, {100.02f, -200.01f, 9.97f}));  // its lower-detail twin
  load(entity(2, kLamppost, {100.1f, -200.02f, 10.03f}));
  const State& s = state();
  ASSERT_EQ(s.lamps.size(), 3u);
  EXPECT_EQ(s.lamps[0].entity_index, 0);
  EXPECT_EQ(s.lamps[1].entity_index, 0);
  EXPECT_EQ(s.lamps[2].entity_index, 1);
  // Lamps are not merged, only their entities: three lamps share two stamps.
  EXPECT_EQ(s.entity_stamps.size(), 2u);
}

TEST(DistantLampKeys, PositionKeyAndColourClass) {
  // Sixteenths rounded half away from zero, in 21-bit two's complement fields.
  EXPECT_EQ(position_key({1, 0, 0}), 16u);
  EXPECT_EQ(position_key({1.0f / 32, 0, 0}), 1u);
  EXPECT_EQ(position_key({-1.0f / 32, 0, 0}), 0x1FFFFFu);
  EXPECT_EQ(position_key({0, 2, 0}), 32u << 21);
  // x starts at bit 0, y at bit 21 and z at bit 42. Here -1 becomes -16 sixteenths, which is
  // 0x1FFFF0 in 21 bits; without the mask the sign bits would spill out of the field.
  EXPECT_EQ(position_key({0, 0, -1}), uint64_t(0x1FFFF0) << 42);
  struct Case {
    Rgba colour;
    uint8_t expected;
  };
  // Many cases sit on either side of a limit: red 250 still gives class 1 and 249 does not, green
  // 99 or blue 151 fall out of it, and a green with red 1 is no longer class 0. The entry with
  // alpha 0 shows that alpha does not prevent a match.
  const Case cases[] = {
      {{255, 150, 0, 255}, 1}, {{255, 20, 0, 255}, 2},  {{0, 255, 0, 255}, 0},    {{255, 255, 255, 255}, 3},
      {{250, 100, 150, 0}, 1}, {{249, 150, 0, 255}, 3}, {{255, 99, 1, 255}, 3},   {{0, 249, 0, 255}, 3},
      {{1, 255, 0, 255}, 3},   {{255, 0, 0, 255}, 2},   {{255, 100, 151, 255}, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colour_class(c.colour), c.expected)
        << int(c.colour.red) << " " << int(c.colour.green) << " " << int(c.colour.blue);
}

// A pool lamp of model kLamppost at (x, y), facing `heading`, on entity `n`.
void add_pool_lamp(int32_t n, float x, float y, float heading = 0, uint16_t model = kLamppost, float z = 5) {
  // The lamp goes straight into the state, without the loader or a position key, so fields not set
  // here keep their defaults.
  Lamp l;
  l.position = {x, y, z};
  l.heading = heading;
  l.entity_index = n;
  l.model = model;
  l.pool_radius = 8;
  l.pool_intensity = 40;
  l.has_pool = 1;
  state().lamps.push_back(l);
  // entity_index must be a valid index into the stamps, and their number is what the
  // initialisation reports as entities.
  if (state().entity_stamps.size() <= size_t(n)) state().entity_stamps.resize(size_t(n) + 1);
}

TEST_F(DistantLamps, PoolDirectionsPointAtTheNearestParallelSibling) {
  struct Case {
    const char* what;
    std::function<void()> siblings;  // beside lamp 0 at (1000, 1000) of entity 0
    float x, y;                       // lamp 0's direction
  };
  // A sibling counts when it has the same model, another entity, a parallel or opposite heading, a
  // similar height and a distance between 15 and 80, both excluded. The direction is a unit
  // vector: an offset of (15, 20) has length 25 and gives (0.6, 0.8). Without a sibling it stays
  // (0, 0).
  const Case cases[] = {
      {"a sibling 25 units away", [] { add_pool_lamp(1, 1000, 1025); }, 0, 1},
      {"in the next cell", [] { add_pool_lamp(1, 955, 1000); }, -1, 0},
      {"facing the other way", [] { add_pool_lamp(1, 1015, 1020, std::numbers::pi_v<float>); }, 0.6f, 0.8f},
      {"the nearer of two", [] {
         add_pool_lamp(1, 1000, 1060);
         // The nearer one, 30 units away, is added last, so taking the first match would give (0,
         // 1) instead.
         add_pool_lamp(2, 1030, 1000);
       }, 1, 0},
      {"15 units away", [] { add_pool_lamp(1, 1015, 1000); }, 0, 0},
      {"80 units away", [] { add_pool_lamp(1, 1080, 1000); }, 0, 0},
      {"of another model", [] { add_pool_lamp(1, 1025, 1000, 0, kOther); }, 0, 0},
      {"of the same instance", [] { add_pool_lamp(0, 1025, 1000); }, 0, 0},
      {"turned a quarter", [] { add_pool_lamp(1, 1025, 1000, kHalfPi); }, 0, 0},
      {"7 units higher", [] { add_pool_lamp(1, 1025, 1000, 0, kLamppost, 12); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().lamps.clear();
    // Lamps and stamps are cleared together because the entity indices start again at 0.
    state().entity_stamps.clear();
    add_pool_lamp(0, 1000, 1000);
    c.siblings();
    hook("p2_moving_things_init");
    EXPECT_NEAR(state().lamps[0].pool_direction[0], c.x, 1e-6);
    EXPECT_NEAR(state().lamps[0].pool_direction[1], c.y, 1e-6);
  }
}

TEST_F(DistantLamps, InitialisationCompletesTheLamps) {
  add_pool_lamp(0, 100, 100);
  state().lamps[0].searchlight_height = 12;
  Lamp bulb;
  bulb.size = kTrafficLightSize;
  bulb.entity_index = 0;
  bulb.position = {100, 100, 8};
  state().lamps.push_back(bulb);
  DatLight corona = row(1520, -1680, 42, 3, {255, 150, 0, 255});
  corona.searchlight = 7;
  corona.draw_distance = 1200;
  add_row(kAdditionalCoronas, 0, corona);
  // A free-standing row of the bulb's size counts as a traffic light too, which makes lamp 3 the
  // second one in the summary.
  add_row(kAdditionalCoronas, 1, row(5, 6, 7, kTrafficLightSize));
  // Rows under kNoModel or an ordinary model do not become lamps here; they are discarded with the
  // rest.
  add_row(kNoModel, 0, row(9, 9, 9));
  add_row(kLamppost, 0, row(1, 1, 1));

  const HandlerRun run = hook("p2_moving_things_init");
  EXPECT_EQ(run.resume, 0x0053C000u);
  EXPECT_EQ(run.log,
            "[P2] LOD lights: 4 lamps registered (2 traffic lights, 1 entities, 1 light pools, 2 searchlights)\n");
  const State& s = state();
  EXPECT_TRUE(s.rows.empty());
  // With the flag at 0, an instance loaded from now on adds no lamps.
  EXPECT_EQ(s.rows_loaded, 0);
  ASSERT_EQ(s.lamps.size(), 4u);
  const Lamp& free = s.lamps[2];
  EXPECT_EQ((std::vector<float>{free.position.x, free.position.y, free.position.z}),
            (std::vector<float>{1520, -1680, 42}));
  // There is no entity to be relative to, so offset and position both hold the row's coordinates.
  EXPECT_EQ(free.offset.x, 1520);
  // Taken directly from the row's searchlight value, since there is no collision model to measure.
  EXPECT_EQ(free.searchlight_height, 7);
  // The row's 1200 is not carried over: free-standing lamps get 0 here and 0 as the near limit.
  EXPECT_EQ(free.draw_distance, 0);
  EXPECT_EQ(free.near_hide_distance, 0);
  // -1 means no entity, so code that looks up a stamp must test for it before indexing.
  EXPECT_EQ(free.entity_index, -1);
  EXPECT_EQ(free.colour_class, 1);
  EXPECT_TRUE(std::isnan(free.bottom_z));
  EXPECT_EQ(s.traffic_light_lamps, (std::vector<uint32_t>{1, 3}));

  // The corona pool is fresh: the first corona takes slot 0.
  EXPECT_EQ(s.corona_slots.size(), kCoronaSlots);
  EXPECT_EQ(s.free_slots.size(), kCoronaSlots);
  register_corona(7, 1, 1, 1, 1, {0, 0, 0}, 1, 100, 0, 0, 0, 0, {0, 0, 0});
  EXPECT_EQ(s.corona_ids.at(7), 0u);
}

TEST_F(DistantLamps, EntitiesAreStampedWhileTheyProcessTheirLights) {
  add_row(kLamppost, 0, row(0, 0, 1));
  const uint32_t placed = entity(0, kLamppost, {10, 20, 3});
  load(placed);
  load(entity(1, kLamppost, {40, 20, 3}));
  state().frame_counter = 77;
  hook("p2_process_lights_for_entity", {.registers = {{Reg::ecx, placed}}});
  // The second one has moved: its matrix holds its position now.
  const uint32_t moved = entity(2, kOther, {0, 0, 0});
  // Once the matrix pointer is set, the position comes from the matrix at 0x30 and the entity's
  // own (0, 0, 0) is ignored. It matches the second lamppost although the model differs, since the
  // position alone is the key.
  mem::write_u32(moved + 0x14, kMatrices);
  mem::write<float>(kMatrices + 0x30, 40);
  mem::write<float>(kMatrices + 0x34, 20);
  mem::write<float>(kMatrices + 0x38, 3);
  state().frame_counter = 78;
  hook("p2_process_lights_for_entity", {.registers = {{Reg::ecx, moved}}});
  // One unit away is 16 sixteenths, a different key. The lookup finds nothing and must not add an
  // entity, so there are still two stamps.
  hook("p2_process_lights_for_entity", {.registers = {{Reg::ecx, entity(3, kLamppost, {11, 20, 3})}}});
  EXPECT_EQ(state().entity_stamps, (std::vector<uint32_t>{77, 78}));
}

TEST_F(DistantLamps, ShutdownFreesEveryCoronaAndKeepsTheLamps) {
  add_pool_lamp(0, 100, 100);
  hook("p2_moving_things_init");
  register_corona(7, 1, 1, 1, 1, {0, 0, 0}, 1, 100, 0, 0, 0, 0, {0, 0, 0});
  register_corona(8, 1, 1, 1, 1, {0, 0, 0}, 1, 100, 0, 0, 0, 0, {0, 0, 0});
  hook("p2_moving_things_shutdown");
  const State& s = state();
  EXPECT_EQ(s.corona_slots.size(), kCoronaSlots);
  EXPECT_EQ(s.corona_slots[1].id, 0u);
  EXPECT_TRUE(s.corona_ids.empty());
  EXPECT_EQ(s.free_slots.size(), kCoronaSlots);
  // Slot 0 is at the back of the free list again, as a fresh pool gives slot 0 to its first
  // corona.
  EXPECT_EQ(s.free_slots.back(), 0u);
  EXPECT_EQ(s.lamps.size(), 1u);
  EXPECT_EQ(s.entity_stamps.size(), 1u);

  // With no slots there must be no free indices either, or a later registration would index an
  // empty vector.
  state().corona_slots.clear();  // before any initialisation
  hook("p2_moving_things_shutdown");
  EXPECT_TRUE(s.free_slots.empty());
}

}  // namespace
}  // namespace vl::host::native
