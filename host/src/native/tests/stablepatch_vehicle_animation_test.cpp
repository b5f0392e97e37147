// StablePatch's vehicle animations on vehicles and frames built in guest memory: the
// alphas that the fake alpha routine records for each rotor frame's first rendered object,
// the render states around the blended rotors, the animated components' matrices, and
// the control and interpolation hooks.
#include "handler_test_support.hpp"
#include "vehicle_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

constexpr uint32_t kName = 0x00969000;

// Writes the whole byte, so the other bits of that byte are lost: it holds 0x10 with the engine on
// and 0 with it off, whatever it held before.
void set_engine(uint32_t vehicle, bool on) { mem::write<uint8_t>(vehicle + 0x428, on ? 0x10 : 0); }

// The alphas the game's routine was given, as {object, alpha}.
using Alphas = std::vector<std::pair<uint32_t, uint32_t>>;
// The pairs stay in the order of the calls, so comparing them with an expected list checks which
// rotor came first as well as the alphas.
Alphas alphas_of(const GameFake& fake) {
  Alphas out;
  for (const GameCall& c : fake.calls()) out.emplace_back(c.args[0], c.args[1]);
  return out;
}

class StablePatchVehicleAnimation : public NativeTest {};

// A helicopter with both rotors and their blurred versions. Rotor 1's frame holds a
// hidden object before its rendered one; blurred rotor 2's frame is given when asked.
// Rendered objects: rotor 1 → object(1), rotor 2 → object(2), blurred 1 → object(3),
// blurred 2 → object(4).
void rotor_vehicle(uint32_t speed_field, float speed, int16_t model, bool blurred2) {
  set_model(kVehicle, model);
  mem::write<float>(kVehicle + speed_field, speed);
  attach(frame(1), {{object(0), false}, {object(1), true}});
  attach(frame(2), {{object(2), true}});
  attach(frame(3), {{object(3), true}});
  // Only a frame's first rendered object is to get an alpha. Frame 4 holds a second rendered one,
  // and frame 1 a hidden one in front, so a handler that took all objects, or simply the first,
  // would produce pairs with object(5) or object(0).
  attach(frame(4), {{object(4), true}, {object(5), true}});
  // The vehicle keeps each rotor next to its blurred version: rotor 1 at 0x678, blurred 1 at
  // 0x67C, rotor 2 at 0x680, blurred 2 at 0x684. The handlers set the alphas in another order,
  // both rotors first, as rotors() lists them.
  const uint32_t frames[] = {frame(1), frame(3), frame(2), blurred2 ? frame(4) : 0};
  for (uint32_t i = 0; i < 4; ++i) mem::write_u32(kVehicle + 0x678 + 4 * i, frames[i]);
}

// Builds the vehicle, runs the render wrapper once and returns the alphas it set. The speed goes
// to 0x84C, the helicopter's field; the propellers' speed is at 0x9C4. The fake original does its
// checks while it is being called, which is the only moment at which the order of alphas and
// render can be seen.
Alphas heli_rotor_alphas(float speed, int16_t model = 417, bool blurred2 = true) {
  rotor_vehicle(0x84C, speed, model, blurred2);
  GameFake& alpha = fake_game_routine(game::kSetAtomicAlpha, kCdecl, 2);
  GameFake& render = fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State&, const GameCall& call) {
    EXPECT_EQ(call.ecx(), kVehicle);
    // A vehicle without a blurred rotor 2 gets three alpha calls, not a fourth one for an empty
    // frame.
    EXPECT_EQ(alpha.calls().size(), blurred2 ? 4u : 3u);  // the alphas are set before the render
  });
  const HandlerRun run = run_redirected(find_symbol("sp_heli_render_rotors"), kSite, kOriginal,
                                        {.registers = {{Reg::ecx, kVehicle}}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(render.calls().size(), 1u);
  return alphas_of(alpha);
}

// The same four frames on a plane, but through a mid-function hook: no original is called here,
// and the hook must go on at its resume address.
Alphas plane_propeller_alphas(float speed) {
  rotor_vehicle(0x9C4, speed, 513, true);
  // The alpha routine changes the scratch registers; the hook gives them all back.
  GameFake& alpha = fake_game_routine(game::kSetAtomicAlpha, kCdecl, 2).does([](X86State& s, const GameCall&) {
    // These are the registers a cdecl routine is free to change. Filling them with 0xDEAD makes
    // the check of the kept registers below fail if the hook does not save them around its calls.
    s.gpr.eax.value = s.gpr.ecx.value = s.gpr.edx.value = 0xDEAD;
  });
  const HandlerRun run =
      run_hook(find_mid_hook("sp_plane_render_rotors"), 0x6D0E50, {.registers = {{Reg::ecx, kVehicle}}});
  EXPECT_EQ(run.resume, game::kResumePlaneRenderRotors);
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  return alphas_of(alpha);
}

// Rotor 1, rotor 2, blurred rotor 1, blurred rotor 2.
Alphas rotors(uint32_t normal, uint32_t blurred) {
  return {{object(1), normal}, {object(2), normal}, {object(3), blurred}, {object(4), blurred}};
}

// The speed is scaled to d and the fade is complete at d = 1.5: beyond it the alphas stay at 0 and
// 175, and a negative speed counts as standing still. The blurred rotors stop at 175, so they
// never become fully opaque.
TEST_F(StablePatchVehicleAnimation, RotorsFadeIntoTheirBlurredVersionsAsTheySpeedUp) {
  expect_in_child([] {
    // The speed at which d = (1 / k) × 1.7 × speed reaches 1.5, for k = 0.22.
    const float full = 1.5f * 0.22f / 1.7f;
    // For k = 0.22 the full speed is about 0.194, and a speed of 1.0 gives d of about 7.7, far
    // past the end. The middle case is there for the shape of the fade: halfway it gives 191 and
    // 61, where straight lines from 0 to the full speed would give about 127 and 87.
    struct Case {
      float speed;
      Alphas alphas;
    } cases[] = {
        {0, rotors(255, 0)},         {-1, rotors(255, 0)},
        {full, rotors(0, 175)},      {1.0f, rotors(0, 175)},
        {full / 2, rotors(191, 61)},  // d = 0.75
    };
    for (const Case& c : cases) EXPECT_EQ(heli_rotor_alphas(c.speed), c.alphas) << c.speed;
    // Without a blurred rotor 2, rotor 2 stays opaque.
    EXPECT_EQ(heli_rotor_alphas(1.0f, 417, false), (Alphas{{object(1), 0}, {object(2), 255}, {object(3), 175}}));
    // The Skimmer and the Maverick never fade.
    for (const int16_t model : {460, 487}) EXPECT_EQ(heli_rotor_alphas(1.0f, model), rotors(255, 0)) << model;
    // The plane's propellers, with k = 0.31.
    EXPECT_EQ(plane_propeller_alphas(0), rotors(255, 0));
    EXPECT_EQ(plane_propeller_alphas(1.5f * 0.31f / 1.7f), rotors(0, 175));
  });
}

TEST_F(StablePatchVehicleAnimation, WithoutTheRotorFixRotorsStayOpaqueAtEverySpeed) {
  expect_in_child([] {
    use_bundle_schema({"stablepatch.rotor_fix=false"});
    // These are a standstill, a speed inside the fade (d is about 0.77 for the helicopter and 0.55
    // for the plane), the helicopter's full speed and one beyond it. With the setting off the
    // blurred rotors must still be given 0, or they would be drawn over the opaque ones.
    for (const float speed : {0.0f, 0.1f, 1.5f * 0.22f / 1.7f, 1.0f}) {
      EXPECT_EQ(heli_rotor_alphas(speed), rotors(255, 0)) << speed;
      EXPECT_EQ(plane_propeller_alphas(speed), rotors(255, 0)) << speed;
    }
  });
}

// The frame name routine gives kName, holding the text, for the atomic's frame.
void frame_named(uint32_t atomic, const std::string& name) {
  // The handler finds the frame through the pointer at +4 of the atomic. The fake checks that this
  // very frame is asked about, then returns the guest address of the text.
  mem::write_u32(atomic + 4, frame(7));
  mem::write_cstr(kName, name);
  fake_game_routine(game::kFrameNodeName, kCdecl, 1).does([](X86State& s, const GameCall& call) {
    EXPECT_EQ(call.args[0], frame(7));
    s.gpr.eax.value = kName;
  });
}

// The calls of the render-state functions and of the render routine, in order.
using Calls = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
// Other routines' calls, such as the one for the frame's name, are left out. Of a getter's call
// only the first argument, the state's number, is kept, so nothing else it was passed takes part
// in the comparison.
Calls state_and_render_calls() {
  Calls out;
  for (const GameCall& c : game_calls())
    if (c.address == kStateSet || c.address == kOriginal) out.emplace_back(c.address, c.args);
    else if (c.address == kStateGet) out.emplace_back(c.address, std::vector<uint32_t>{c.args[0]});
  return out;
}

// The expected order around one render: both states are read, then set for blending if asked, then
// the original runs, then both are put back to 130 and 112, which are 100 plus the state's number.
// Without blending only the two sets before the render are missing; the reads and the putting back
// still happen.
Calls rendered(uint32_t atomic, bool blend) {
  Calls calls = {{kStateGet, {30}}, {kStateGet, {12}}};
  if (blend) calls.insert(calls.end(), {{kStateSet, {30, 0}}, {kStateSet, {12, 1}}});
  calls.insert(calls.end(), {{kOriginal, {atomic}}, {kStateSet, {30, 130}}, {kStateSet, {12, 112}}});
  return calls;
}

// The helicopter's handler blends whatever atomic it is given, while the plane's decides by the
// name of the atomic's frame. Both must pass on the atomic and the original's result.
TEST_F(StablePatchVehicleAnimation, RotorsAndPropellersAreDrawnWithBlendingAndTheStatesPutBack) {
  constexpr uint32_t kAtomic = 0x0096C000;
  fake_render_states();
  fake_game_routine(kOriginal, kCdecl, 1).returns(0x55);
  HandlerRun run = run_redirected(find_symbol("sp_heli_rotor_alpha_render"), kSite, kOriginal,
                                  {.words = {kAtomic}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), 0x55u);
  EXPECT_EQ(state_and_render_calls(), rendered(kAtomic, true));
  // The recorded calls pile up across runs, so the fakes are cleared before the next one;
  // otherwise its list would begin with the calls of this one.
  clear_game_fakes();

  // The name has to contain "_prop" with its underscore, which "propeller" and "prop" lack. In the
  // last case the underscore is at offset 30 and the "p" at 31, so the 32 bytes read end in the
  // middle of the match and nothing is blended.
  struct Case {
    std::string name;
    bool blend;
  } cases[] = {
      {"wing_prop", true},  {"moving_prop_l", true}, {"propeller", false},
      {"prop", false},      {"", false},
      {std::string(30, 'x') + "_prop", false},  // beyond the 32 bytes read
  };
  for (const Case& c : cases) {
    fake_render_states();
    fake_game_routine(kOriginal, kCdecl, 1).returns(0x66);
    frame_named(kAtomic, c.name);
    run = run_redirected(find_symbol("sp_plane_prop_alpha_render"), kSite, kOriginal,
                         {.words = {kAtomic}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 0x66u);
    EXPECT_EQ(state_and_render_calls(), rendered(kAtomic, c.blend)) << c.name;
    clear_game_fakes();
  }
}

// The callback at +72 of the atomic is replaced only for a matching name, with the address that
// the game's own instruction holds as its operand. If that operand is 0, 0x7491C0 is used instead.
TEST_F(StablePatchVehicleAnimation, PropellerAndStaticRotorAtomicsGetTheGamesAlphaCallbacks) {
  constexpr uint32_t kAtomic = 0x0096C000, kKept = 0x00401234;
  // A propeller matches by a part of its name, the static rotors by the whole name and its case,
  // so "static_rotor3" and "Static_rotor" keep what they had. Memory carries over between the
  // cases: when "static_rotor2" comes up, the other operand still holds 0x00734000, and a handler
  // that read the wrong one would store that instead of 0x00735000.
  struct Case {
    const char* handler;
    std::string name;
    uint32_t operand, stored, callback;
  } cases[] = {
      {"sp_set_renderer_plane_or_big_vehicle", "wing_prop", game::kBigVehicleAlphaCallbackOperand, 0x00733000,
       0x00733000},
      {"sp_set_renderer_plane_or_big_vehicle", "wing_prop", game::kBigVehicleAlphaCallbackOperand, 0, 0x7491C0},
      {"sp_set_renderer_plane_or_big_vehicle", "propeller", game::kBigVehicleAlphaCallbackOperand, 0x00733000, kKept},
      {"sp_set_renderer_heli_static_rotor", "static_rotor", game::kStaticRotorCallbackOperand, 0x00734000, 0x00734000},
      {"sp_set_renderer_heli_static_rotor", "static_rotor2", game::kStaticRotor2CallbackOperand, 0x00735000,
       0x00735000},
      {"sp_set_renderer_heli_static_rotor", "static_rotor2", game::kStaticRotor2CallbackOperand, 0, 0x7491C0},
      {"sp_set_renderer_heli_static_rotor", "static_rotor3", game::kStaticRotorCallbackOperand, 0x00734000, kKept},
      {"sp_set_renderer_heli_static_rotor", "Static_rotor", game::kStaticRotorCallbackOperand, 0x00734000, kKept},
  };
  for (const Case& c : cases) {
    mem::write_u32(c.operand, c.stored);
    // Set again for every case, because a matching case leaves its own callback in this field.
    mem::write_u32(kAtomic + 72, kKept);
    frame_named(kAtomic, c.name);
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 2).does([&](X86State& s, const GameCall&) {
      EXPECT_EQ(mem::read_u32(kAtomic + 72), kKept);  // set after the original's own
      s.gpr.eax.value = 0x77;
    });
    const HandlerRun run = run_redirected(find_symbol(c.handler), kSite, kOriginal,
                                          {.words = {kAtomic, 9}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 0x77u);
    ASSERT_EQ(original.calls().size(), 1u);
    // The second argument, 9, means nothing to the handler here; it shows that the original gets
    // its arguments unchanged.
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{kAtomic, 9}));
    EXPECT_EQ(mem::read_u32(kAtomic + 72), c.callback) << c.handler << " " << c.name;
  }
}

// Runs one pre-render with an original that does nothing, so whatever changes in the vehicle or
// its frames comes from the wrapper alone.
HandlerRun pre_render(uint32_t vehicle) {
  fake_game_routine(kOriginal, kStdcall, 0);
  return run_redirected(find_symbol("sp_automobile_pre_render"), kSite, kOriginal,
                        {.registers = {{Reg::ecx, vehicle}}, .capture_log = false});
}

TEST_F(StablePatchVehicleAnimation, TheEngineCompartmentSpeedIsTheTimeStepWhileTheEngineRuns) {
  expect_in_child([] {
    operand(game::kEngineCompSpeedOperands[0], -1);
    operand(game::kEngineCompSpeedOperands[1], -1);
    // The operands hold the addresses of the floats that the game's code reads. They are looked up
    // here so that the loop can watch the values through the same addresses.
    const uint32_t cells[] = {mem::read_u32(game::kEngineCompSpeedOperands[0]),
                              mem::read_u32(game::kEngineCompSpeedOperands[1])};
    mem::write<float>(game::kTimeStep, 0.8f);
    set_model(kVehicle, 400);
    // On, off and on again: the speed has to be stored on every frame, as a value left from the
    // frame before would be wrong after each change.
    for (const bool engine : {true, false, true}) {
      set_engine(kVehicle, engine);
      const float speed = engine ? 0.8f : 0.0f;
      GameFake& original = fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State&, const GameCall& call) {
        EXPECT_EQ(call.ecx(), kVehicle);
        for (const uint32_t cell : cells) EXPECT_EQ(mem::read<float>(cell), speed);  // stored before the call
      });
      const HandlerRun run = run_redirected(find_symbol("sp_automobile_pre_render"), kSite, kOriginal,
                                            {.registers = {{Reg::ecx, kVehicle}}});
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(original.calls().size(), 1u);
      // The slot gives the stored speed whatever it is passed; the 3.0 must not show in the
      // result.
      EXPECT_EQ(find_slot("sp_engine_comp_speed")(3.0f), speed);
    }
  });
  // The one-time line names the redirected site and the model.
  expect_in_child([] {
    set_model(kVehicle, 574);
    fake_game_routine(kOriginal, kStdcall, 0);
    const HandlerRun run = run_redirected(find_symbol("sp_automobile_pre_render"), kSite, kOriginal,
                                          {.registers = {{Reg::ecx, kVehicle}}});
    EXPECT_EQ(run.log, "[SP] vehicle animations: CAutomobile::PreRender wrapped (site 0x00401100, model 574)\n");
    EXPECT_EQ(pre_render(kVehicle).log, "");
  });
}

// The brushes turn by 0.3 times the time step, here 0.15 radians, in opposite directions. Only
// statuses 0, 2 and 3 let them turn, and a stopped engine holds them even at status 0.
TEST_F(StablePatchVehicleAnimation, TheSweepersBrushesTurnOnlyWithTheEngineOnAndTheStatusOk) {
  mem::write<float>(game::kTimeStep, 0.5f);
  set_model(kVehicle, 574);
  set_component(kVehicle, 20, frame(1));
  set_component(kVehicle, 21, frame(2));
  struct Case {
    bool engine;
    uint8_t status;
    bool turns;
  } cases[] = {{true, 0, true}, {true, 2, true}, {true, 3, true}, {true, 1, false},
               {true, 4, false}, {true, 5, false}, {false, 0, false}};
  const float c = std::cos(0.15f), s = std::sin(0.15f);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.engine << " status " << int(k.status));
    set_engine(kVehicle, k.engine);
    set_status(kVehicle, k.status);
    // The turn is applied to the matrix as it stands, so both frames go back to identity before
    // each case; otherwise the angles would add up from case to case.
    set_identity(frame(1), {1, 2, 3}, 0x20003 | 0x40);
    set_identity(frame(2), {4, 5, 6}, 0x20003 | 0x40);
    pre_render(kVehicle);
    if (k.turns) {
      expect_rows(frame(1), {c, s, 0}, {-s, c, 0}, {0, 0, 1});
      expect_rows(frame(2), {c, -s, 0}, {s, c, 0}, {0, 0, 1});
    } else {
      expect_rows(frame(1), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
      expect_rows(frame(2), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    }
    EXPECT_EQ(row(frame(1) + 64), (Row{1, 2, 3}));
    // A turned matrix loses the flag bits 0x20003 and keeps the others: 0x20043 becomes 0x40. When
    // nothing turns, the flags stay as they were.
    EXPECT_EQ(mem::read_u32(frame(1) + 28), k.turns ? 0x40u : 0x20043u);
  }
}

// The angle at 0x94C grows by 0.05 times the time step, and a full turn is taken off once it
// passes 2π: 6.25 becomes 6.30 and then about 0.017, while 6.2 becomes 6.25 and stays. At statuses
// 1 and 5 neither the angle nor the matrix changes.
TEST_F(StablePatchVehicleAnimation, TheNewsvansAntennaTurnsAndWrapsAroundAFullTurn) {
  mem::write<float>(game::kTimeStep, 1.0f);
  set_model(kVehicle, 582);
  set_component(kVehicle, 20, frame(1));
  struct Case {
    uint8_t status;
    float angle, after;
  } cases[] = {{0, 1.0f, 1.05f}, {0, 6.25f, 6.30f - 6.2831855f}, {0, 6.2f, 6.25f}, {1, 1.0f, 1.0f}, {5, 1.0f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.angle);
    set_status(kVehicle, k.status);
    mem::write<float>(kVehicle + 0x94C, k.angle);
    // Any earlier rotation is replaced.
    set_matrix(frame(1), {0, 2, 0}, {2, 0, 0}, {0, 0, 2}, {7, 8, 9}, 0x20003);
    pre_render(kVehicle);
    const float a = mem::read<float>(kVehicle + 0x94C);
    EXPECT_NEAR(a, k.after, 1e-5);
    // The matrix is built anew from the kept angle, unlike the sweeper's brushes, which are turned
    // further. The starting rows are swapped and twice as long, so a rotation multiplied onto them
    // would not give these unit rows. The position is kept.
    if (k.status == 0) {
      expect_rows(frame(1), {std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1});
      EXPECT_EQ(mem::read_u32(frame(1) + 28), 0u);
    } else {
      expect_rows(frame(1), {0, 2, 0}, {2, 0, 0}, {0, 0, 2});
    }
    EXPECT_EQ(row(frame(1) + 64), (Row{7, 8, 9}));
  }
  // Without its antenna the angle still turns.
  set_status(kVehicle, 0);
  set_component(kVehicle, 20, 0);
  mem::write<float>(kVehicle + 0x94C, 2.0f);
  pre_render(kVehicle);
  EXPECT_FLOAT_EQ(mem::read<float>(kVehicle + 0x94C), 2.05f);
}

// The Phoenix's scoops (component 20) and the model's own frame with node id 20.
class PhoenixScoops : public StablePatchVehicleAnimation {
 protected:
  void SetUp() override {
    StablePatchVehicleAnimation::SetUp();
    set_identity(frame(6), {0, 1, 2}, 0x20003);
    set_model(kVehicle, 603);
    set_engine(kVehicle, true);
    set_component(kVehicle, 20, frame(1));
    // The position 9, 9, 9 differs from that of the model's frame, so a test can tell whether the
    // model's matrix was copied into the component.
    set_identity(frame(1), {9, 9, 9}, 0);
    mem::write<float>(game::kTimeStep, 2.0f);
  }

  // One frame: the scoop angle kept and the rotation the component got about X.
  std::pair<float, float> frame_with(float throttle, uint32_t clock) {
    mem::write<float>(kVehicle + 0x49C, throttle);
    mem::write_u32(game::kGameClockMs, clock);
    model_frames(603, frame(5), {{frame(6), 20}});
    pre_render(kVehicle);
    EXPECT_EQ(row(frame(1) + 64), (Row{0, 1, 2}));  // the model's matrix first
    // After a rotation by a about X, this row is (0, cos a, sin a), so the arc tangent of its last
    // two values gives the angle back.
    const Row up = row(frame(1) + 32);
    return {mem::read<float>(kVehicle + 0x958), std::atan2(up[2], up[1])};
  }
};

// At a time step of 2 the scoops rise by 0.2 a frame, reaching 1.2 after six frames. The clock
// stays at 0 during the climb, where the wobble is zero, so the kept angle and the rotation must
// agree.
TEST_F(PhoenixScoops, TheScoopsRiseWithTheThrottleTo13AndThenWobbleWithinATenth) {
  float expected = 0;
  for (int step = 0; step < 6; ++step) {
    expected += 0.2f;  // time step × 0.1
    const auto [angle, rotation] = frame_with(1.0f, 0);
    EXPECT_FLOAT_EQ(angle, expected);
    EXPECT_NEAR(rotation, expected, 1e-5);
  }
  // The seventh step would give 1.4 and is held at 1.3.
  auto [angle, rotation] = frame_with(1.0f, 0);
  EXPECT_FLOAT_EQ(angle, 1.3f);
  EXPECT_NEAR(rotation, 1.3f, 1e-5);
  // The clock counts modulo 10000, so 10000 gives the same as 0 and 123456 the same as 3456. At
  // 110 the sine is almost 1, so the wobble is close to its largest, 0.13. It goes into the
  // rotation only: the kept angle remains 1.3, and the wobbles cannot add up.
  for (const uint32_t clock : {0u, 110u, 1000u, 5000u, 9999u, 10000u, 123456u}) {
    std::tie(angle, rotation) = frame_with(0.5f, clock);
    EXPECT_FLOAT_EQ(angle, 1.3f) << clock;
    const float wobble = std::sin(float(clock % 10000) / 70.0f) * 0.13f;
    EXPECT_NEAR(rotation, 1.3f + wobble, 1e-5) << clock;
    EXPECT_LE(std::fabs(rotation - 1.3f), 0.13f + 1e-5) << clock;
  }
}

// Sinking goes at half the pace of rising, 0.1 a frame here, and ends at rest: from 0.05 the next
// step gives 0, not -0.05.
TEST_F(PhoenixScoops, WithoutTheThrottleTheScoopsSinkToRestAndWithoutTheEngineTheyStay) {
  mem::write<float>(kVehicle + 0x958, 0.25f);
  for (const float expected : {0.15f, 0.05f, 0.0f, 0.0f}) {  // time step × 0.05 a frame
    const auto [angle, rotation] = frame_with(0, 0);
    EXPECT_NEAR(angle, expected, 1e-6);
    EXPECT_NEAR(rotation, expected, 1e-6);
  }
  // Every ordered comparison with a NaN is false, so such a throttle has to end up on the sinking
  // side: 0.7 becomes 0.6 and the angle itself remains a number.
  mem::write<float>(kVehicle + 0x958, 0.7f);
  EXPECT_NEAR(frame_with(std::nanf(""), 0).first, 0.6f, 1e-6);  // a throttle that is not a number
  set_engine(kVehicle, false);
  // With the engine off not even full throttle changes the angle, and the component is left alone:
  // its position remains 9, 9, 9 instead of taking the model's 0, 1, 2.
  set_identity(frame(1), {9, 9, 9}, 0);
  mem::write<float>(kVehicle + 0x49C, 1.0f);
  pre_render(kVehicle);
  EXPECT_FLOAT_EQ(mem::read<float>(kVehicle + 0x958), 0.6f);
  EXPECT_EQ(row(frame(1) + 64), (Row{9, 9, 9}));
}

// After the original has run, some components take over the rotation of others: on model 513, 19
// goes to 23 and 20 to 24; on 511, 18 goes to 21; on 512 nothing is copied.
TEST_F(StablePatchVehicleAnimation, ExtraPlaneFlapsFollowTheAilerons) {
  struct Case {
    int16_t model;
    std::vector<std::pair<uint32_t, uint32_t>> copies;  // component from → to
  } cases[] = {{513, {{19, 23}, {20, 24}}}, {511, {{18, 21}}}, {512, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    set_model(kVehicle, c.model);
    for (uint32_t index = 18; index <= 24; ++index) {
      set_component(kVehicle, index, frame(index - 17));
      // Each component carries its own index on the diagonal and in its position, so the result
      // shows where every part came from. On model 513, component 23 must end with 19 on its
      // diagonal and still 23 in its position: the rows are copied, the position is not.
      const float v = float(index);
      set_matrix(frame(index - 17), {v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, v}, 0x20003);
    }
    GameFake& original = fake_game_routine(kOriginal, kStdcall, 0);
    const HandlerRun run = run_redirected(find_symbol("sp_plane_pre_render"), kSite, kOriginal,
                                          {.registers = {{Reg::ecx, kVehicle}}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(original.calls().size(), 1u);
    for (uint32_t index = 18; index <= 24; ++index) {
      float v = float(index);
      for (const auto& [from, to] : c.copies)
        if (to == index) v = float(from);
      const uint32_t f = frame(index - 17);
      expect_rows(f, {v, 0, 0}, {0, v, 0}, {0, 0, v});
      EXPECT_EQ(row(f + 64), (Row{float(index), float(index), float(index)})) << index;
    }
  }
}

// The wrapper clears the flags at +12 of the matrix that the original returns. When the original
// returns 0 there is nothing to clear, and the matrix in memory keeps its 0x20003. The result is
// passed on in both cases.
TEST_F(StablePatchVehicleAnimation, AJetThrustersMultipliedMatrixLosesItsFlags) {
  constexpr uint32_t kMatrix = 0x0096D000;
  for (const uint32_t m : {kMatrix, 0u}) {
    mem::write_u32(kMatrix + 12, 0x20003);
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 3).returns(m);
    const HandlerRun run = run_redirected(find_symbol("sp_jet_matrix_flags"), kSite, kOriginal,
                                          {.words = {1, 2, 3}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), m);
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(mem::read_u32(kMatrix + 12), m != 0 ? 0u : 0x20003u);
  }
}

TEST_F(StablePatchVehicleAnimation, TheQuadsHandlebarsRestWhenNotSteeredAndThe086FactorIsPushed) {
  struct Case {
    uint32_t w44, w52;
    float f36;
    bool rests;
  } cases[] = {{0, 0, 0.5f, false},  {1, 0, 0.5f, true},    {0, 1, 0.5f, true},   {0, 0, 0.01f, true},
               {0, 0, -0.01f, true}, {0, 0, -0.03f, false}, {0, 0, 0.02f, false}};
  for (const Case& c : cases) {
    // The words lie on the stack from the entry's esp upwards, four bytes each, so word 5 is at
    // +20, word 9 at +36, word 11 at +44 and word 13 at +52.
    std::vector<uint32_t> words(14, 0);
    words[5] = word(0.7f);
    words[9] = word(c.f36);
    words[11] = c.w44;
    words[13] = c.w52;
    const HandlerRun run = run_hook(find_mid_hook("sp_quad_handlebar_interp"), 0x6B7930, {.words = words});
    EXPECT_EQ(run.resume, game::kResumeQuadHandlebar);
    EXPECT_EQ(mem::read<float>(run.entry_esp + 20), c.rests ? 0.0f : 0.7f) << c.w44 << " " << c.w52 << " " << c.f36;
    // This is the float 0.86 widened to a double. The double nearest to 0.86 has other low bits,
    // so comparing the bits shows that the factor was pushed with the precision of a float.
    EXPECT_EQ(std::bit_cast<uint64_t>(run.st(0)), 0x3FEB851EC0000000u);
    EXPECT_EQ(run.st(1), run.st_before(0));
    // An x87 push lowers the top of the stack by one, which modulo 8 is the same as adding 7. What
    // was in st(0) is now in st(1).
    EXPECT_EQ(run.top(), (run.top_before() + 7) % 8);
  }
}

// The hook calls the vehicle's own virtual method, found at +156 of its table, with the vehicle in
// ecx. A kind of 2 at 0x594 then makes the answer true even when the method said no.
TEST_F(StablePatchVehicleAnimation, AQuadCountsAsOpenTopped) {
  constexpr uint32_t kVtable = 0x0096E000, kIsOpenTop = 0x00403000;
  mem::write_u32(kVehicle, kVtable);
  mem::write_u32(kVtable + 156, kIsOpenTop);
  // Only the low byte is the answer, and the upper three bytes come back as the method left them.
  // A true answer becomes exactly 1, so 0xAB gives 1, while 0xFFFFFF00 with kind 3 stays false and
  // unchanged.
  struct Case {
    uint32_t answer, kind, eax;
  } cases[] = {{0x12345600, 0, 0x12345600}, {0x12345601, 0, 0x12345601}, {0x12345600, 2, 0x12345601},
               {0x000000AB, 0, 0x00000001}, {0xFFFFFF00, 3, 0xFFFFFF00}};
  for (const Case& c : cases) {
    mem::write_u32(kVehicle + 0x594, c.kind);
    GameFake& is_open_top = fake_game_routine(kIsOpenTop, kStdcall, 0).returns(c.answer);
    const HandlerRun run =
        run_hook(find_mid_hook("sp_open_top_or_quad"), 0x5E69B0, {.registers = {{Reg::ecx, kVehicle}}});
    EXPECT_EQ(run.resume, game::kResumeOpenTopOrQuad);
    EXPECT_EQ(run.eax(), c.eax) << std::hex << c.answer << " kind " << c.kind;
    ASSERT_EQ(is_open_top.calls().size(), 1u);
    EXPECT_EQ(is_open_top.calls()[0].ecx(), kVehicle);
  }
}

// Both hooks decide by the model alone, one finding the vehicle in esi and the other in edi. Model
// 544 is sent to the new branch; for any other model tried, the resume address is the hooked
// address itself, so the game goes on where it was.
TEST_F(StablePatchVehicleAnimation, TheFirelasLadderTakesTheHydraulicsAndTheCameraControls) {
  for (const int16_t model : {544, 545, 407}) {
    set_model(kVehicle, model);
    const bool firela = model == 544;
    const HandlerRun hydraulics = run_hook(find_mid_hook("sp_firela_hydraulics_test"), 0x6B2000,
                                           {.registers = {{Reg::esi, kVehicle}}, .capture_log = false});
    EXPECT_EQ(hydraulics.resume, firela ? game::kFirelaHydraulics : 0x6B2000u) << model;
    const HandlerRun camera =
        run_hook(find_mid_hook("sp_firela_camera_control"), 0x525500, {.registers = {{Reg::edi, kVehicle}}});
    EXPECT_EQ(camera.resume, firela ? game::kFirelaCameraControl : 0x525500u) << model;
  }
}

// The hook takes the throttle off the value in st(0), but only when the throttle is positive: 10
// less 0.25 is 9.75. Subtracting -0.5 would raise the value to 10.5, so a negative throttle leaves
// it at 10.
TEST_F(StablePatchVehicleAnimation, NitrousRechargesNoFasterWhileReversing) {
  expect_in_child([] {
    // The order matters: the message comes with the first negative throttle and not with the
    // second, and the zero before them must not bring it out. The throttles are exact in binary,
    // so the results can be compared for equality.
    struct Case {
      float throttle;
      double after;
      const char* log;
    } cases[] = {{0.25f, 9.75, ""},
                 {0.0f, 10.0, ""},
                 {-0.5f, 10.0, "[SP] nitrous: no faster recharge while reversing\n"},
                 {-1.0f, 10.0, ""}};
    for (const Case& c : cases) {
      mem::write<float>(kVehicle + 0x49C, c.throttle);
      const HandlerRun run = run_hook(find_mid_hook("sp_nitrous_reverse"), 0x6A4070,
                                      {.registers = {{Reg::esi, kVehicle}}, .x87 = {10.0}});
      EXPECT_EQ(run.resume, game::kResumeNitrousReverse);
      EXPECT_EQ(run.st(0), c.after) << c.throttle;
      // The result replaces the value in st(0); nothing is pushed or popped, so the code after the
      // hook finds the stack as deep as it expects.
      EXPECT_EQ(run.top(), run.top_before());
      EXPECT_EQ(run.log, c.log);
    }
  });
}

}  // namespace
}  // namespace vl::host::native
