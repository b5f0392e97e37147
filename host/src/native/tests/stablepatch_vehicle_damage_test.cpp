// StablePatch's fixes of damaged, repaired and hitched vehicles on vehicles and frames in
// guest memory: the repair's matrices and panels, the flying wheels that a fake original
// spawns, a detached part drawn through a fake colour routine that records and recolours,
// the dark wrecks' branches and the trailers' hooks.
#include "handler_test_support.hpp"
#include "vehicle_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Runs hooks one by one on vehicles, frames and objects laid out in guest memory, then compares
// the resume address, registers, memory and log they leave. Hooks inside a game routine go through
// run_hook and end at a resume address; replaced calls go through run_redirected with a fake at
// kOriginal, whose recorded calls show whether the game's routine was still reached. Cases reuse
// the same addresses, so they write the fields they depend on before a run. Tests that expect a
// log line sit in expect_in_child, as the repair and the flying wheels log on the first run and
// not on the next.
class StablePatchVehicleDamage : public NativeTest {};

// The three words lie 0x20 bytes apart and come back in address order, so index 0 is the panel
// that some models keep. They are read signed, so a reset panel compares as -1.
std::vector<int16_t> panels() {
  return {mem::read<int16_t>(kVehicle + 0x6AC), mem::read<int16_t>(kVehicle + 0x6CC),
          mem::read<int16_t>(kVehicle + 0x6EC)};
}
void set_panels() {
  // 7 stands for a panel in use: it differs from the -1 of a reset, so a panel left alone can be
  // told from one that was reset.
  for (const uint32_t panel : {0x6AC, 0x6CC, 0x6EC}) mem::write<int16_t>(kVehicle + panel, 7);
}

// The repair's hook with the four saved registers on the stack.
HandlerRun repair(bool capture_log = false) {
  // The vehicle arrives in edi, which the hook then reloads from the stack with the other three
  // registers. The fifth word lies above the four and must still be on the stack afterwards.
  return run_hook(find_mid_hook("sp_automobile_fix"), 0x6A3560,
                  {.words = {0xED1, 0xE51, 0xEB9, 0xEB1, 0x5555},
                   .registers = {{Reg::edi, kVehicle}},
                   .capture_log = capture_log});
}

TEST_F(StablePatchVehicleDamage, ARepairTakesTheComponentsBackFromTheModel) {
  expect_in_child([] {
    set_model(kVehicle, 400);
    // The model has frames with ids 8 and 9, but none with id 15.
    model_frames(400, frame(10), {{frame(11), 9}, {frame(12), 8}});
    // The flags show both the mask and their source: 0x20043 without 0x20003 leaves 0x40, and the
    // 0x20003 of the other frame leaves 0. The components start with 0x100 set, so its absence
    // afterwards proves that the flags came from the model.
    set_matrix(frame(11), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, 0x20043);
    set_matrix(frame(12), {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {4, 5, 6}, 0x20003);
    // The components start with a turned, threefold matrix and their own position, so anything
    // left over shows up. The model lists id 9 before id 8 while the vehicle goes the other way
    // round, so a match by position instead of by id would swap the two results.
    for (const auto& [index, f] : {std::pair{8u, frame(1)}, {9u, frame(2)}, {15u, frame(3)}}) {
      set_component(kVehicle, index, f);
      set_matrix(f, {0, 0, 3}, {0, 3, 0}, {3, 0, 0}, {7, 8, 9}, 0x20003 | 0x100);
    }
    set_panels();
    const HandlerRun run = repair(true);
    EXPECT_EQ(run.resume, game::kResumeAutomobileFix);
    // The words come off the stack in the order edi, esi, ebp, ebx, four bytes each, which is why
    // esp ends 16 higher. A different order would hand the caller wrong registers.
    EXPECT_EQ(run.after.gpr.edi.value, 0xED1u);
    EXPECT_EQ(run.after.gpr.esi.value, 0xE51u);
    EXPECT_EQ(run.after.gpr.ebp.value, 0xEB9u);
    EXPECT_EQ(run.after.gpr.ebx.value, 0xEB1u);
    EXPECT_EQ(run.after.gpr.esp.value, run.entry_esp + 16);
    EXPECT_EQ(run.log, "[SP] vehicle fix: CAutomobile::Fix resets frames from the model (model 400)\n");
    // Whole matrices from the model, the flags without 0x20003.
    expect_rows(frame(1), {2, 0, 0}, {0, 2, 0}, {0, 0, 2});
    EXPECT_EQ(row(frame(1) + 64), (Row{4, 5, 6}));
    EXPECT_EQ(mem::read_u32(frame(1) + 28), 0u);
    expect_rows(frame(2), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    EXPECT_EQ(row(frame(2) + 64), (Row{1, 2, 3}));
    EXPECT_EQ(mem::read_u32(frame(2) + 28), 0x40u);
    // Missing from the model: the identity rotation where the component is.
    expect_rows(frame(3), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_EQ(row(frame(3) + 64), (Row{7, 8, 9}));
    // No flags are copied here, so the component's own 0x20103 loses 0x20003 and keeps 0x100. The
    // position stays as well; only the rotation and its scale are replaced.
    EXPECT_EQ(mem::read_u32(frame(3) + 28), 0x100u);
    EXPECT_EQ(panels(), (std::vector<int16_t>{-1, -1, -1}));
    // The log line belongs to the first repair; a second one in the same process is silent.
    EXPECT_EQ(repair(true).log, "");
  });
}

// Model 525 looks at the word at 0x69C and model 531 at the one at 0x68C. The failing cases set
// just the field of the other model, so reading the wrong one is caught, and model 400 resets its
// first panel with both fields set.
TEST_F(StablePatchVehicleDamage, ARepairKeepsTheFirstPanelOnlyWhereItIsInUse) {
  struct Case {
    int16_t model;
    uint32_t misc_b, tractor_word;
    bool keeps_first;
  } cases[] = {{525, frame(4), 0, true}, {525, 0, 1, false}, {531, 0, 1, true},
               {531, frame(4), 0, false}, {400, frame(4), 1, false}};
  for (const Case& c : cases) {
    set_model(kVehicle, c.model);
    mem::write_u32(kVehicle + 0x69C, c.misc_b);
    mem::write_u32(kVehicle + 0x68C, c.tractor_word);
    set_panels();
    repair();  // without model frames: the panels only
    EXPECT_EQ(panels(), (std::vector<int16_t>{int16_t(c.keeps_first ? 7 : -1), -1, -1})) << c.model;
  }
  // A plane: the Vortex keeps its first panel.
  for (const int16_t model : {539, 511}) {
    set_model(kVehicle, model);
    set_panels();
    const HandlerRun run =
        run_hook(find_mid_hook("sp_plane_fix"), 0x6CAB70, {.registers = {{Reg::edi, kVehicle}}, .capture_log = false});
    // The hook resumes at the address it was entered with, so the game's own code there still runs
    // after the panels are reset.
    EXPECT_EQ(run.resume, 0x6CAB70u);
    EXPECT_EQ(panels(), (std::vector<int16_t>{int16_t(model == 539 ? 7 : -1), -1, -1})) << model;
  }
}

TEST_F(StablePatchVehicleDamage, ARepairedRhinoGetsItsWheelsBackAndTwoWheelsHidden) {
  set_model(kVehicle, 432);
  // These twelve floats are checked later as four triples of 12 bytes. The repair sets the first
  // two of each to 1 and leaves the third alone, which the 0.25 makes visible.
  for (uint32_t k = 0; k < 12; ++k) mem::write<float>(kVehicle + 0x618 + 4 * k, 0.25f);
  attach(frame(1), {{object(1), true}, {object(2), true}});
  attach(frame(2), {{object(3), false}});
  attach(frame(3), {{object(4), true}});
  // The slots at 0x654 and 0x660 are the two wheels to hide. The frame at 0x658 is there as a
  // control and must keep its object rendered.
  mem::write_u32(kVehicle + 0x654, frame(1));
  mem::write_u32(kVehicle + 0x660, frame(2));
  mem::write_u32(kVehicle + 0x658, frame(3));
  repair();
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mem::read<float>(kVehicle + 0x618 + 12 * i), 1.0f) << i;
    EXPECT_EQ(mem::read<float>(kVehicle + 0x61C + 12 * i), 1.0f) << i;
    EXPECT_EQ(mem::read<float>(kVehicle + 0x620 + 12 * i), 0.25f) << i;
  }
  EXPECT_FALSE(rendered(object(1)));
  EXPECT_TRUE(rendered(object(2)));  // the first object only
  // This object was hidden before the repair and must stay so: hiding clears the byte at +2 and
  // does not toggle it.
  EXPECT_EQ(mem::read<uint8_t>(object(3) + 2), 0u);
  EXPECT_TRUE(rendered(object(4)));  // another wheel
}

TEST_F(StablePatchVehicleDamage, AnExplodingCarThrowsOffItsDamagedWheels) {
  expect_in_child([] {
    set_model(kVehicle, 415);
    // Wheel frames 0x650 to 0x664 are frame(1) to frame(6), each with a rendered object.
    for (uint32_t k = 0; k < 6; ++k) {
      attach(frame(1 + k), {{object(1 + 2 * k), true}, {object(2 + 2 * k), false}});
      mem::write_u32(kVehicle + 0x650 + 4 * k, frame(1 + k));
    }
    // Only a status of 2 throws wheels. These two bytes give wheels 5 and 2, while the 1 in the
    // byte between them adds no call.
    mem::write<uint8_t>(kVehicle + 0x5A5, 2);
    mem::write<uint8_t>(kVehicle + 0x5A7, 2);
    mem::write<uint8_t>(kVehicle + 0x5A6, 1);
    GameFake& spawn = fake_game_routine(kOriginal, kStdcall, 2);
    // One replaced call becomes one spawn for each wheel. The first stack word, 0x11, is dropped
    // in favour of the wheel's number, and the second goes on unchanged. The two words are popped
    // once for the caller, however many spawns were made.
    HandlerRun run = run_redirected(find_symbol("sp_spawn_flying_wheels"), kSite, kOriginal,
                                    {.words = {0x11, 0x22}, .registers = {{Reg::ecx, kVehicle}}});
    EXPECT_TRUE(run.returned_popping(2));
    ASSERT_EQ(spawn.calls().size(), 2u);
    // The numbers match the frame slots as 0x648 + 4n: 5 is the slot at 0x65C and 2 the one at
    // 0x650. The order of the calls is part of the check.
    EXPECT_EQ(spawn.calls()[0].args, (std::vector<uint32_t>{5, 0x22}));
    EXPECT_EQ(spawn.calls()[1].args, (std::vector<uint32_t>{2, 0x22}));
    for (const GameCall& call : spawn.calls()) EXPECT_EQ(call.ecx(), kVehicle);
    // Every object of the two frames (0x65C is frame(4), 0x650 frame(1)) hidden.
    for (const uint32_t o : {object(1), object(2), object(7), object(8)}) EXPECT_EQ(mem::read<uint8_t>(o + 2), 0u);
    // This object hangs on frame(2), from which no wheel was thrown, so hiding must stay within
    // the frames of the thrown wheels.
    EXPECT_TRUE(rendered(object(3)));
    EXPECT_EQ(run.log, "[SP] exploding cars: 2 wheel(s) spawned from the damaged wheels (model 415)\n");

    // Hidden already: not thrown again. The middle and front wheels of one side go in pairs.
    mem::write<uint8_t>(kVehicle + 0x5A8, 2);
    GameFake& again = fake_game_routine(kOriginal, kStdcall, 2);
    run = run_redirected(find_symbol("sp_spawn_flying_wheels"), kSite, kOriginal,
                         {.words = {0x11, 0x33}, .registers = {{Reg::ecx, kVehicle}}});
    EXPECT_TRUE(run.returned_popping(2));
    ASSERT_EQ(again.calls().size(), 2u);
    EXPECT_EQ(again.calls()[0].args, (std::vector<uint32_t>{3, 0x33}));
    EXPECT_EQ(again.calls()[1].args, (std::vector<uint32_t>{4, 0x33}));
    EXPECT_EQ(run.log, "");
  });
  EXPECT_EQ(find_slot("sp_exploding_wheel_randomness")(0.5f), -4.0f);
}

// The replacement sets one bit in the component's word at +28 and otherwise acts like the call it
// stands in for: 0x5 becomes 0x10000005, the argument is passed on and the 0x99 comes back in eax.
TEST_F(StablePatchVehicleDamage, FlyingComponentsAreLitByTheDirectionalLights) {
  constexpr uint32_t kComponent = 0x00970000;
  mem::write_u32(kComponent + 28, 0x5);
  GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(0x99);
  const HandlerRun run = run_redirected(find_symbol("sp_lit_flying_component"), kSite, kOriginal,
                                        {.words = {kComponent}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), 0x99u);
  ASSERT_EQ(original.calls().size(), 1u);
  EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{kComponent}));
  EXPECT_EQ(mem::read_u32(kComponent + 28), 0x10000005u);
}

// A detached part: the object, its graphic, the materials' colour words.
constexpr uint32_t kPart = 0x00971000, kGraphic = 0x00972000, kColours = 0x00973000;
// Written by the fake colour routine; it differs from the 0x10 to 0x13 that detached_part stores,
// so a recoloured word stands out.
constexpr uint32_t kRed = 0xFF0000FF;

// The defaults meet every condition for recolouring: kind 3, bit 0x80 in the flags and a model
// other than -1. A test can therefore spoil one condition at a time. A graphic kind of 1 is
// handled as an atomic and 2 as a clump.
void detached_part(uint8_t graphic_kind, uint8_t kind = 3, uint8_t flags = 0x80, int16_t model = 2000) {
  mem::write_u32(kPart + 24, kGraphic);
  mem::write<int16_t>(kPart + 330, model);
  mem::write<uint8_t>(kPart + 316, kind);
  mem::write<uint8_t>(kPart + 320, flags);
  mem::write<uint8_t>(kGraphic, graphic_kind);
  for (uint32_t k = 0; k < 4; ++k) mem::write_u32(kColours + 4 * k, 0x10 + k);
}

// The game's colour routine on one atomic: each changed word recorded {address, old
// value} at the end pointer, which moves on.
void recolour(uint32_t end_cell, std::vector<uint32_t> words) {
  for (const uint32_t w : words) {
    // The end pointer is read again for each word because it has moved on by 8 bytes. Later calls
    // with the same cell thus append their records after the earlier ones.
    const uint32_t record = mem::read_u32(end_cell);
    mem::write_u32(record, w);
    // The old value has to be saved before the word is overwritten. A word listed twice is
    // recorded with its true value first and with kRed second, so only undoing the records from
    // last to first brings the true value back.
    mem::write_u32(record + 4, mem::read_u32(w));
    mem::write_u32(w, kRed);
    mem::write_u32(end_cell, record + 8);
  }
}

std::vector<uint32_t> colours() {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < 4; ++k) out.push_back(mem::read_u32(kColours + 4 * k));
  return out;
}

// Takes every call to kStateSet whatever state it names, so comparing the whole list also proves
// that no other render state was set. The list grows until clear_game_fakes empties it.
std::vector<std::vector<uint32_t>> cull_sets() {
  std::vector<std::vector<uint32_t>> sets;
  for (const GameCall& call : game_calls())
    if (call.address == kStateSet) sets.push_back(call.args);
  return sets;
}

// Renders the part, giving the colours and the cull sets seen by the render.
struct Drawn {
  HandlerRun run;
  std::vector<uint32_t> colours_drawn;
  // Counted while the render runs: 1 means that one set came before the object was drawn and that
  // the rest followed it.
  size_t sets_before_render = 0;
};
Drawn draw_part() {
  Drawn drawn;
  // The hook puts the colours back before it returns, so the recoloured state can be seen only
  // from inside the render. The fake samples it there.
  GameFake& render = fake_game_routine(game::kRenderObject, kStdcall, 0).does([&](X86State& s, const GameCall&) {
    drawn.colours_drawn = colours();
    drawn.sets_before_render = cull_sets().size();
    // A called routine may change these three registers, so the fake spoils them. The check of all
    // eight registers below then proves that the hook saves and restores them around the call.
    s.gpr.eax.value = s.gpr.ecx.value = s.gpr.edx.value = 0xBAD;
  });
  drawn.run = run_hook(find_mid_hook("sp_detached_part_render"), 0x59F1E0, {.registers = {{Reg::esi, kPart}}});
  EXPECT_EQ(drawn.run.resume, game::kResumeDetachedPartRender);
  EXPECT_TRUE(drawn.run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  EXPECT_EQ(render.calls().size(), 1u);
  for (const GameCall& call : render.calls()) EXPECT_EQ(call.ecx(), kPart);
  return drawn;
}

TEST_F(StablePatchVehicleDamage, ADetachedDoorIsDrawnInTheCarsColoursWithoutCullingAndPutBackAfter) {
  const std::vector<uint32_t> original = {0x10, 0x11, 0x12, 0x13};
  // An atomic: the colour routine on it directly; the second word changed twice.
  fake_render_states();
  detached_part(1);
  GameFake& atomic = fake_game_routine(game::kSetVehicleColours, kCdecl, 2).does([](X86State&, const GameCall& call) {
    EXPECT_EQ(call.args[0], kGraphic);
    // The second word is changed twice on purpose: its records hold 0x11 and then kRed. Restoring
    // from first to last would leave it red and fail the final colour check.
    recolour(call.args[1], {kColours, kColours + 4, kColours + 4});
  });
  Drawn drawn = draw_part();
  EXPECT_EQ(atomic.calls().size(), 1u);
  EXPECT_EQ(drawn.colours_drawn, (std::vector<uint32_t>{kRed, kRed, 0x12, 0x13}));
  EXPECT_EQ(drawn.sets_before_render, 1u);
  // With one set counted before the render, {20, 1} is in force while the part is drawn and {20,
  // 120} follows it.
  EXPECT_EQ(cull_sets(), (std::vector<std::vector<uint32_t>>{{20, 1}, {20, 120}}));
  EXPECT_EQ(colours(), original);

  // A clump: the colour routine on each of its atomics.
  clear_game_fakes();
  fake_render_states();
  detached_part(2);
  GameFake& clump = fake_game_routine(game::kClumpForAllAtomics, kCdecl, 3).does([](X86State&, const GameCall& call) {
    EXPECT_EQ(call.args[0], kGraphic);
    EXPECT_EQ(call.args[1], game::kSetVehicleColours);
    // Two calls on the same cell act as two atomics of the clump. The records must pile up across
    // them, since restoring just the last atomic's would leave the word at +8 red.
    recolour(call.args[2], {kColours + 8});
    recolour(call.args[2], {kColours + 12});
  });
  drawn = draw_part();
  EXPECT_EQ(clump.calls().size(), 1u);
  EXPECT_EQ(drawn.colours_drawn, (std::vector<uint32_t>{0x10, 0x11, kRed, kRed}));
  EXPECT_EQ(cull_sets(), (std::vector<std::vector<uint32_t>>{{20, 1}, {20, 120}}));
  EXPECT_EQ(colours(), original);
}

// Each case breaks one condition for recolouring: the kind, the 0x80 bit (0x7F has all the others)
// or the model. The part is still rendered once and {20, 120} is still set, but {20, 1} is not.
TEST_F(StablePatchVehicleDamage, OtherObjectsAreDrawnAsTheyAreWithTheCullModeSetBack) {
  struct Case {
    uint8_t kind, flags;
    int16_t model;
  } cases[] = {{2, 0x80, 2000}, {3, 0x7F, 2000}, {3, 0x80, -1}};
  for (const Case& c : cases) {
    clear_game_fakes();
    fake_render_states();
    detached_part(1, c.kind, c.flags, c.model);
    const Drawn drawn = draw_part();  // the colour routines are traps
    EXPECT_EQ(drawn.colours_drawn, (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(cull_sets(), (std::vector<std::vector<uint32_t>>{{20, 120}})) << int(c.kind);
  }
  // No graphic at all.
  clear_game_fakes();
  fake_render_states();
  detached_part(1);
  // With a null graphic there is nothing to recolour, yet the object's render call must still
  // happen, which draw_part checks.
  mem::write_u32(kPart + 24, 0);
  draw_part();
  EXPECT_EQ(cull_sets(), (std::vector<std::vector<uint32_t>>{{20, 120}}));
}

// A positive impact takes the byte at +33 and everything else the one at +36. Zero and NaN are the
// edge cases: neither is greater than zero, so a comparison written the other way round would send
// NaN to the wrong byte.
TEST_F(StablePatchVehicleDamage, TheDamagedComponentFollowsTheSignOfTheImpact) {
  constexpr uint32_t kRecord = 0x00974000;
  mem::write<uint8_t>(kRecord + 33, 0xA1);
  mem::write<uint8_t>(kRecord + 36, 0xA4);
  for (const auto& [impact, component] :
       {std::pair{1.0f, 0xA1u}, {0.0f, 0xA4u}, {-2.0f, 0xA4u}, {std::nanf(""), 0xA4u}}) {
    std::vector<uint32_t> words(12, 0);
    // The impact is the twelfth stack word, 44 bytes above esp at the hook.
    words[11] = word(impact);
    const HandlerRun run = run_hook(find_mid_hook("sp_car_damage_component"), 0x5428E0,
                                    {.words = words, .registers = {{Reg::eax, 0x12345678}, {Reg::edi, kRecord}}});
    EXPECT_EQ(run.resume, game::kResumeCarDamageComponent);
    // The byte is widened with zeros: nothing of the 0x12345678 in eax may remain, and 0xA1 must
    // not turn negative.
    EXPECT_EQ(run.eax(), component) << impact;
  }
}

// A wreck counts as dark when eax has bit 0x4000, a light exists and bit 0 of the light's byte at
// +2 is clear. So 0xC001 with flags 0xFE is dark, while a null light is not, whatever eax holds.
TEST_F(StablePatchVehicleDamage, AWreckWithTheDirectionalLightOffTakesTheDarkBranches) {
  constexpr uint32_t kLight = 0x00975000;
  struct Case {
    uint32_t eax, light;
    uint8_t light_flags;
    bool dark;
  } cases[] = {{0x4000, kLight, 0, true},  {0x4000, kLight, 1, false}, {0x4000, 0, 0, false},
               {0x0000, kLight, 0, false}, {0xC001, kLight, 0xFE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.eax << " light " << c.light << " flags " << int(c.light_flags));
    mem::write_u32(game::kDirectionalLight, c.light);
    mem::write<uint8_t>(kLight + 2, c.light_flags);
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 0);
    const HandlerRun check = run_redirected(find_symbol("sp_dark_vehicle_check"), kSite, kOriginal,
                                            {.registers = {{Reg::eax, c.eax}}, .capture_log = false});
    EXPECT_TRUE(check.returned_popping(0));
    ASSERT_EQ(original.calls().size(), 1u);
    // The game's routine must see the same eax as the check did, so the check may not use up the
    // register.
    EXPECT_EQ(original.calls()[0].registers.eax, c.eax);
    struct Branch {
      const char* hook;
      uint32_t taken, not_taken;
    } branches[] = {{"sp_dark_vehicle_branch_a", 0x5D9B09, 0x5D9A7A},
                    {"sp_dark_vehicle_branch_b", 0x5D9CAC, 0x5D9B4A},
                    {"sp_dark_vehicle_branch_c", 0x5D9E0D, 0x5D9CB8}};
    for (const Branch& b : branches) {
      // eax 0x100: zero in al, but not zero as a whole.
      for (const uint32_t eax : {0u, 1u, 0x100u}) {
        // Branch a tests the whole of eax, while b and c test al alone. For 0x100 that makes a see
        // a value and the other two see zero.
        const bool clear = std::string(b.hook).ends_with("_a") ? eax == 0 : (eax & 0xFF) == 0;
        const HandlerRun run = run_hook(find_mid_hook(b.hook), 0x5D9A70, {.registers = {{Reg::eax, eax}}});
        // The check's verdict outlives its call: all nine branch runs rely on it, so the check has
        // to run first for each case and no branch may use the verdict up. When dark, a branch is
        // taken whatever eax holds.
        EXPECT_EQ(run.resume, clear || c.dark ? b.taken : b.not_taken) << b.hook << " eax " << eax;
      }
    }
  }
}

TEST_F(StablePatchVehicleDamage, Artict3sTowBarIsItsHookOrAPointBehindIt) {
  constexpr uint32_t kOut = 0x00976000, kMatrix = 0x00977000, kWorld = 0x00978000, kInfo = 0x00979000;
  constexpr uint32_t kCollision = 0x0097A000;
  set_model(kVehicle, 591);
  // The model infos are a table of 4-byte pointers indexed by model, and the collision data hang
  // off the info at +0x14. The height of 2.05 is read through this chain.
  mem::write_u32(game::kModelInfos + 4 * 591, kInfo);
  mem::write_u32(kInfo + 0x14, kCollision);
  mem::write<float>(kCollision + 4, 2.05f);
  mem::write_u32(kVehicle + 0x14, kMatrix);
  set_row(kMatrix + 16, {0, 1, 0});   // up
  set_row(kMatrix + 32, {0, 0, 2});   // at
  set_row(kMatrix + 48, {10, 20, 30});  // position
  mem::write<float>(kVehicle + 0x898, 0.25f);
  auto tow_bar = [&](uint32_t flag) {
    // The output is filled with -1 before each call, so a run that leaves it to the game's routine
    // shows as untouched.
    set_row(kOut, {-1, -1, -1});
    return run_redirected(find_symbol("sp_trailer_tow_bar_pos"), kSite, kOriginal,
                          {.words = {kOut, flag, 0}, .registers = {{Reg::ecx, kVehicle}}, .capture_log = false});
  };
  // With its hook dummy: the dummy's world position.
  mem::write_u32(kVehicle + 0x69C, frame(1));
  set_row(kWorld + 48, {1, 2, 3});
  GameFake& world = fake_game_routine(game::kFrameWorldMatrix, kCdecl, 1).returns(kWorld);
  // The flag is 0 here and the hook's position is still given: the flag matters only once there is
  // no hook dummy.
  HandlerRun run = tow_bar(0);
  EXPECT_TRUE(run.returned_popping(3));
  EXPECT_EQ(run.eax(), 1u);
  ASSERT_EQ(world.calls().size(), 1u);
  EXPECT_EQ(world.calls()[0].args, (std::vector<uint32_t>{frame(1)}));
  EXPECT_EQ(row(kOut), (Row{1, 2, 3}));
  // Without it: position + up × (2.05 − 0.05) + at × (0.5 − 0.25).
  mem::write_u32(kVehicle + 0x69C, 0);
  run = tow_bar(0x101);
  EXPECT_TRUE(run.returned_popping(3));
  const Row bar = row(kOut);
  // The axes are used at their own length: y is 20 + 1 × 2 = 22 and z is 30 + 2 × 0.25 = 30.5. The
  // tolerance covers the rounding of 2.05 and 0.05 as floats.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(bar[i], (Row{10, 22, 30.5f})[i], 1e-5) << i;
  // The flag's byte clear, no collision data, or another model: the game's own.
  for (const int which : {0, 1, 2}) {
    // The changes add up from one round to the next. The first round passes 0x100, whose low byte
    // is zero, so the flag is judged by that byte and not by the whole word.
    if (which == 1) mem::write_u32(kInfo + 0x14, 0);
    if (which == 2) set_model(kVehicle, 435);
    GameFake& original = fake_game_routine(kOriginal, kStdcall, 3).returns(0x44);
    run = tow_bar(which == 0 ? 0x100 : 1);
    EXPECT_TRUE(run.returned_popping(3)) << which;
    EXPECT_EQ(run.eax(), 0x44u);
    EXPECT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(row(kOut), (Row{-1, -1, -1}));
  }
}

// misc_a wins when both are present, and with neither the result is null. The 0x77 in eax must be
// replaced each time, and a log line appears only when misc_b steps in.
TEST_F(StablePatchVehicleDamage, TheTugsTowBarIsMiscBWhenItHasNoMiscA) {
  expect_in_child([] {
    struct Case {
      uint32_t misc_a, misc_b, eax;
      const char* log;
    } cases[] = {{frame(1), frame(2), frame(1), ""},
                 {0, frame(2), frame(2), "[SP] tow bar: misc_b is used when misc_a is absent (Tug)\n"},
                 {0, 0, 0, ""}};
    for (const Case& c : cases) {
      mem::write_u32(kVehicle + 0x698, c.misc_a);
      mem::write_u32(kVehicle + 0x69C, c.misc_b);
      const HandlerRun run = run_hook(find_mid_hook("sp_tug_tow_bar_frame"), 0x6AF2C0,
                                      {.registers = {{Reg::eax, 0x77}, {Reg::ecx, kVehicle}}});
      EXPECT_EQ(run.resume, game::kResumeTugTowBar);
      EXPECT_EQ(run.eax(), c.eax);
      EXPECT_EQ(run.log, c.log);
    }
  });
}

// A kind of 11 resumes at 0x4C9235 whatever the wheels are. For kind 0, wheel values 2 and 5 go to
// 0x4C9333 and 0 and 3 do not.
TEST_F(StablePatchVehicleDamage, TrailersGetDoubleRearWheels) {
  constexpr uint32_t kInfo = 0x0097B000, kRecord = 0x0097C000, kOffsetCell = 0x0097D000;
  struct Case {
    uint32_t kind, wheels, resume;
  } cases[] = {{11, 2, 0x4C9235}, {11, 0, 0x4C9235}, {0, 2, 0x4C9333}, {0, 5, 0x4C9333},
               {0, 0, 0x4C9235}, {0, 3, 0x4C9235}};
  for (const Case& c : cases) {
    mem::write_u32(kInfo + 60, c.kind);
    HandlerRun run = run_hook(find_mid_hook("sp_trailer_double_rwheels"), 0x4C9220,
                              {.registers = {{Reg::eax, c.wheels}, {Reg::edi, kInfo}}, .capture_log = false});
    EXPECT_EQ(run.resume, c.resume) << c.kind << " " << c.wheels;
    // Mirrored: the wheel kind read from the record first, 24 bytes of stack dropped.
    mem::write_u32(kOffsetCell, 0x30);
    mem::write_u32(kRecord + 0x34, c.wheels);
    run = run_hook(find_mid_hook("sp_trailer_double_rwheels_mirrored"), 0x4C9300,
                   {.registers = {{Reg::eax, 0x99}, {Reg::ebx, kOffsetCell}, {Reg::esi, kRecord}, {Reg::edi, kInfo}},
                    .capture_log = false});
    EXPECT_EQ(run.resume, c.resume) << c.kind << " " << c.wheels;
    EXPECT_EQ(run.eax(), c.wheels);
    EXPECT_EQ(run.after.gpr.esp.value, run.entry_esp + 24);
  }
}

TEST_F(StablePatchVehicleDamage, SmallHooksKeepWrecksWreckedAndResetTheChosenExtras) {
  mem::write<int16_t>(game::kChosenExtra, 3);
  mem::write<uint16_t>(game::kChosenExtrasPair, 0x0102);
  const HandlerRun reset = run_hook(find_mid_hook("sp_reset_comps_for_no_extras"), 0x4C97B0);
  EXPECT_EQ(reset.resume, game::kResumeResetCompsForNoExtras);
  EXPECT_EQ(mem::read<int16_t>(game::kChosenExtra), -1);
  // Both bytes of the pair become -2, which reads as 0xFEFE in one word, whereas the single extra
  // above becomes -1.
  EXPECT_EQ(mem::read<uint16_t>(game::kChosenExtrasPair), 0xFEFEu);

  // The status byte as the driver leaves: kept when wrecked, else "abandoned" with the type.
  for (const auto& [status, eax] : {std::pair{0x2Au, 0xABCDEF2Au}, {0x13u, 0xABCDEF23u}, {0x00u, 0xABCDEF20u},
                                    {0x2Fu, 0xABCDEF2Fu}, {0x37u, 0xABCDEF27u}}) {
    mem::write<uint8_t>(kVehicle + 0x36, uint8_t(status));
    const HandlerRun run = run_hook(find_mid_hook("sp_remove_driver_status"), 0x6D1950,
                                    {.registers = {{Reg::eax, 0xABCDEF99}, {Reg::edi, kVehicle}}});
    EXPECT_EQ(run.resume, game::kResumeRemoveDriverStatus);
    EXPECT_EQ(run.eax(), eax) << std::hex << status;
  }
}

// The statuses from 0x28 to 0x2F count as wrecked, with 0x27 and 0x30 as the neighbours just
// outside. A task without a vehicle still reaches the game's routine. When that is skipped, the
// hook has to pop the one argument itself, or the caller's stack would be off by four bytes.
TEST_F(StablePatchVehicleDamage, AWreckIsNotSetUpAgainForTheDriversExit) {
  constexpr uint32_t kTask = 0x0097E000;
  struct Case {
    uint32_t vehicle;
    uint8_t status_byte;
    bool skipped;
  } cases[] = {{kVehicle, 0x28, true}, {kVehicle, 0x2F, true}, {kVehicle, 0x27, false},
               {kVehicle, 0x30, false}, {0, 0x28, false}};
  for (const Case& c : cases) {
    mem::write_u32(kTask + 12, c.vehicle);
    mem::write<uint8_t>(kVehicle + 0x36, c.status_byte);
    GameFake& original = fake_game_routine(kOriginal, kStdcall, 1);
    const HandlerRun run = run_redirected(find_symbol("sp_prepare_vehicle_for_ped_exit"), kSite, kOriginal,
                                          {.words = {0x55}, .registers = {{Reg::ecx, kTask}}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(1));
    EXPECT_EQ(original.calls().size(), c.skipped ? 0u : 1u) << std::hex << int(c.status_byte) << " " << c.vehicle;
  }
}

}  // namespace
}  // namespace vl::host::native
