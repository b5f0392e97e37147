// The lamps' frame with the clock, the night test, the traffic-light phases and the timer
// scripted: which lamps are processed, their near and far coronas, traffic-light bulbs,
// presence, blinking, point lights, the light pools of the frame and interiors.
#include "handler_test_support.hpp"
#include "panorama_scene.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

constexpr uint32_t kHook = 0x0053C800;

class LampUpdate : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    State& s = state();
    s.lamps.clear();
    s.entity_stamps.clear();
    s.traffic_light_lamps.clear();
    s.pools.clear();
    s.frame_counter = 16;
    s.frame_stamp = 1;
    s.distant_traffic = 0;  // the distant traffic has tests of its own
    reset_corona_pool();
    night = &fake_game_routine(game::kClockWithinHours, kCdecl, 2);
    phase1 = &fake_game_routine(game::kTrafficLightPhase1, kCdecl, 0).returns(0);
    phase2 = &fake_game_routine(game::kTrafficLightPhase2, kCdecl, 0).returns(0);
    point_light = &fake_game_routine(game::kAddPointLight, kCdecl, 14);
    mem::write<float>(game::kCameraFov, 70);
    mem::write<float>(game::kTimecycleSpriteSize, 1);
    mem::write<float>(game::kTimecycleSpriteBrightness, 10);  // b = 1
    mem::write<float>(game::kTimecycleFarClip, 2000);
    mem::write<float>(game::kTimeStep, 1);
    mem::write_u32(game::kTimerMs, 3000);
    at(23, 0);
  }

  // The clock, with the night test that goes with it.
  void at(uint8_t hours, uint8_t minutes) {
    mem::write<uint8_t>(game::kClockHours, hours);
    mem::write<uint8_t>(game::kClockMinutes, minutes);
    night->returns(hours >= 20 || hours < 7 ? 0xA0A0A001 : 0xA0A0A000);
  }

  // A white lamp `d` units along x from the camera at the origin; bound to entity 0 with
  // near-hide distance 300 unless free.
  static uint32_t add_lamp(float d, bool free = false, float size = 1) {
    Lamp l;
    l.position = {d, 0, 0};
    l.colour = {255, 255, 255, 255};
    l.size = size;
    if (!free) {
      l.entity_index = 0;
      l.near_hide_distance = 300;
      if (state().entity_stamps.empty()) state().entity_stamps.push_back(0);
    }
    state().lamps.push_back(l);
    return uint32_t(state().lamps.size() - 1);
  }

  static uint32_t add_bulb(float d, uint8_t colour_class, uint8_t axis = 2) {
    const uint32_t i = add_lamp(d, false, kTrafficLightSize);
    state().lamps[i].colour_class = colour_class;
    state().lamps[i].traffic_axis = axis;
    state().traffic_light_lamps.push_back(i);
    return i;
  }

  static HandlerRun update() { return run_hook(find_mid_hook("p2_moving_things_update"), kHook); }

  // The corona's alpha; 0 when it is not registered.
  static uint32_t alpha(uint32_t id) {
    const auto found = state().corona_ids.find(id);
    return found == state().corona_ids.end() ? 0 : state().corona_slots[found->second].alpha;
  }
  static const Corona* corona(uint32_t id) {
    const auto found = state().corona_ids.find(id);
    return found == state().corona_ids.end() ? nullptr : &state().corona_slots[found->second];
  }

  GameFake* night = nullptr;
  GameFake* phase1 = nullptr;
  GameFake* phase2 = nullptr;
  GameFake* point_light = nullptr;
};

// First of the update tests, so that the process has not printed the once line yet.
TEST_F(LampUpdate, TheRegistrationLineIsPrintedOnce) {
  const vl::testkit::ChildRun child = in_child([&] {
    EXPECT_EQ(update().log, "[P2] LOD lights: distant coronas registered\n");
    EXPECT_EQ(update().log, "");
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(LampUpdate, NothingBeforeTheMovingThingsAreInitialised) {
  add_lamp(100);
  state().corona_slots.clear();
  const HandlerRun run = update();
  EXPECT_EQ(run.resume, kHook);
  EXPECT_TRUE(game_calls().empty());
  EXPECT_EQ(state().frame_counter, 16u);
}

TEST_F(LampUpdate, TheDistantTrafficMovesWithTheFrameUnlessItIsOff) {
  add_lamp(100);
  const GameFake& request = fake_game_routine(game::kPathAreaRequest, kStdcall, 4);  // thiscall: the callee pops
  update();
  EXPECT_TRUE(request.calls().empty());
  state().distant_traffic = 2;
  update();
  EXPECT_EQ(request.calls().size(), 1u);
  p2::traffic_shutdown();
}

TEST_F(LampUpdate, ByDayOnlyTrafficLightsAreProcessed) {
  const uint32_t lamp = add_lamp(100);
  const uint32_t bulb = add_bulb(120, 2);
  phase2->returns(2);
  const HandlerRun run = update();
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp, Reg::esp}));
  EXPECT_EQ(run.resume, kHook);
  EXPECT_EQ(night->calls()[0].args, (std::vector<uint32_t>{20, 7}));
  EXPECT_GT(alpha(near_corona_id(lamp)), 0u);
  EXPECT_GT(alpha(far_corona_id(bulb)), 0u);

  at(12, 0);
  update();
  EXPECT_EQ(corona(near_corona_id(lamp)), nullptr);  // gone after one aging pass
  EXPECT_GT(alpha(far_corona_id(bulb)), 0u);
  EXPECT_EQ(state().frame_counter, 18u);
  EXPECT_EQ(state().frame_stamp, 3);
}

TEST_F(LampUpdate, TrafficLightsALevelLoadRemovedAreSkipped) {
  const uint32_t bulb = add_bulb(120, 2);
  state().traffic_light_lamps.push_back(40'000);
  phase2->returns(2);
  at(12, 0);
  update();
  EXPECT_EQ(state().corona_ids.size(), 1u);
  EXPECT_GT(alpha(far_corona_id(bulb)), 0u);
}

TEST_F(LampUpdate, AtHalfPastSixNearCoronasAreHalvedAndFarOnesFollowTheRamp) {
  // Bound within its near-hide distance: only a near corona; free at 150 units with a far
  // brightness of exactly the ramp (no size compensation, distance brightness 1).
  const uint32_t near = add_lamp(250);
  const uint32_t far = add_lamp(150, true, 0.5f);
  update();
  EXPECT_EQ(alpha(near_corona_id(near)), 255u);
  EXPECT_EQ(alpha(far_corona_id(near)), 0u);
  EXPECT_NEAR(alpha(far_corona_id(far)), 198, 1);  // 23:00: trunc(0.9375 x 1380 - 1095)
  EXPECT_EQ(alpha(near_corona_id(far)), 0u);

  at(6, 30);
  update();
  EXPECT_EQ(alpha(near_corona_id(near)), 127u);
  EXPECT_NEAR(alpha(far_corona_id(far)), 58, 1);  // trunc(424 - 0.9375 x 390)
  const Corona* c = corona(far_corona_id(far));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->texture, 1);
  EXPECT_FLOAT_EQ(c->near_offset, 0.8f);
  EXPECT_EQ(corona(near_corona_id(near))->texture, 0);
  EXPECT_EQ(corona(near_corona_id(near))->near_hide_distance, 300);
}

TEST_F(LampUpdate, TrafficLightBulbsLightInTheirPhaseColour) {
  const uint32_t red = add_bulb(100, 2);
  const uint32_t other = add_bulb(100, 3);
  const uint32_t green1 = add_bulb(100, 0, 1);
  struct Case {
    uint32_t phase1, phase2;
    bool red_lit, green1_lit;
  };
  const Case cases[] = {
      {0, 2, true, true}, {0, 1, false, true}, {1, 0, false, false}, {2, 3, false, false}, {0, 0x102, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase2);
    phase1->returns(c.phase1);
    phase2->returns(c.phase2);
    update();
    EXPECT_EQ(alpha(far_corona_id(red)) != 0, c.red_lit);
    EXPECT_EQ(alpha(far_corona_id(green1)) != 0, c.green1_lit);
    EXPECT_EQ(alpha(far_corona_id(other)), 0u);
    EXPECT_EQ(alpha(near_corona_id(red)), 0u);
  }
  phase1->returns(0);
  phase2->returns(2);
  update();
  const Corona* c = corona(far_corona_id(red));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ((std::vector<int>{c->red, c->green, c->blue, c->alpha}), (std::vector<int>{178, 0, 0, 255}));
  EXPECT_EQ(c->texture, 0);
  EXPECT_FLOAT_EQ(c->near_offset, 1.5f);
  EXPECT_EQ(c->near_hide_distance, 550);
  EXPECT_FLOAT_EQ(c->size, 0.175f);  // zoom 1 x size factor 1 x 0.1 x 1.75
  EXPECT_EQ(corona(far_corona_id(green1))->green, 178);
}

TEST_F(LampUpdate, AStampedLampFadesInAndIsThenLeftToTheGame) {
  const uint32_t lamp = add_lamp(100);
  const uint32_t beyond = add_lamp(160);
  for (int frame = 1; frame <= 17; ++frame) {
    SCOPED_TRACE(frame);
    state().entity_stamps[0] = state().frame_counter;  // its object processed its lights
    update();
    if (frame < 17) {
      EXPECT_LT(state().lamps[lamp].presence_fade, 1);
      EXPECT_GT(alpha(near_corona_id(lamp)), 0u);
    }
  }
  EXPECT_FLOAT_EQ(state().lamps[lamp].presence_fade, 1);
  EXPECT_EQ(corona(near_corona_id(lamp)), nullptr);
  ASSERT_NE(corona(near_corona_id(beyond)), nullptr);
  EXPECT_FLOAT_EQ(corona(near_corona_id(beyond))->presence_fade, 1);

  // Unstamped, it fades out again.
  update();
  update();
  EXPECT_NEAR(state().lamps[lamp].presence_fade, 1 - 2 * 15.0f / 255, 1e-6);
}

TEST_F(LampUpdate, PointLightsNearTheCamera) {
  struct Case {
    float d, draw_distance;
    bool added;
    float radius;
  };
  const Case cases[] = {{20, 100, true, 8}, {20, 15, true, 15}, {22, 100, true, 8}, {23, 100, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    state().lamps.clear();
    point_light = &fake_game_routine(game::kAddPointLight, kCdecl, 14);
    const uint32_t i = add_lamp(c.d, true, 0.8f);
    state().lamps[i].no_distance = 2;
    state().lamps[i].draw_distance = c.draw_distance;
    state().lamps[i].colour = {255, 0, 0, 255};
    update();
    ASSERT_EQ(point_light->calls().size(), c.added ? 1u : 0u);
    if (!c.added) continue;
    const std::vector<uint32_t>& args = point_light->calls()[0].args;
    EXPECT_EQ(args[0], 0u);  // the type: NoDistance - 2
    EXPECT_EQ((std::vector<float>{as_float(args[1]), as_float(args[2]), as_float(args[3]), as_float(args[4]),
                                  as_float(args[5]), as_float(args[6]), as_float(args[7])}),
              (std::vector<float>{c.d, 0, 0, 0, 0, -1, c.radius}));
    EXPECT_GT(as_float(args[8]), 0);
    EXPECT_LE(as_float(args[8]), 1);
    EXPECT_EQ((std::vector<uint32_t>{args[9], args[10], args[11], args[12], args[13]}),
              (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  }
}

TEST_F(LampUpdate, FarCoronasFadeOutOverTheLast100UnitsOfTheFarClip) {
  // A free lamp beyond 1050 units, alone: the same size and distance brightness at each
  // distance, and a colour alpha that keeps its corona below 255. The stamp is 4 after
  // the update: lamp 0's frame for far lamps.
  const auto far_alpha = [&](float d) {
    state().lamps.clear();
    reset_corona_pool();
    state().frame_stamp = 3;
    state().lamps[add_lamp(d, true, 0.5f)].colour.alpha = 100;
    update();
    return float(alpha(far_corona_id(0)));
  };
  const float full = far_alpha(1800);
  ASSERT_GT(full, 100);
  ASSERT_LT(full, 255);
  EXPECT_NEAR(far_alpha(1950), full * 0.5f, 1);
  EXPECT_NEAR(far_alpha(1990), full * 0.1f, 1);
}

TEST_F(LampUpdate, ABoundLampsCoronaSizeBlendsFromNearToFarBeyondItsNearHideDistance) {
  // Near-hide distance 300, corona size factor 1, zoom 1 (70 degrees): at 450 the blend
  // is half way from the near size 1 to the far size (1 + 3 x 150 / 700) x 1.75.
  state().corona_size_factor = 1;
  state().frame_stamp = 3;
  const uint32_t i = add_lamp(450);
  update();
  const float far_size = (1 + 3 * 150.0f / 700) * 1.75f;
  for (const uint32_t id : {near_corona_id(i), far_corona_id(i)}) {
    const Corona* c = corona(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_FLOAT_EQ(c->size, 1 + (far_size - 1) * 0.5f) << id;
  }
}

TEST_F(LampUpdate, APointLightsStrengthFollowsTheLampsBrightness) {
  // Two lamps alike but for their colour alpha, 255 and 51: the strength of the dimmer
  // one's light is a fifth of the other's, in each colour.
  std::vector<float> reds;
  for (const uint8_t lamp_alpha : {255, 51}) {
    state().lamps.clear();
    point_light = &fake_game_routine(game::kAddPointLight, kCdecl, 14);
    const uint32_t i = add_lamp(20, true, 0.8f);
    state().lamps[i].no_distance = 2;
    state().lamps[i].colour = {255, 128, 0, lamp_alpha};
    update();
    ASSERT_EQ(point_light->calls().size(), 1u);
    const std::vector<uint32_t>& args = point_light->calls()[0].args;
    reds.push_back(as_float(args[8]));
    EXPECT_FLOAT_EQ(as_float(args[9]), as_float(args[8]) * 128 / 255);
    EXPECT_EQ(as_float(args[10]), 0.0f);
  }
  EXPECT_GT(reds[0], 0);
  EXPECT_FLOAT_EQ(reds[1], reds[0] / 5);
}

TEST_F(LampUpdate, BlinkPatterns) {
  // A bound lamp at 100 units has only a near corona, at alpha trunc(255 x envelope).
  struct Case {
    int32_t type;
    uint32_t timer_ms;
    uint32_t alpha;
  };
  const Case cases[] = {
      {7, 10'000, 0},   {7, 12'500, 255}, {7, 15'999, 0},   {7, 16'000, 0},   {7, 19'999, 0},
      {7, 20'250, 127}, {2, 20'250, 127}, {2, 20'500, 255}, {2, 20'750, 127}, {2, 21'000, 0},
      {2, 21'999, 0},   {1, 20'125, 127}, {1, 20'250, 255}, {1, 20'600, 0},   {0, 21'999, 255},
      {8, 21'999, 255},
  };
  const uint32_t lamp = add_lamp(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " at " << c.timer_ms);
    state().lamps[lamp].blink_type = c.type;
    mem::write_u32(game::kTimerMs, c.timer_ms);
    update();
    EXPECT_EQ(alpha(near_corona_id(lamp)), c.alpha);
  }
}

TEST_F(LampUpdate, FarSteadyLampsAreComputedEveryFourthFrame) {
  add_lamp(10);
  add_lamp(10);
  const uint32_t far = add_lamp(300, true);  // index 2
  std::vector<uint32_t> alphas;
  for (uint8_t a = 250; a > 240; a -= 2) {
    state().lamps[far].colour.alpha = a;
    update();
    alphas.push_back(alpha(far_corona_id(far)));
  }
  // Stamps 2 to 6: recomputed at stamp 2 and 6, kept alive in between.
  EXPECT_EQ(alphas[1], alphas[0]);
  EXPECT_EQ(alphas[2], alphas[0]);
  EXPECT_EQ(alphas[3], alphas[0]);
  EXPECT_LT(alphas[4], alphas[0]);
}

TEST_F(LampUpdate, LightPoolsOfTheFrame) {
  const uint32_t near = add_lamp(50);
  const uint32_t far = add_lamp(400);
  for (const uint32_t i : {near, far}) {
    Lamp& l = state().lamps[i];
    l.has_pool = 1;
    l.pool_radius = 8;
    l.pool_intensity = 40;
    l.pool_colour = {255, 230, 180, 255};
    l.pool_direction[0] = 0.6f;
    l.pool_direction[1] = 0.8f;
  }
  add_bulb(60, 2);
  state().lamps.back().has_pool = 1;
  state().lamps.back().pool_radius = 8;
  update();
  const std::vector<PoolDraw>& pools = state().pools;
  ASSERT_EQ(pools.size(), 2u);
  // 0.8 x (nf 1 x b 1 / 128) x 40 x 255 = 63.75 at full strength, shared out by 255.
  EXPECT_EQ(pools[0].lamp, near);
  EXPECT_FLOAT_EQ(pools[0].distance, 50);
  EXPECT_FLOAT_EQ(pools[0].red, 63.75f);
  EXPECT_FLOAT_EQ(pools[0].green, 57.5f);
  EXPECT_FLOAT_EQ(pools[0].blue, 45);
  EXPECT_EQ((std::vector<float>{pools[0].direction[0], pools[0].direction[1]}), (std::vector<float>{0, 0}));
  // Far away it is brightened towards 3I / (3I / 96 + 1).
  EXPECT_EQ(pools[1].lamp, far);
  EXPECT_FLOAT_EQ(pools[1].red, 3 * 63.75f / (3 * 63.75f / 96 + 1));
  EXPECT_EQ((std::vector<float>{pools[1].direction[0], pools[1].direction[1]}), (std::vector<float>{0.6f, 0.8f}));

  at(12, 0);
  update();
  EXPECT_TRUE(state().pools.empty());
}

TEST_F(LampUpdate, InsideAnInteriorNoLampIsProcessed) {
  const uint32_t lamp = add_lamp(100);
  const uint32_t bulb = add_bulb(120, 2);
  phase2->returns(2);
  state().entity_stamps[0] = state().frame_counter;
  update();
  ASSERT_GT(alpha(near_corona_id(lamp)), 0u);
  const size_t phase_calls = phase2->calls().size();

  mem::write_u32(game::kCurrentArea, 3);
  state().entity_stamps[0] = state().frame_counter;
  update();
  update();
  EXPECT_TRUE(state().corona_ids.empty());
  EXPECT_EQ(phase2->calls().size(), phase_calls);
  EXPECT_EQ(state().lamps[lamp].presence_fade, 15.0f / 255);  // as the last frame outside left it
  EXPECT_EQ(alpha(far_corona_id(bulb)), 0u);
  EXPECT_EQ(state().frame_stamp, 4);
}

}  // namespace
}  // namespace vl::host::native
