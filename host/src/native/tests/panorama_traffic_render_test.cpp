// The distant traffic drawn with the game's functions scripted: the light-mode coronas
// and their fading by height, neighbours and field of view; the models' lighting, their
// head and tail lights, their batches and a failed batch; and a light-mode corona in the
// lamp pass.
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "panorama_scene.hpp"
#include "traffic_test_support.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_sprites.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"
#include "vl/host/native/panorama_traffic_meshes.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace p2;
using DistantTraffic::Car;

constexpr uint32_t kVehicles = 0x00C40000, kVehicleFlags = 0x00C50000, kVehicleRecord = 0x00C50100;

uint32_t model_light(uint32_t id, uint32_t k) { return (id << 2 | k) ^ 0x80000000u; }

// A registered corona's colour, alpha and position.
struct Seen {
  uint8_t r, g, b, a;
  float x, y, z;
  auto operator<=>(const Seen&) const = default;
};

std::map<uint32_t, Seen> registered() {
  std::map<uint32_t, Seen> seen;
  const panorama::State& s = panorama::state();
  for (const auto& [id, slot] : s.corona_ids) {
    const panorama::Corona& c = s.corona_slots[slot];
    seen[id] = {c.red, c.green, c.blue, c.alpha, c.position.x, c.position.y, c.position.z};
  }
  return seen;
}

uint32_t alpha_of(uint32_t id) {
  const auto seen = registered();
  const auto found = seen.find(id);
  return found == seen.end() ? 0 : found->second.a;
}

// One immediate-mode batch as the game's transform received it.
struct Batch {
  std::vector<uint32_t> colours;
  std::vector<CVector> positions;
};

class TrafficRender : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    panorama::state().distant_traffic = 1;
    panorama::reset_corona_pool();
    fake_render_states();
    traffic_init();
    Simulation& sim = traffic_simulation();
    sim.pool.resize(Simulation::kPoolSize);
    for (uint32_t slot = 0; slot < Simulation::kPoolSize; ++slot) sim.pool[slot].id = sim.id_base + slot;
    camera({0, 0, 0});
    mem::write<float>(game::kTimecycleFarClip, 2000);
    mem::write<int32_t>(game::kScreenWidth, kWidth);
    mem::write<int32_t>(game::kScreenHeight, kHeight);
    fake_game_routine(game::kPointOnScreen, kCdecl, 6).returns(1).does([](X86State&, const GameCall& call) {
      mem::write<float>(call.args[1], 320);
      mem::write<float>(call.args[1] + 4, 240);
      mem::write<float>(call.args[2], 10);
      mem::write<float>(call.args[3], 10);
    });
    fake_game_routine(game::kGroundHeight, kCdecl, 5).returns_x87(0);  // found flag left at 0
    fake_game_routine(game::kWaterLevel, kCdecl, 6).returns(0);
    fake_game_routine(game::kIm3dTransform, kCdecl, 4).returns(1).does([this](X86State&, const GameCall& call) {
      Batch batch;
      for (uint32_t i = 0; i < call.args[1]; ++i) {
        const uint32_t v = call.args[0] + 36 * i;
        batch.positions.push_back({mem::read<float>(v), mem::read<float>(v + 4), mem::read<float>(v + 8)});
        batch.colours.push_back(mem::read_u32(v + 24));
      }
      batches.push_back(std::move(batch));
    });
    fake_game_routine(game::kIm3dDrawIndexed, kCdecl, 3).returns(1);
    fake_game_routine(game::kIm3dEnd, kCdecl, 0);
  }
  void TearDown() override {
    traffic_shutdown();
    panorama::state().distant_traffic = 2;
    NativeTest::TearDown();
  }

  static void camera(const CVector& at) {
    mem::write<float>(game::kCameraPlacement, at.x);
    mem::write<float>(game::kCameraPlacement + 4, at.y);
    mem::write<float>(game::kCameraPlacement + 8, at.z);
  }

  // A car (or boat) standing at the reference point `at`, heading `direction`.
  static Car& put(uint32_t slot, const CVector& at, const CVector& direction, uint8_t water = 0) {
    Car& car = traffic_simulation().pool[slot];
    car.status = 1;
    car.water = water;
    car.position = car.previous_position = at;
    car.direction = car.previous_direction = direction;
    car.fade = 1;
    car.cache.paint_set = 1;
    car.cache.paint = uint8_t(slot % 10);
    return car;
  }

  static void render() {
    on_guest([](X86State& state) { traffic_render(state); });
  }

  std::vector<Batch> batches;
};

// The guest blocks are made on the first frame drawn: each child below is the first to
// draw (CTest runs every test in a process of its own, and this is the first test of the
// program that draws).
TEST_F(TrafficRender, WithoutGuestBlocksCarsAreDroppedAndModelsNotDrawn) {
  panorama::state().distant_traffic = 2;
  put(0, {0, 300, 0.55f}, {0, -1, 0});
  const vl::testkit::ChildRun no_scratch = in_child([&] {
    ExhaustedHeap heap;
    render();
    EXPECT_TRUE(fake_game_routine(game::kPointOnScreen, kCdecl, 6).calls().empty());
    EXPECT_TRUE(registered().empty());
  });
  EXPECT_EQ(no_scratch.status, 0) << no_scratch.err;
  const vl::testkit::ChildRun no_batches = in_child([&] {
    ExhaustedHeap heap;
    heap.give_back(64);
    render();
    EXPECT_EQ(game_calls().front().address, game::kPointOnScreen);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(registered().empty());
  });
  EXPECT_EQ(no_batches.status, 0) << no_batches.err;
}

TEST_F(TrafficRender, InsideInteriorsModelsFallBackToExactlyTheLightModeCoronas) {
  put(0, {300, 0, 0.55f}, {0, -1, 0});      // heading away from the camera: a tail light
  put(1, {0, 400, 0.55f}, {0, -1, 0});      // towards it: a head light
  put(2, {-350, 50, 0.55f}, {0, 1, 0}, 1);  // a boat, its starboard side to the camera
  put(3, {0, -320, 0.55f}, {1, 0, 0}, 1);   // a boat seen from port
  render();
  const std::map<uint32_t, Seen> lights = registered();
  EXPECT_EQ(lights.size(), 6u);
  EXPECT_EQ(lights.at(0x7F000000).r, 255);
  EXPECT_EQ(lights.at(0x7F000000).g, 40);
  EXPECT_EQ(lights.at(0x7F000001).b, 230);
  EXPECT_EQ(lights.at(0x7F000002 - 0x2000000).g, 255);  // the boats' green and red sides
  EXPECT_EQ(lights.at(0x7F000003 - 0x1000000).r, 255);

  panorama::reset_corona_pool();
  panorama::state().distant_traffic = 2;
  mem::write_u32(game::kCurrentArea, 1);
  render();
  EXPECT_EQ(registered(), lights);
  EXPECT_TRUE(batches.empty());
}

TEST_F(TrafficRender, NearCarsNeedTheCameraAboveThemAndKeepClearOfTheGamesVehicles) {
  struct Case {
    const char* name;
    float distance, height;                // of the camera above the reference point
    float vehicle_offset, vehicle_height;  // a game vehicle beside the car; 0: none
    uint32_t alpha;
  };
  const Case cases[] = {
      {"near, 40 above", 100, 40, 0, 0, 0},      {"near, 70 above", 100, 70, 0, 0, 75},
      {"near, 100 above", 100, 100, 0, 0, 150},  {"far, level", 300, 0, 0, 0, 150},
      {"a vehicle 6 away", 300, 0, 6, 0, 0},     {"a vehicle 10 away", 300, 0, 10, 0, 75},
      {"a vehicle 14 away", 300, 0, 14, 0, 150}, {"a vehicle 6 away, 7 above", 300, 0, 6, 7, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panorama::reset_corona_pool();
    put(0, {0, c.distance, 0}, {0, -1, 0});
    camera({0, 0, c.height});
    mem::write_u32(game::kVehiclePool, 0);
    if (c.vehicle_offset != 0) {
      mem::write_u32(game::kVehiclePool, kVehicleRecord);
      mem::write_u32(kVehicleRecord, kVehicles);
      mem::write_u32(kVehicleRecord + 4, kVehicleFlags);
      mem::write<int32_t>(kVehicleRecord + 8, 2);
      mem::write<int8_t>(kVehicleFlags, -128);  // slot 0 is free
      const uint32_t vehicle = kVehicles + game::kVehicleSize;
      mem::write<float>(vehicle + 4, c.vehicle_offset);
      mem::write<float>(vehicle + 8, c.distance);
      mem::write<float>(vehicle + 12, c.vehicle_height);
    }
    render();
    EXPECT_EQ(alpha_of(0x7F000000), c.alpha);
  }
}

TEST_F(TrafficRender, TheFieldOfViewMovesTheDistanceFadeIn) {
  struct Case {
    float fov, distance;
  };
  const Case cases[] = {{35, 300}, {35, 320}, {35, 444}, {35, 577}, {35, 600}, {70, 200}, {NAN, 200}, {20, 800}};
  mem::write<uint8_t>(game::kActiveCameraIndex, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fov " << c.fov << " at " << c.distance);
    panorama::reset_corona_pool();
    mem::write<float>(game::kCameraFovs + game::kCameraRecordSize, c.fov);
    put(0, {0, c.distance, 0}, {0, -1, 0});
    render();
    const double zoom =
        std::isfinite(c.fov) && c.fov < 70 ? std::tan(c.fov * M_PI / 360) / std::tan(35 * M_PI / 180) : 1;
    const double expected = 150 * std::clamp((c.distance * zoom - 140) / 120, 0.0, 1.0);
    EXPECT_NEAR(double(alpha_of(0x7F000000)), expected, 1.0);
  }
  // At 35 degrees the zoom is 0.4503: the fade-in starts at 311 and is full from 577.
  mem::write<float>(game::kCameraFovs + game::kCameraRecordSize, 35);
  for (const auto& [distance, alpha] : {std::pair{310.0f, 0u}, {313.0f, 1u}, {577.0f, 149u}, {578.0f, 150u}}) {
    panorama::reset_corona_pool();
    put(0, {0, distance, 0}, {0, -1, 0});
    render();
    EXPECT_EQ(alpha_of(0x7F000000), alpha) << distance;
  }
}

class TrafficModels : public TrafficRender {
 protected:
  void SetUp() override {
    TrafficRender::SetUp();
    panorama::state().distant_traffic = 2;
  }
};

TEST_F(TrafficModels, HeadAndTailLightsByTheAngleOfView) {
  struct Case {
    const char* name;
    CVector camera;
    uint32_t front, rear;
  };
  // The car's model stands at the origin heading +y, at night: lights at full strength.
  const Case cases[] = {
      {"side-on", {300, 0, 0}, 127, 127},
      {"head-on", {0, 300, 0}, 255, 0},
      {"from behind", {0, -300, 0}, 0, 255},
      {"from straight above", {30, 0, 1000}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panorama::reset_corona_pool();
    put(0, {0, 0, 0.55f}, {0, 1, 0});
    camera(c.camera);
    render();
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(alpha_of(model_light(0x7F000000, k)), k < 2 ? c.front : c.rear) << k;
    EXPECT_EQ(alpha_of(0x7F000000), 0u);  // no light-mode corona with models
  }
}

TEST_F(TrafficModels, TheFogThinsTheLightsOfAModelInIt) {
  // The scene camera's depth is world z: the model 750 deep, the fog from 500 to 1000.
  set_scene();
  fake_game_routine(game::kDraw2dPrimitive, kCdecl, 3);
  mem::write<float>(kCameraRecord + 0x84, 1000);
  mem::write<float>(kCameraRecord + 0x88, 500);
  camera({0, 0, 750});
  put(0, {0, 300, 750.55f}, {0, -1, 0});
  render();
  EXPECT_EQ(alpha_of(model_light(0x7F000000, 0)), 127u);  // half of 255
  mem::write<float>(kCameraRecord + 0x88, 1000);  // no fog
  render();
  EXPECT_EQ(alpha_of(model_light(0x7F000000, 0)), 255u);
}

TEST_F(TrafficModels, TheModelsLightsAreDrawnOnlyWithTheDistantLights) {
  set_scene();
  camera({0, 0, 600});
  put(0, {0, 300, 600.55f}, {0, -1, 0});
  for (const uint8_t lights : {1, 0}) {
    SCOPED_TRACE(int(lights));
    panorama::state().distant_lights = lights;
    const GameFake& draws = fake_game_routine(game::kDraw2dPrimitive, kCdecl, 3);
    render();
    EXPECT_EQ(alpha_of(model_light(0x7F000000, 0)), 255u);  // registered either way
    EXPECT_EQ(draws.calls().size(), lights);
  }
  panorama::state().distant_lights = 1;
}

TEST_F(TrafficModels, FlatPaletteColoursAtNightAndTheWeathersLightFactorByDay) {
  put(7, {0, 300, 0.55f}, {0, -1, 0});
  render();
  ASSERT_EQ(batches.size(), 1u);
  const DistantCarMesh::Mesh mesh;
  ASSERT_EQ(batches[0].colours.size(), mesh.vertex_count);
  // Material 0 is the body in the car's paint, 7.
  const uint8_t palette[6][3] = {{87, 82, 76},    {44, 62, 73},    {23, 24, 25},
                                 {135, 139, 140}, {245, 239, 206}, {175, 16, 10}};
  for (uint64_t i = 0; i < mesh.vertex_count; ++i) {
    const uint8_t* c = palette[mesh.vertex_data[i].material];
    const float k = mesh.vertex_data[i].material >= 4 ? 1.0f : 0.14f;  // the lamps lit at night
    const uint32_t expected =
        0xFFu << 24 | uint32_t(float(c[0]) * k) << 16 | uint32_t(float(c[1]) * k) << 8 | uint32_t(float(c[2]) * k);
    ASSERT_EQ(batches[0].colours[i], expected) << i;
  }
  EXPECT_EQ(alpha_of(model_light(0x7F000007, 0)), 255u);

  // At noon in weather 1 the light factor is 0.8: head lights at 0.55 + 0.45 x 0.8.
  mem::write<uint8_t>(game::kClockHours, 12);
  mem::write<float>(game::kCoronaWeather, 1);
  render();
  EXPECT_EQ(alpha_of(model_light(0x7F000007, 0)), uint32_t(255 * (0.55f + 0.45f * 0.8f)));
}

TEST_F(TrafficModels, ABoatFloatsOnTheWaterLevelWithItsNavigationLights) {
  // At night, 300 ahead of the camera, heading towards it.
  put(0, {0, 300, 0.55f}, {0, -1, 0}, 1);
  render();
  ASSERT_EQ(batches.size(), 1u);
  const DistantBoatMesh::Mesh mesh;
  ASSERT_EQ(batches[0].positions.size(), mesh.vertex_count);
  const std::vector<CVector> on_ground = batches[0].positions;
  // Head-on: both side lights at half strength, the stern light full, no fourth light.
  const std::vector<uint32_t> head_on = {110, 110, 220, 0};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(alpha_of(model_light(0x7F000000, k)), head_on[k]) << k;

  // The game finds water 2.5 up at the boat's point: the whole model stands on it.
  fake_game_routine(game::kWaterLevel, kCdecl, 6).returns(1).does([](X86State&, const GameCall& call) {
    EXPECT_EQ(std::bit_cast<float>(call.args[1]), 300.0f);
    mem::write<float>(call.args[3], 2.5f);
  });
  batches.clear();
  render();
  ASSERT_EQ(batches.size(), 1u);
  for (size_t i = 0; i < on_ground.size(); ++i) {
    EXPECT_FLOAT_EQ(batches[0].positions[i].x, on_ground[i].x) << i;
    EXPECT_FLOAT_EQ(batches[0].positions[i].z, on_ground[i].z + 2.5f) << i;
  }

  // Seen from its starboard side (its right, heading -y): the green light only, and the
  // stern light.
  camera({-300, 300, 0});
  render();
  const std::vector<uint32_t> from_the_side = {0, 220, 220, 0};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(alpha_of(model_light(0x7F000000, k)), from_the_side[k]) << k;
}

// Ground heights along y on a slope through the origin, found everywhere.
void ground_slope(float slope) {
  fake_game_routine(game::kGroundHeight, kCdecl, 5).does([slope](X86State& state, const GameCall& call) {
    float y;
    std::memcpy(&y, &call.args[1], 4);
    mem::write<uint8_t>(call.args[3], 1);
    x87_push(state, slope * (y - 300));
  });
}

size_t ground_calls() {
  size_t n = 0;
  for (const GameCall& call : game_calls()) n += call.address == game::kGroundHeight ? 1 : 0;
  return n;
}

TEST_F(TrafficModels, AtMost32ModelsAFrameProbeTheGroundAndKeepItFor349Milliseconds) {
  ground_slope(0);
  for (uint32_t k = 0; k < 40; ++k) put(k, {float(k) * 10 - 200, 300, 0.55f}, {0, -1, 0});
  const size_t per_frame[] = {32 * 4, 8 * 4, 0};
  for (const size_t expected : per_frame) {
    const size_t before = ground_calls();
    render();
    EXPECT_EQ(ground_calls() - before, expected);
  }
  mem::write_u32(game::kTimerMs, 350);
  const size_t before = ground_calls();
  render();
  EXPECT_EQ(ground_calls() - before, 32u * 4);
  for (uint32_t k = 0; k < 40; ++k) EXPECT_EQ(traffic_simulation().pool[k].cache.ground_valid, 1) << k;
}

TEST_F(TrafficModels, TheGroundPlaneUnderACar) {
  struct Case {
    const char* name;
    float slope, distance;
    uint8_t valid;
  };
  const Case cases[] = {
      {"flat", 0, 300, 1},         {"a gentle slope", 0.5f, 300, 1}, {"at 45 degrees", 0.99f, 300, 1},
      {"too steep", 1.1f, 300, 0}, {"farther than 600", 0, 601, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ground_slope(c.slope);
    Car& car = put(0, {0, 300, 0.55f}, {0, 1, 0});
    car.cache = {};
    camera({0, 300 - c.distance, 0});
    render();
    EXPECT_EQ(car.cache.probed, 1);
    EXPECT_EQ(car.cache.ground_valid, c.valid);
    if (c.valid == 0) continue;
    const float n = 1 / std::sqrt(1 + c.slope * c.slope);
    EXPECT_NEAR(car.cache.ground_normal.x, 0, 1e-5);
    EXPECT_NEAR(car.cache.ground_normal.y, -c.slope * n, 1e-5);
    EXPECT_NEAR(car.cache.ground_normal.z, n, 1e-5);
    EXPECT_NEAR(car.cache.ground_height, 0, 1e-5);
  }
}

TEST_F(TrafficModels, ModelsBeyondOneBatchGoFarthestFirstAndAFailedBatchLosesItsLights) {
  // 60 cars ahead of the camera, all heading towards it; the car mesh fits 56 times.
  constexpr uint32_t kCars = 60;
  for (uint32_t k = 0; k < kCars; ++k) put(k, {float(k % 6) * 10, 300 + 8 * float(k), 0.55f}, {0, -1, 0});
  int transforms = 0;
  fake_game_routine(game::kIm3dTransform, kCdecl, 4).does([&](X86State& state, const GameCall& call) {
    state.gpr.eax.value = transforms++ == 0 ? 0 : 1;  // the first batch fails
    Batch batch;
    batch.positions.push_back({mem::read<float>(call.args[0]), mem::read<float>(call.args[0] + 4), 0});
    batches.push_back(batch);
    EXPECT_LE(call.args[1], 16'000u);
  });
  render();
  const DistantCarMesh::Mesh mesh;
  const uint32_t per_batch = uint32_t(16'000 / mesh.vertex_count);
  ASSERT_EQ(batches.size(), 2u);
  const std::vector<GameCall> calls = game_calls();
  std::vector<uint32_t> order;
  for (const GameCall& call : calls) {
    if (call.address == game::kIm3dTransform || call.address == game::kIm3dDrawIndexed ||
        call.address == game::kIm3dEnd)
      order.push_back(call.address);
    if (call.address == game::kIm3dTransform) {
      EXPECT_EQ(call.args[3], 0x18u);
    } else if (call.address == game::kIm3dDrawIndexed) {
      EXPECT_EQ(call.args[0], 3u);
      EXPECT_EQ(call.args[2], (kCars - per_batch) * mesh.index_count);
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{game::kIm3dTransform, game::kIm3dTransform, game::kIm3dDrawIndexed,
                                          game::kIm3dEnd}));
  // The farthest car's model opens the first batch, the nearest car's is in the second.
  EXPECT_GT(batches[0].positions[0].y, 300 + 8 * float(kCars - 1) - 4);
  EXPECT_LT(batches[1].positions[0].y, 300 + 8 * float(kCars - per_batch) + 4);
  for (uint32_t k = 0; k < kCars; ++k) {
    const bool in_failed_batch = k >= kCars - per_batch;
    EXPECT_EQ(alpha_of(model_light(0x7F000000 + k, 0)) != 0, !in_failed_batch) << k;
  }
}

TEST_F(TrafficModels, TheModelsLineCountsOnlyTheModelsDrawn) {
  constexpr uint32_t kCars = 60;
  for (uint32_t k = 0; k < kCars; ++k) put(k, {float(k % 6) * 10, 300 + 8 * float(k), 0.55f}, {0, -1, 0});
  int transforms = 0;
  fake_game_routine(game::kIm3dTransform, kCdecl, 4).does([&](X86State& state, const GameCall&) {
    state.gpr.eax.value = transforms++ == 0 ? 0 : 1;  // the first batch fails
  });
  const HandlerRun run = run_handler([](X86State& state, uint32_t, Memory* memory) {
    traffic_render(state);
    return_popping(state, 0);
    return memory;
  });
  const uint32_t per_batch = uint32_t(16'000 / DistantCarMesh::Mesh{}.vertex_count);
  EXPECT_EQ(run.log, "[P2] distant traffic: " + std::to_string(kCars - per_batch) +
                         " cars and boats drawn as models (camera FOV 0.0)\n");
}

TEST_F(TrafficRender, ALightModeCoronaIsDrawnByTheLampPassWithItsFarFade) {
  set_scene();
  std::vector<uint32_t> colours;
  fake_game_routine(game::kDraw2dPrimitive, kCdecl, 3).does([&](X86State&, const GameCall& call) {
    colours.push_back(mem::read_u32(call.args[1] + 16));
  });
  // The scene camera looks down +z from the origin; the corona is 600 deep, its far
  // distance 1000: the lamp pass fades it to 0.8.
  mem::write<float>(game::kTimecycleFarClip, 1000);
  camera({50, 0, 800});
  put(0, {0, 0, 600}, {0, 0, 1});
  render();
  ASSERT_EQ(alpha_of(0x7F000000), 150u);
  uint32_t traffic_drawn = 1, lamps_drawn = 0;
  on_guest([&](X86State& state) {
    traffic_drawn = panorama::render_buffered(state, true);
    lamps_drawn = panorama::render_buffered(state, false);
  });
  EXPECT_EQ(traffic_drawn, 0u);
  EXPECT_EQ(lamps_drawn, 1u);
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0], 0xFF000000u | (255u * 120 >> 8) << 16 | (255u * 120 >> 8) << 8 | (230u * 120 >> 8));
}

// One frame in the game's hook order with the distant lamps off: the cars' scene hook
// registers the light-mode coronas, the update moves nothing (a time step of 0) and the
// render draws them, in light mode and in model mode inside an interior.
TEST_F(TrafficRender, LightModeCarsAreDrawnWithTheDistantLightsOff) {
  set_scene();
  fake_game_routine(game::kPathAreaRequest, kStdcall, 4);
  fake_game_routine(game::kTrafficLightPhase1, kCdecl, 0).returns(0);
  fake_game_routine(game::kTrafficLightPhase2, kCdecl, 0).returns(0);
  panorama::State& s = panorama::state();
  s.distant_lights = 0;
  ASSERT_TRUE(s.lamps.empty());
  mem::write<float>(game::kTimecycleFarClip, 1000);
  mem::write<float>(game::kTimeStep, 0);
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t area;
  };
  for (const Case& c : {Case{"lights", 1, 0}, Case{"models inside an interior", 2, 1}}) {
    SCOPED_TRACE(c.name);
    panorama::reset_corona_pool();
    s.distant_traffic = c.mode;
    mem::write_u32(game::kCurrentArea, c.area);
    camera({50, 0, 800});
    put(0, {0, 0, 600}, {0, 0, 1});
    const GameFake& draws = fake_game_routine(game::kDraw2dPrimitive, kCdecl, 3);
    constexpr uint32_t kHook = 0x00530000;
    for (const char* hook : {"p2_distant_cars_scene", "p2_moving_things_update", "p2_moving_things_render"})
      EXPECT_EQ(run_hook(find_mid_hook(hook), kHook).resume, kHook) << hook;
    EXPECT_EQ(alpha_of(0x7F000000), 150u);
    EXPECT_EQ(draws.calls().size(), 1u);
  }
  s.distant_lights = 1;
}

}  // namespace
}  // namespace vl::host::native
