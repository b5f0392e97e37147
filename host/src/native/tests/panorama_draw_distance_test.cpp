// The view and draw distances: the far clip and fog start pushed after the time-cycle
// update and undone before the next, the camera's LOD multiplier, object alpha and the
// procedural objects' distances around the game's own functions, and the mid hooks and
// slot functions that change single values inside game functions.
#include "handler_test_support.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_draw_distance.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <cmath>
#include <functional>
#include <limits>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

// Scratch address standing in for the hooked instruction. Resume checks are relative to it: kHook
// itself means the instruction there still runs, while kHook + 5 or + 6 means the hook skipped it
// and had to do its work.
constexpr uint32_t kHook = 0x0053C000;
// The fixture chains these: entry 42 of the table at kRecords points to kModel, whose word at 0x14
// points to kCollision. An entity names its model by index, so all three must be in place before a
// range can be worked out.
constexpr uint32_t kRecords = 0x00C50000, kModel = 0x00C51000, kCollision = 0x00C52000;
constexpr uint32_t kEntity = 0x00C40000, kObject = 0x00C70000;
constexpr uint16_t kModelIndex = 42;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float read(uint32_t address) { return mem::read<float>(address); }
float far_clip() { return read(game::kTimecycleFarClip); }
float fog_start() { return read(game::kTimecycleFogStart); }
float lod() { return read(game::kCamera + game::kCameraLodMultiplierOffset); }

// Looks the function up by its registered name, so a missing registration fails here. The NaN
// returned in that case equals nothing, which makes the caller's own comparison fail too instead
// of calling through null.
float slot(const char* name, float x) {
  const SlotFn fn = find_slot(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn ? fn(x) : kNaN;
}

// Runs a registered mid hook as if the game had reached kHook with the registers and stack words
// in `call`. words[0] lies at esp, so words[3] is read at esp + 0x0C.
HandlerRun hook(const char* name, const Call& call = {}) {
  const MidHookFn fn = find_mid_hook(name);
  EXPECT_NE(fn, nullptr) << name;
  return run_hook(fn, kHook, call);
}

// Fixture that sets neutral settings and one model with one entity, then drives the replacements
// through run_redirected with a scripted game routine at kOriginal. Tests change single values
// from this base. The members at the end steer the fake routines and record what they saw, so they
// are set before the call and read after it.
class PanoramaDrawDistances : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    State& s = state();
    // Tests write to this shared state freely, so each field they depend on is put back here. A
    // view distance of 0 and multipliers of 1 mean that nothing is pushed or scaled until a test
    // asks for it.
    s.view_distance = 0;
    s.draw_distance = 1;
    s.detail_distance = 1;
    s.normal_object_cap = 300;
    s.shadow_distance = 4;
    s.distant_light_shadows = 1;
    s.view_push = 0;
    s.sun_scale = 1;
    s.pushed = 0;
    mem::write<float>(game::kTimeStep, 1);
    // A model of alpha 200, draw distance 400 and bounding radius 10; its entity is an
    // ordinary object whose fade does not grow with its range.
    mem::write_u32(game::kModelRecordsOperand, kRecords);
    // Entries are four bytes wide, so model 42 is found at kRecords + 168.
    mem::write_u32(kRecords + 4 * kModelIndex, kModel);
    mem::write<uint8_t>(kModel + 0x0C, 200);
    mem::write_u32(kModel + 0x14, kCollision);
    mem::write<float>(kModel + 0x18, 400);
    // Added to the base distance of 150, this radius gives the range of 160 that many expectations
    // below rest on.
    mem::write<float>(kCollision + 0x24, 10);
    mem::write<uint16_t>(kEntity + 0x22, kModelIndex);
    // A nonzero word here selects the plain fade of 20. With 0 the fade follows the range instead:
    // 160 x 0.1 + 14 = 30.
    mem::write_u32(kEntity + 0x30, 1);
    mem::write<float>(game::kCamera + game::kCameraLodMultiplierOffset, 1);
    mem::write<float>(game::kObjectBaseDistance, 150);
    mem::write<float>(game::kObjectFade, 20);
    mem::write<float>(game::kObjectFadeLongRange, 100);
    mem::write<float>(game::kObjectFadeSlope, 0.1f);
    mem::write<float>(game::kObjectFadeOffset, 14);
    mem::write<float>(game::kProceduralDistance, 80);
    mem::write<float>(game::kProceduralDistanceScale, 0.5f);
  }

  // The time-cycle update: the game writes its far clip and fog start while `writes`.
  HandlerRun update_timecycle() {
    // The lambda reads the members when the routine runs, not when it is installed, so a test can
    // change `writes`, `game_far` or `game_fog` between two updates.
    fake_game_routine(kOriginal, kCdecl, 0).does([this](X86State&, const GameCall&) {
      if (!writes) return;
      mem::write<float>(game::kTimecycleFarClip, game_far);
      mem::write<float>(game::kTimecycleFogStart, game_fog);
    });
    return run_redirected(p2_update_timecycle, kSite, kOriginal);
  }

  // The game's object alpha (77), recording the model's draw distance during the call.
  HandlerRun object_alpha(uint32_t model, uint32_t entity, float distance) {
    // Installed anew for each call, so alpha_game->calls() counts this call alone and stays empty
    // when the replacement answers without the game. The model pointer is checked because one case
    // passes 0, and there is no draw distance to read then.
    alpha_game = &fake_game_routine(kOriginal, kCdecl, 3).returns(77).does(
        [this](X86State&, const GameCall& call) { seen_draw_distance = call.args[0] != 0 ? read(call.args[0] + 0x18) : kNaN; });
    return run_redirected(p2_object_alpha, kSite, kOriginal, {.words = {model, entity, word(distance)}});
  }

  bool writes = true;
  float game_far = 800, game_fog = 500;
  float seen_draw_distance = kNaN;
  GameFake* alpha_game = nullptr;
};

// A push of 0 jumps straight to its first target, while later changes ease in. The log line
// belongs to the first push only, so the 50 updates that follow must print nothing.
TEST_F(PanoramaDrawDistances, TheViewPushStartsAtItsTargetAndFollowsChangesWithATimeConstantOfAThirdOfASecond) {
  expect_in_child([&] {
    state().view_distance = 300;
    const HandlerRun first = update_timecycle();
    EXPECT_TRUE(first.returned_popping(0));
    EXPECT_EQ(first.log, "[P2] view distance: the far clip and fog start are pushed out (far clip 800.0 -> 1100.0)\n");
    EXPECT_EQ(far_clip(), 1100);
    EXPECT_EQ(fog_start(), 800);
    // The sun grows with the far clip to keep pace with the push: the argument is multiplied by
    // pushed over unpushed distance, here 1100 / 800 = 1.375.
    EXPECT_FLOAT_EQ(slot("p2_sun_scale", 2), 2 * 1100.0f / 800);

    // 50 frames of time step 1 make a second: 400 - 100 e^(-3t) after t seconds.
    state().view_distance = 400;
    for (int frame = 1; frame <= 50; ++frame) {
      SCOPED_TRACE(frame);
      EXPECT_EQ(update_timecycle().log, "");
      // After one second the remaining gap is 100 x e^-3, about 4.98, so the far clip is near
      // 1195.02. The tolerance allows for float rounding added up over the frames.
      EXPECT_NEAR(far_clip(), 800 + 400 - 100 * std::exp(-3.0 * frame / 50), 0.01);
      // Far clip and fog start move by the same amount in every frame, which keeps the width of
      // the fog band as the game set it.
      EXPECT_FLOAT_EQ(fog_start() - 500, far_clip() - 800);
    }
    // With the first 50 this makes 150 frames. The gap falls below 0.1 after about 115, so the
    // exact comparison that follows is reached with room to spare.
    for (int frame = 0; frame < 100; ++frame) update_timecycle();
    EXPECT_EQ(far_clip(), 1200);  // within 0.1 of the target it snaps to it
  });
}

// If the old push were not taken off first, an update that writes nothing would push the already
// pushed value again: 1100, 1400, 1700, then 2000 after these four updates.
TEST_F(PanoramaDrawDistances, ThePushIsUndoneBeforeEachUpdateSoAGameThatLeavesTheValuesKeepsASteadyPush) {
  state().view_distance = 300;
  update_timecycle();
  writes = false;
  for (int frame = 0; frame < 3; ++frame) update_timecycle();
  EXPECT_EQ(far_clip(), 1100);
  EXPECT_EQ(fog_start(), 800);
}

// Each case first puts a push of 300 in force, then applies one guard and updates once more.
// Either the game's previous values come back, or what it wrote during the guarded update stands
// unchanged, even when that is infinite or NaN.
TEST_F(PanoramaDrawDistances, GuardsAndUnusableValuesDropThePushAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> guard;
    bool game_writes;
    float far, fog;  // written by the game while guarded
    float expected_far, expected_fog;
  };
  const Case cases[] = {
      {"interior, the game writes nothing: the push is undone", [] { mem::write_u32(game::kCurrentArea, 3); },
       false, 0, 0, 800, 500},
      {"interior: the game's own far clip is left alone", [] { mem::write_u32(game::kCurrentArea, 3); }, true, 750,
       450, 750, 450},
      {"cutscene framing", [] { mem::write<uint8_t>(game::kCutsceneFramingA, 1); }, false, 0, 0, 800, 500},
      {"guard word", [] { mem::write_u32(game::kViewPushGuardWord, 1); }, false, 0, 0, 800, 500},
      {"guard float A", [] { mem::write<float>(game::kViewPushGuardFloatA, 0.5f); }, false, 0, 0, 800, 500},
      {"guard float B", [] { mem::write<float>(game::kViewPushGuardFloatB, -1); }, false, 0, 0, 800, 500},
      {"view distance 0", [] { state().view_distance = 0; }, false, 0, 0, 800, 500},
      {"infinite far clip", [] {}, true, kInf, 500, kInf, 500},
      {"far clip of 1", [] {}, true, 1, 500, 1, 500},
      {"fog start NaN", [] {}, true, 800, kNaN, 800, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writes = true;
    game_far = 800;
    game_fog = 500;
    state().view_distance = 300;
    // Zero makes the next update start at its target, so the far clip is 1100 after a single frame
    // and no case inherits a push from the one before.
    state().view_push = 0;
    mem::write_u32(game::kCurrentArea, 0);
    mem::write<uint8_t>(game::kCutsceneFramingA, 0);
    mem::write_u32(game::kViewPushGuardWord, 0);
    mem::write<float>(game::kViewPushGuardFloatA, 0);
    mem::write<float>(game::kViewPushGuardFloatB, 0);
    update_timecycle();
    // Confirms that a push was really in force, since otherwise the guarded update would have
    // nothing to undo and the case would prove nothing.
    ASSERT_EQ(far_clip(), 1100);

    c.guard();
    writes = c.game_writes;
    game_far = c.far;
    game_fog = c.fog;
    update_timecycle();
    // Compared as bits because a NaN is not equal to itself: the fog start NaN case could not pass
    // a float comparison.
    EXPECT_EQ(std::bit_cast<uint32_t>(far_clip()), std::bit_cast<uint32_t>(c.expected_far));
    EXPECT_EQ(std::bit_cast<uint32_t>(fog_start()), std::bit_cast<uint32_t>(c.expected_fog));
    // The push drops to 0 within one frame instead of easing out, and with it the sun scale
    // returns its argument unchanged.
    EXPECT_EQ(state().view_push, 0);
    EXPECT_EQ(slot("p2_sun_scale", 3), 3);
  }
}

TEST_F(PanoramaDrawDistances, TheCameraUpdateScalesTheLodMultiplierUnlessGuardedOrAtOne) {
  struct Case {
    const char* name;
    float draw_distance;
    uint32_t area;
    float expected_lod;
    const char* log;
  };
  const Case cases[] = {
      {"1.25", 1.25f, 0, 2.5f, "[P2] draw distance: the camera's LOD distance multiplier is scaled\n"},
      {"1.5, printed once", 1.5f, 0, 3, ""},
      {"1", 1, 0, 2, ""},
      {"interior", 1.5f, 2, 2, ""},
  };
  expect_in_child([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      state().draw_distance = c.draw_distance;
      mem::write_u32(game::kCurrentArea, c.area);
      // Written again for each case because the scaling is done in place. Left alone, the second
      // case would start from 2.5 and give 3.75 instead of 3.
      mem::write<float>(game::kCamera + game::kCameraLodMultiplierOffset, 2);
      GameFake& update = fake_game_routine(kOriginal, kStdcall, 0);
      const HandlerRun run =
          run_redirected(p2_process_camera, kSite, kOriginal, {.registers = {{Reg::ecx, game::kCamera}}});
      EXPECT_TRUE(run.returned_popping(0));
      ASSERT_EQ(update.calls().size(), 1u);
      EXPECT_EQ(update.calls()[0].ecx(), game::kCamera);
      EXPECT_EQ(lod(), c.expected_lod);
      EXPECT_EQ(run.log, c.log);
    }
  });
}

// The range is the smallest of three values: base distance plus collision radius, the model's draw
// distance times the LOD multiplier, and the cap. With base 500 these are 510, 400 x 0.5 = 200 and
// 300, so 200 wins; at multiplier 1 the cap of 300 does.
TEST_F(PanoramaDrawDistances, TheNormalObjectRange) {
  struct Case {
    const char* name;
    float base;
    bool collision;
    float lod, cap;
    uint32_t fade_word;
    float range, fade;
  };
  const Case cases[] = {
      {"base distance and radius", 150, true, 1, 300, 1, 160, 20},
      {"no collision model", 150, false, 1, 300, 1, 150, 20},
      {"draw distance times the LOD multiplier", 500, true, 0.5f, 300, 1, 200, 20},
      {"the cap", 500, true, 1, 300, 1, 300, 20},
      {"a fade growing with the range", 150, true, 1, 300, 0, 160, 160 * 0.1f + 14},
      {"a short range keeps the plain fade", 50, true, 1, 300, 0, 60, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write<float>(game::kObjectBaseDistance, c.base);
    // A null collision pointer is valid input: the radius then counts as 0 and the range is the
    // base distance alone.
    mem::write_u32(kModel + 0x14, c.collision ? kCollision : 0);
    mem::write<float>(game::kCamera + game::kCameraLodMultiplierOffset, c.lod);
    state().normal_object_cap = c.cap;
    mem::write_u32(kEntity + 0x30, c.fade_word);
    const ObjectRange r = normal_object_range(kModel, kEntity);
    EXPECT_FLOAT_EQ(r.range, c.range);
    EXPECT_FLOAT_EQ(r.fade, c.fade);
  }
}

// Within the fade, alpha falls in a straight line: at 170 it is 200 x (180 - 170) / 20 = 100. The
// game's routine answers 77, a value the fade does not give in these cases, so the result shows
// which side decided.
TEST_F(PanoramaDrawDistances, ObjectAlphaFadesNormalObjectsAtTheirRangeAndLeavesTheRestToTheGame) {
  // Range 160 and fade 20: full alpha up to 160, none from 180 on.
  struct Case {
    const char* name;
    uint32_t model, entity, flags;
    float distance;
    uint32_t alpha;
    bool game_called;
  };
  const Case cases[] = {
      {"near", kModel, kEntity, 0, 100, 200, false},
      {"half way through the fade", kModel, kEntity, 0, 170, 100, false},
      {"beyond the range", kModel, kEntity, 0, 200, 0, false},
      {"no entity", kModel, 0, 0, 200, 77, true},
      {"excluded by flag bit 8", kModel, kEntity, 0x100, 200, 77, true},
      {"excluded by flag bit 19", kModel, kEntity, 0x80000, 200, 77, true},
      {"no model", 0, kEntity, 0, 200, 77, true},
  };
  expect_in_child([&] {
    // The log line is due on the first case that the replacement answers itself and on none after
    // it, so the expected text depends on the order of the cases.
    bool printed = false;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      mem::write_u32(kEntity + 0x1C, c.flags);
      const HandlerRun run = object_alpha(c.model, c.entity, c.distance);
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(run.eax(), c.alpha);
      ASSERT_EQ(alpha_game->calls().size(), c.game_called ? 1u : 0u);
      if (c.game_called) {
        EXPECT_EQ(alpha_game->calls()[0].args, (std::vector<uint32_t>{c.model, c.entity, word(c.distance)}));
      }
      EXPECT_EQ(run.log, !c.game_called && !printed ? "[P2] object distance: object alpha fades at the detail distance cap\n" : "");
      printed |= !c.game_called;
    }
  });
}

// With a fade of 0 there is no ramp, and dividing by it at exactly 160 would be 0 / 0. The edge
// therefore counts as outside here, whereas with a fade of 20 an object at 160 still has full
// alpha.
TEST_F(PanoramaDrawDistances, WithoutAFadeObjectsAreWhollyVisibleWithinTheirRangeAndGoneAtItsEdge) {
  mem::write<float>(game::kObjectFade, 0);
  for (const auto& [distance, alpha] : {std::pair{100.0f, 200u}, {160.0f, 0u}, {161.0f, 0u}}) {
    SCOPED_TRACE(distance);
    EXPECT_EQ(object_alpha(kModel, kEntity, distance).eax(), alpha);
  }
}

TEST_F(PanoramaDrawDistances, ProceduralObjectsAreDrawnAtTheirOwnDistanceDuringTheGamesCall) {
  // 80, halved at visual effects quality 1 or less, divided by the LOD multiplier.
  struct Case {
    const char* name;
    float lod;
    int32_t quality;
    float during;
  };
  // Quality 1 at multiplier 2 gives 80 x 0.5 / 2 = 20. A multiplier of 0 cannot be divided by, so
  // the model keeps its own 400 during the call.
  const Case cases[] = {
      {"quality 1", 2, 1, 20}, {"quality 2", 2, 2, 40}, {"quality 0, plain LOD", 1, 0, 40}, {"LOD 0", 0, 3, 400}};
  mem::write_u32(kEntity + 0x1C, kProceduralEntityFlag);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write<float>(game::kCamera + game::kCameraLodMultiplierOffset, c.lod);
    mem::write<int32_t>(game::kVisualFxQuality, c.quality);
    const HandlerRun alpha = object_alpha(kModel, kEntity, 50);
    EXPECT_EQ(alpha.eax(), 77u);
    EXPECT_EQ(seen_draw_distance, c.during);
    // The distance is swapped in the model record itself, which ordinary entities of the same
    // model read too, so it must be back at 400 once the call returns.
    EXPECT_EQ(read(kModel + 0x18), 400);

    // Clears what the alpha call recorded, so that the check below can only be met by the
    // visibility call.
    seen_draw_distance = kNaN;
    fake_game_routine(kOriginal, kCdecl, 2).returns(1).does(
        [this](X86State&, const GameCall&) { seen_draw_distance = read(kModel + 0x18); });
    const HandlerRun visible =
        run_redirected(p2_procedural_visibility, kSite, kOriginal, {.words = {kEntity, 0x5555}});
    EXPECT_TRUE(visible.returned_popping(0));
    EXPECT_EQ(visible.eax(), 1u);
    EXPECT_EQ(game_calls().back().args, (std::vector<uint32_t>{kEntity, 0x5555}));
    EXPECT_EQ(seen_draw_distance, c.during);
    EXPECT_EQ(read(kModel + 0x18), 400);
  }

  // An ordinary entity's visibility is the game's own, at the model's distance.
  mem::write_u32(kEntity + 0x1C, 0);
  mem::write<float>(game::kCamera + game::kCameraLodMultiplierOffset, 2);
  // Uses the fake routine installed in the last pass of the loop. Quality is still 3 and the
  // multiplier is 2, so a procedural entity would have been seen at 40; 400 shows that the model
  // was not touched.
  run_redirected(p2_procedural_visibility, kSite, kOriginal, {.words = {kEntity, 0x5555}});
  EXPECT_EQ(seen_draw_distance, 400);
}

// The cutoff in the object's field at 0x10 is 0 only while the game's routine runs, and the 25 is
// put back afterwards. The object pointer in ecx, the stack word and the return value pass through
// unchanged.
TEST_F(PanoramaDrawDistances, ProceduralObjectsArePlacedWithNoNearCutoff) {
  expect_in_child([&] {
    mem::write<float>(kObject + 0x10, 25);
    GameFake& place = fake_game_routine(kOriginal, kStdcall, 1).returns(5).does(
        [this](X86State&, const GameCall&) { seen_draw_distance = read(kObject + 0x10); });
    const HandlerRun run = run_redirected(p2_add_procedural_objects, kSite, kOriginal,
                                          {.words = {0x6666}, .registers = {{Reg::ecx, kObject}}});
    EXPECT_TRUE(run.returned_popping(1));
    EXPECT_EQ(run.eax(), 5u);
    ASSERT_EQ(place.calls().size(), 1u);
    EXPECT_EQ(place.calls()[0].ecx(), kObject);
    EXPECT_EQ(place.calls()[0].args, std::vector<uint32_t>{0x6666});
    EXPECT_EQ(seen_draw_distance, 0);
    EXPECT_EQ(read(kObject + 0x10), 25);
    EXPECT_EQ(run.log, "[P2] procedural objects: procobj.dat's near cutoff is ignored\n");
  });
}

// The limit of 300 applies to the distance before scaling, not to the result: 300 becomes 450,
// while 350 stays as it is. Models 955 and 956 mark the upper end of one kept range, where 955 is
// left alone and 956 is scaled.
TEST_F(PanoramaDrawDistances, ObjectDrawDistancesScaleUpTo300OutsideTheKeptModelRanges) {
  struct Case {
    uint32_t model;
    float distance, expected;
  };
  const Case cases[] = {{1400, 200, 200}, {1000, 200, 300}, {1000, 350, 350}, {1000, 300, 450},
                        {910, 200, 200},  {955, 200, 200},  {956, 200, 300},  {18112, 100, 100}};
  expect_in_child([&] {
    state().detail_distance = 1.5f;
    bool printed = false;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "model " << c.model << " at " << c.distance);
      // The hook resumes six bytes on, so it must leave behind what the game expects next: the
      // distance from the fourth stack word in edx, scaled or not, and eax copied to esi.
      const HandlerRun run = hook("p2_object_draw_distance", {.words = {0, 0, 0, word(c.distance)},
                                                              .registers = {{Reg::eax, 0x1234}, {Reg::ecx, c.model}}});
      EXPECT_EQ(run.resume, kHook + 6);
      EXPECT_EQ(run.after.gpr.edx.value, word(c.expected));
      EXPECT_EQ(run.after.gpr.esi.value, 0x1234u);
      const bool scaled = c.expected != c.distance || c.distance == 300;
      EXPECT_EQ(run.log, scaled && !printed
                             ? "[P2] detail distance: small objects and vegetation get a longer draw distance\n"
                             : "");
      printed |= scaled;
    }
    // word() gives the float's bit pattern even for an integer argument: 300 is 1.171875 x 2^8,
    // which is 0x43960000.
    EXPECT_EQ(word(300), 0x43960000u);
  });
}

// Here the distance arrives in ecx and the result is stored in the model that esi points to. The
// limit itself is included, so 300 becomes 450 but 300.5 stays. The copy of eax in edi is needed
// whether or not the distance was scaled.
TEST_F(PanoramaDrawDistances, TimedObjectDrawDistancesScaleUpTo300Inclusive) {
  state().detail_distance = 1.5f;
  for (const auto& [distance, expected] : {std::pair{300.0f, 450.0f}, {300.5f, 300.5f}, {100.0f, 150.0f}}) {
    SCOPED_TRACE(distance);
    const HandlerRun run = hook("p2_timed_object_draw_distance",
                                {.registers = {{Reg::eax, 0x4321}, {Reg::ecx, word(distance)}, {Reg::esi, kModel}}});
    EXPECT_EQ(run.resume, kHook + 5);
    EXPECT_EQ(run.after.gpr.edi.value, 0x4321u);
    EXPECT_EQ(read(kModel + 0x18), expected);
  }
}

TEST_F(PanoramaDrawDistances, TheShadowDistancePushScalesTheGamesConstant) {
  // The hooked instruction is a five-byte push whose float operand begins after the opcode byte.
  // The hook reads that operand from the code, so the test plants 2.5 there; a setting of 4 then
  // pushes 10.
  mem::write<float>(kHook + 1, 2.5f);
  for (const auto& [setting, expected] : {std::pair{1.0f, 2.5f}, {4.0f, 10.0f}}) {
    state().shadow_distance = setting;
    const HandlerRun run = hook("p2_shadow_distance_push");
    EXPECT_EQ(run.resume, kHook + 5);
    // The hook skips the push and so has to lower esp by four itself, or everything the game later
    // reads from its stack would be displaced.
    EXPECT_EQ(run.after.gpr.esp.value, run.before.gpr.esp.value - 4);
    EXPECT_EQ(read(run.after.gpr.esp.value), expected);
  }
}

TEST_F(PanoramaDrawDistances, LamppostCoronasGetAFarClipOf300) {
  // eax starts with all its bytes in use, so a result of exactly 1 shows that the whole register
  // was written and not just its low byte.
  const HandlerRun run = hook("p2_lamppost_corona_far_clip", {.registers = {{Reg::eax, 0xABCDEF07}, {Reg::esi, kObject}}});
  EXPECT_EQ(run.resume, kHook + 5);
  EXPECT_EQ(run.eax(), 1u);
  EXPECT_EQ(read(kObject + 0x14), 300);
}

TEST_F(PanoramaDrawDistances, NormalObjectVisibilityTakesTheRangeForOrdinaryEntitiesOnly) {
  struct Case {
    const char* name;
    uint32_t entity, flags;
    bool set;
  };
  const Case cases[] = {{"ordinary", kEntity, 0, true},
                        {"flag bit 26", kEntity, kProceduralEntityFlag, false},
                        {"flag bit 19", kEntity, 0x80000, false},
                        {"no entity", 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write_u32(kEntity + 0x1C, c.flags);
    // The -1 and -2 mark the stack slots for fade and range at esp + 0x10 and esp + 0x14. They
    // survive when the entity is excluded or null; otherwise the slots receive 20 and 160.
    const HandlerRun run = hook("p2_normal_object_visibility",
                                {.words = {0, 0, 0, 0, word(-1), word(-2)},
                                 .registers = {{Reg::esi, c.entity}, {Reg::edi, kModel}}});
    EXPECT_EQ(run.resume, kHook);
    const uint32_t esp = run.after.gpr.esp.value;
    EXPECT_EQ(read(esp + 0x14), c.set ? 160 : -2);
    EXPECT_EQ(read(esp + 0x10), c.set ? 20 : -1);
  }
}

TEST_F(PanoramaDrawDistances, TheDistantCarsAreDrawnOnceTheMovingThingsAreInitialised) {
  // A car in the lights mode, 300 units away: drawing it registers its corona.
  state().distant_traffic = 1;
  // Empty corona slots are what marks the moving things as not yet initialised, so the first run
  // of the hook must register nothing although traffic is on and a car is ready.
  state().corona_slots.clear();
  state().corona_ids.clear();
  state().free_slots.clear();
  mem::write<float>(game::kTimecycleFarClip, 2000);
  p2::traffic_init();
  p2::Simulation& sim = p2::traffic_simulation();
  sim.pool.resize(p2::Simulation::kPoolSize);
  p2::DistantTraffic::Car& car = sim.pool[0];
  car.id = sim.id_base;
  car.status = 1;
  // Current and previous position are equal, so the car stands at the same place wherever between
  // the two it is drawn.
  car.position = car.previous_position = {300, 0, 0.55f};
  car.direction = car.previous_direction = {0, -1, 0};
  car.fade = 1;

  EXPECT_EQ(hook("p2_distant_cars_scene").resume, kHook);
  EXPECT_TRUE(state().corona_ids.empty());

  // With the pool in place, the setting of 0 is the only thing left that can keep the car from
  // being drawn in the next run.
  reset_corona_pool();
  state().distant_traffic = 0;
  hook("p2_distant_cars_scene");
  EXPECT_TRUE(state().corona_ids.empty());

  state().distant_traffic = 1;
  const HandlerRun run = hook("p2_distant_cars_scene");
  EXPECT_EQ(run.resume, kHook);
  // The game's own instruction at kHook runs next, so drawing the cars must leave every general
  // register as it was.
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  EXPECT_EQ(state().corona_ids.count(sim.id_base), 1u);
  p2::traffic_shutdown();
  // SetUp does not reset this field, so the test sets it on leaving instead of passing its own
  // value on.
  state().distant_traffic = 2;
}

// With distant light shadows on, the intensity is fixed at 1 / 128 whatever the game passes in;
// off, the argument comes back. The object cap ignores its argument altogether and returns the
// setting.
TEST_F(PanoramaDrawDistances, SlotFunctions) {
  EXPECT_EQ(slot("p2_static_shadow_intensity", 0.5f), 0.0078125f);
  state().distant_light_shadows = 0;
  EXPECT_EQ(slot("p2_static_shadow_intensity", 0.5f), 0.5f);
  state().normal_object_cap = 360;
  EXPECT_EQ(slot("p2_normal_object_cap", 12), 360);
  EXPECT_EQ(slot("p2_sun_scale", 12), 12);  // not pushed
}

}  // namespace
}  // namespace vl::host::native
