// StablePatch's character fixes: weapons placed at their bones and drawn with the ped or
// in the one-pass render, the animation interpolator's set-up, the radio-change
// animation, remote-controlled vehicles counted as the player's, the fire and camera
// redirects, the biker cop's drive-by and the mid hooks' registers and resume points.
#include "handler_test_support.hpp"
#include "ped_weapon_scene.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Checks StablePatch's character handlers by building small guest structures, such as peds,
// vehicles, tasks and animations, and running the handlers against fake game routines.
// Replacements are called directly, redirects run in front of a fake original whose calls are
// recorded, and mid hooks start from given registers and are judged by their resume address and
// the registers they leave. The fakes record calls in order, so a test can check both arguments
// and sequence. Loops over cases write their guest words again and mostly clear the fakes, because
// a handler may change both. Tests that expect a line logged once run in a child, where it hasn't
// been printed yet.
class StablePatchPeds : public NativeTest {};

using Scene = PedWeaponScene;
using Calls = std::vector<std::vector<uint32_t>>;

TEST_F(StablePatchPeds, AWeaponIsPlacedAtItsBoneAndAWeaponWornOnTheBackIsDrawnAgainAtBone34) {
  // The fake matrix carries 100 plus the id of the bone it was loaded from, so placed_from tells
  // whether a placement was applied to the right bone's matrix.
  struct Case {
    const char* name;
    uint32_t type;
    uint8_t info_flags;
    bool with_info;
    Calls bones;         // the bone ids looked up, in order
    Calls placements;    // rotate and translate calls, in order, as (address, matrix, vector)
    std::vector<int> placed_from;  // the bone index the matrix held at each placement
  };
  // Angles are compared as raw float bits, because the fakes record arguments as 32-bit words.
  const auto rotate = [](uint32_t axis, float degrees) {
    return std::vector<uint32_t>{game::kMatrixRotate, Scene::kMatrix, axis, word(degrees), 1};
  };
  const auto translate = [](uint32_t vector) {
    return std::vector<uint32_t>{game::kMatrixTranslate, Scene::kMatrix, vector, 1};
  };
  // Bit 0x08 of the info flags asks for the second draw: 0xF7 has the other bits set and still
  // gives one. Without weapon info the handler must not rely on flags. Type 46 uses bone 3 in
  // place of 24 and is translated before it is rotated, the reverse of the back weapon's order.
  const Case cases[] = {
      {"hand weapon", 24, 0xF7, true, {{Scene::kHierarchy, 24}}, {}, {}},
      {"no weapon info", 24, 0x08, false, {{Scene::kHierarchy, 24}}, {}, {}},
      {"worn on the back", 31, 0x08, true, {{Scene::kHierarchy, 24}, {Scene::kHierarchy, 34}},
       {rotate(game::kBackWeaponAxis, 180.0f), translate(game::kBackWeaponTranslation)}, {134, 134}},
      {"parachute", 46, 0x00, true, {{Scene::kHierarchy, 3}},
       {translate(game::kParachuteTranslation), rotate(game::kParachuteAxis, 90.0f)}, {103, 103}},
  };
  // In a child: the first ped with a weapon object prints the line another test expects.
  expect_in_child([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Scene scene(c.type, c.info_flags, c.with_info);
      const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1);
      // The check sits inside the fake because the order of weapon and ped can't be told from the
      // two call counts afterwards.
      fake_game_routine(game::kClumpRender, kCdecl, 1).does([&](X86State&, const GameCall&) {
        EXPECT_TRUE(original.calls().empty());  // the weapon is drawn before the ped
      });
      const HandlerRun run = run_redirected(find_symbol("sp_render_weapon_with_ped"), kSite, kOriginal,
                                            {.words = {Scene::kPed}, .capture_log = false});
      EXPECT_TRUE(run.returned_popping(0));
      // The hierarchy is looked up once for the ped, even when the weapon is drawn twice.
      EXPECT_EQ(calls_of(game::kSkinClumpHierarchy), (Calls{{Scene::kPedClump}}));
      EXPECT_EQ(calls_of(game::kBoneIndex), c.bones);
      EXPECT_EQ(calls_of(game::kWeaponInfo), (Calls{{c.type, 1}}));
      // Rotations and translations are gathered from the one chronological list. Asking for either
      // routine's calls separately would lose their order relative to each other, and that order
      // changes the resulting matrix.
      Calls placements;
      for (const GameCall& call : game_calls()) {
        if (call.address != game::kMatrixRotate && call.address != game::kMatrixTranslate) continue;
        placements.push_back({call.address});
        placements.back().insert(placements.back().end(), call.args.begin(), call.args.end());
      }
      EXPECT_EQ(placements, c.placements);
      EXPECT_EQ(scene.placed_from, c.placed_from);
      // There is one draw for each bone looked up, and the frame is updated for each, so a weapon
      // on the back gives two updates and two renders.
      const size_t draws = c.bones.size();
      EXPECT_EQ(calls_of(game::kFrameUpdateObjects), Calls(draws, {Scene::kWeaponFrame}));
      EXPECT_EQ(calls_of(game::kClumpRender), Calls(draws, {Scene::kWeapon}));
      EXPECT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{Scene::kPed}));
      // The matrix is left at the last bone used: 134 after a weapon on the back, 103 after a
      // parachute.
      EXPECT_EQ(Scene::bone_index_in_matrix(), int(100 + c.bones.back()[1]));
      // Recorded calls would otherwise add up, and the next case's exact comparisons would fail.
      clear_game_fakes();
    }
  });
}

TEST_F(StablePatchPeds, APedWithoutAWeaponOrHierarchyIsDrawnByTheOriginalAlone) {
  expect_in_child([] {
    for (const bool weapon : {false, true}) {
      SCOPED_TRACE(weapon);
      Scene scene(24, 0);
      // Ped + 0x4F4 holds the weapon object; zero means none, and the handler must then stop
      // before it looks up the hierarchy.
      if (!weapon) mem::write_u32(Scene::kPed + 0x4F4, 0);
      // Installed after the scene, so that this answer of zero replaces the scene's own hierarchy.
      fake_game_routine(game::kSkinClumpHierarchy, kCdecl, 1).returns(0);
      const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1);
      const HandlerRun run =
          run_redirected(find_symbol("sp_render_weapon_with_ped"), kSite, kOriginal, {.words = {Scene::kPed}});
      EXPECT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(calls_of(game::kSkinClumpHierarchy).size(), weapon ? 1u : 0u);
      EXPECT_TRUE(calls_of(game::kClumpRender).empty());
      // Logged once, for the first ped with a weapon object.
      EXPECT_EQ(run.log, weapon ? "[SP] weapons: rendered with the ped, muzzle flash deferred\n" : "");
      clear_game_fakes();
    }
  });
}

// The one-pass render: the list holds a node without a ped and the scene's ped, whose
// weapon is worn on the back and has a muzzle flash; each draw sets the flash for its
// hand and calls the flash atomic's render callback with z writes off.
TEST_F(StablePatchPeds, TheOnePassRenderDrawsEachPedsWeaponWithItsMuzzleFlashForEachHand) {
  constexpr uint32_t kNodes = 0x00920000, kVtable = 0x00921000, kFlash = 0x00922000, kAtomic = 0x00923000;
  constexpr uint32_t kSetupLighting = 0x00403000, kRemoveLighting = 0x00403100, kCallback = 0x00403200;
  Scene scene(31, 0x08);
  fake_render_states();
  // A node holds its ped at 0 and the next node at 4. The walk goes from the first node, whose ped
  // is zero and must be skipped, to the scene's ped 16 bytes on, and ends when the next pointer
  // equals kOnePassPedsEnd.
  mem::write_u32(game::kOnePassPedsFirst, kNodes);
  mem::write_u32(kNodes + 4, kNodes + 16);
  mem::write_u32(kNodes + 16, Scene::kPed);
  mem::write_u32(kNodes + 20, game::kOnePassPedsEnd);
  mem::write_u32(Scene::kPed, kVtable);
  // The lighting routines are reached through the ped's virtual table, at byte offsets 76 and 80.
  mem::write_u32(kVtable + 76, kSetupLighting);
  mem::write_u32(kVtable + 80, kRemoveLighting);
  // The flash clump hangs off the ped at 0x4F8, and the atomic found in it holds its render
  // callback at 72. The handler has to go through both to draw.
  mem::write_u32(Scene::kPed + 0x4F8, kFlash);
  mem::write_u32(kAtomic + 72, kCallback);
  // Just the low byte of this answer is meaningful. The upper bytes are filled so that passing on
  // the whole register would show: the routine that removes the lighting must receive 0x7A.
  fake_game_routine(kSetupLighting, kStdcall, 0).returns(0x1234567A);
  fake_game_routine(kRemoveLighting, kStdcall, 1);
  fake_game_routine(game::kPedSetGunFlash, kStdcall, 1);
  fake_game_routine(game::kPedResetGunFlash, kStdcall, 0);
  fake_game_routine(game::kClumpFirstAtomic, kCdecl, 1).returns(kAtomic);
  fake_game_routine(kCallback, kCdecl, 1);

  const HandlerRun run = run_handler(find_symbol("sp_render_weapon_peds_for_pc"), {.capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  // States 12, 8 and 14 are set to 1 for the pass. Each of the two hands then turns state 8 off
  // and puts it back, and the end restores all three. A restored value is the fake's reading, 100
  // plus the state's number, hence 112, 108 and 114.
  EXPECT_EQ(calls_of(kStateSet),
            (Calls{{12, 1}, {8, 1}, {14, 1}, {8, 0}, {8, 108}, {8, 0}, {8, 108}, {12, 112}, {8, 108}, {14, 114}}));
  EXPECT_EQ(calls_of(kRemoveLighting), (Calls{{0x7A}}));
  EXPECT_EQ(calls_of(game::kPedSetGunFlash), (Calls{{0}, {1}}));
  EXPECT_EQ(calls_of(game::kClumpFirstAtomic), (Calls{{kFlash}, {kFlash}}));
  EXPECT_EQ(calls_of(kCallback), (Calls{{kAtomic}, {kAtomic}}));
  // The flash is drawn through its atomic's callback alone; no clump is rendered in this pass.
  EXPECT_TRUE(calls_of(game::kClumpRender).empty());
  for (const GameCall& call : game_calls()) {
    // These routines are methods that take the ped in ecx. It isn't among the stack arguments, so
    // it is checked separately.
    if (call.address == kSetupLighting || call.address == game::kPedSetGunFlash ||
        call.address == game::kPedResetGunFlash || call.address == kRemoveLighting) {
      EXPECT_EQ(call.ecx(), Scene::kPed) << std::hex << call.address;
    }
  }
  // The lighting encloses both draws, the frame is updated before each flash, and the flash is
  // reset once, after the second hand and before the lighting is removed.
  EXPECT_EQ(sequence_of({kSetupLighting, game::kFrameUpdateObjects, kCallback, game::kPedResetGunFlash,
                         kRemoveLighting}),
            (std::vector<uint32_t>{kSetupLighting, game::kFrameUpdateObjects, kCallback, game::kFrameUpdateObjects,
                                   kCallback, game::kPedResetGunFlash, kRemoveLighting}));
}

TEST_F(StablePatchPeds, TheInterpolatorIsSetUpForItsFramesOnly) {
  expect_in_child([] {
    constexpr uint32_t kInterpolator = 0x00920000, kAnimation = 0x00921000, kHeader = 0x00922000;
    constexpr uint32_t kFirst = 0x00930000, kCallback = 0x00403000;
    constexpr uint32_t kFrames = 3, kStride = 20, kSize = 12;
    // The animation holds its header at 0, its first key frame at 16 and at 20 a word that is
    // handed to the callback unchanged.
    mem::write_u32(kAnimation, kHeader);
    mem::write_u32(kAnimation + 16, kFirst);
    mem::write_u32(kAnimation + 20, 0xC0FFEE);
    mem::write_u32(kHeader + 4, kStride);
    mem::write_u32(kHeader + 8, kSize);
    for (uint32_t k = 0; k < 4; ++k) mem::write_u32(kHeader + 12 + 4 * k, 0x5000 + k);
    // Overwrites the third of the four words just written, since 12 + 4 * 2 is 20. The copy keeps
    // their order, which puts the callback at 60 + 8 in the interpolator.
    mem::write_u32(kHeader + 20, kCallback);  // lands at interpolator + 68
    // Filled with ones so that the zero expected later must have been written by the handler.
    mem::write_u32(kInterpolator + 4, 0xFFFFFFFF);
    // The frame count is read from the interpolator, not from the animation, and it bounds the
    // number of callback calls.
    mem::write_u32(kInterpolator + 44, kFrames);
    const GameFake& callback = fake_game_routine(kCallback, kCdecl, 5);
    const HandlerRun run =
        run_handler(find_symbol("sp_anim_set_current_anim"), {.words = {kInterpolator, kAnimation}});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 1u);
    EXPECT_TRUE(run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    EXPECT_EQ(mem::read_u32(kInterpolator), kAnimation);
    EXPECT_EQ(mem::read_u32(kInterpolator + 4), 0u);
    EXPECT_EQ(mem::read_u32(kInterpolator + 36), kStride);
    EXPECT_EQ(mem::read_u32(kInterpolator + 40), kSize);
    const uint32_t copied[] = {0x5000, 0x5001, kCallback, 0x5003};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(mem::read_u32(kInterpolator + 60 + 4 * k), copied[k]) << k;
    // The next key frame follows two full sets of frames: 12 * 3 * 2 is 72 bytes past the first.
    EXPECT_EQ(mem::read_u32(kInterpolator + 8), kFirst + kSize * kFrames * 2);
    ASSERT_EQ(callback.calls().size(), kFrames);
    // Each call blends frame k of the first set with frame k of the second. For k = 1 the output
    // is at interpolator + 76 + 20, and the inputs are at first + 12 and first + (3 + 1) * 12,
    // which is first + 48.
    for (uint32_t k = 0; k < kFrames; ++k)
      EXPECT_EQ(callback.calls()[k].args, (std::vector<uint32_t>{kInterpolator + 76 + k * kStride, kFirst + k * kSize,
                                                                 kFirst + (kFrames + k) * kSize, 0, 0xC0FFEE}));
    EXPECT_EQ(run.log, "[SP] anim: interpolator set up without writing key frame pointers past its frames\n");
  });
}

// An association of four nodes: bones 24 (kept), 40 (dropped), 301 (kept) and a sequence
// named by its hash rather than a bone id (kept).
TEST_F(StablePatchPeds, TheRadioChangeAnimationKeepsOnlyTheRightArmAndHead) {
  // The association, its nodes and their sequences are separate blocks, so that a node can lose
  // its pointer while the sequence itself stays intact.
  constexpr uint32_t kClump = 0x00920000, kAssociation = 0x00921000, kNodes = 0x00922000, kSequences = 0x00923000;
  struct Case {
    const char* name;
    uint32_t playing;  // the animation id the lookup finds, 0 for none
    uint32_t new_association;
  };
  for (const Case& c : {Case{"radio change playing", 95, kAssociation}, Case{"car phone playing", 81, kAssociation},
                        Case{"nothing playing", 0, kAssociation}, Case{"not created", 0, 0}}) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because a filtered run zeroes a node's sequence pointer and may
    // clear a flag. The association has its node count at 12, its nodes at 16 and its flags at 46.
    mem::write<int16_t>(kAssociation + 12, 4);
    mem::write_u32(kAssociation + 16, kNodes);
    mem::write<uint16_t>(kAssociation + 46, 0xFFFF);
    const int16_t bones[] = {24, 40, 301, 40};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t sequence = kSequences + 16 * i;
      mem::write<int16_t>(sequence, bones[i]);
      // Bit 0x10 says that the first field is a bone id. The last sequence has the other bits set
      // but not this one, so its 40 must not be taken for the bone that is dropped.
      mem::write<uint16_t>(sequence + 4, i == 3 ? 0xFFEF : 0x0010);
      mem::write_u32(kNodes + 24 * i + 16, sequence);
    }
    // Any nonzero address counts as playing. The handler asks first for id 95 and then for 81; a
    // playing id of 0 matches neither.
    const GameFake& lookup = fake_game_routine(game::kClumpAnimAssociation, kCdecl, 2)
                                 .does([&](X86State& state, const GameCall& call) {
                                   state.gpr.eax.value = call.args[1] == c.playing ? 0x00930000 : 0;
                                 });
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 4).returns(c.new_association);
    const HandlerRun run = run_redirected(find_symbol("sp_radio_change_anim"), kSite, kOriginal,
                                          {.words = {kClump, 7, 8, 9}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    // An animation that is already playing isn't started again: the result is 0, the original is
    // not called and the nodes stay as they were.
    if (c.playing == 95) {
      EXPECT_EQ(run.eax(), 0u);
      EXPECT_EQ(game_calls().size(), 1u);
      EXPECT_EQ(lookup.calls()[0].args, (std::vector<uint32_t>{kClump, 95}));
      EXPECT_EQ(mem::read_u32(kNodes + 24 + 16), kSequences + 16);
    } else {
      EXPECT_EQ(run.eax(), c.new_association);
      ASSERT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{kClump, 7, 8, 9}));
      EXPECT_EQ(lookup.calls()[1].args, (std::vector<uint32_t>{kClump, 81}));
      const bool filtered = c.new_association != 0;
      // A node is dropped by zeroing its sequence pointer; the node count and the other nodes
      // stay. When the original returns 0 there is no association to filter, so the second node
      // keeps its pointer.
      const std::vector<uint32_t> kept = {kSequences, filtered ? 0 : kSequences + 16, kSequences + 32,
                                          kSequences + 48};
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(mem::read_u32(kNodes + 24 * i + 16), kept[i]) << i;
      // With the car phone animation playing, the new association also loses flag 0x10, so 0xFFFF
      // becomes 0xFFEF. Nothing is cleared when no association was created.
      EXPECT_EQ(mem::read<uint16_t>(kAssociation + 46), c.playing == 81 && filtered ? 0xFFEF : 0xFFFF);
    }
    clear_game_fakes();
  }
}

TEST_F(StablePatchPeds, TheRemoteControlledToyOrThePedsCarIsThePlayersEntity) {
  constexpr uint32_t kPed = 0x00920000, kCar = 0x00921000, kToy = 0x00922000;
  struct Case {
    const char* name;
    int32_t player;
    uint8_t current;
    uint32_t toy, vehicle;
    uint8_t in_vehicle;
    uint32_t expected;
  };
  // The toy wins over the car. Otherwise the car counts just when bit 0 of the in-vehicle byte is
  // set and the pointer isn't zero: on foot a leftover car pointer is ignored, and the bit without
  // a car gives the ped.
  const Case cases[] = {
      {"driving a toy", -1, 0, kToy, kCar, 1, kToy},
      {"on foot", -1, 0, 0, kCar, 0, kPed},
      {"in a car", -1, 0, 0, kCar, 0xFF, kCar},
      {"in-vehicle bit without a vehicle", -1, 0, 0, 0, 1, kPed},
      {"the current player is player 1", -1, 1, 0, kCar, 1, kCar},
      {"player 1 asked for", 1, 0, 0, kCar, 1, kCar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records are 400 bytes apart. A negative player number means the current player, so -1 with
    // current player 1 reads the record at + 400.
    const uint32_t record = game::kPlayerPed + 400 * (c.player < 0 ? c.current : uint32_t(c.player));
    mem::write<uint8_t>(game::kCurrentPlayer, c.current);
    mem::write_u32(record, kPed);
    mem::write_u32(record + 0xB0, c.toy);
    mem::write_u32(kPed + 0x58C, c.vehicle);
    mem::write<uint8_t>(kPed + 0x46D, c.in_vehicle);
    const HandlerRun run =
        run_handler(find_symbol("sp_find_player_entity_with_rc"), {.words = {uint32_t(c.player)}});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), c.expected);
    // Clears the record so that neither a later case nor the check without a ped finds this one's
    // ped or toy.
    mem::write_u32(record, 0);
    mem::write_u32(record + 0xB0, 0);
  }
  // No ped: nothing.
  mem::write<uint8_t>(game::kCurrentPlayer, 0);
  // The argument is -1 again, so the handler reads the current player's record, whose ped is now
  // zero, and must not go on to read vehicle fields from it.
  EXPECT_EQ(run_handler(find_symbol("sp_find_player_entity_with_rc"), {.words = {0xFFFFFFFF}}).eax(), 0u);
}

TEST_F(StablePatchPeds, TheRedirectsChangeTheirArgumentsAndJumpToTheOriginal) {
  struct Case {
    const char* name;
    uint32_t camera_mode;
    std::vector<uint32_t> words, original_sees;
  };
  // The vehicle lookup has its second word forced to 1. Weapon 22 becomes 43 in camera mode 2 and
  // stays 22 in mode 1. A fire whose first word isn't zero passes through unchanged.
  const Case cases[] = {
      {"sp_find_player_vehicle_with_rc", 0, {5, 0}, {5, 1}},
      {"sp_weapon_info_or_camera", 2, {22, 1}, {43, 1}},
      {"sp_weapon_info_or_camera", 1, {22, 1}, {22, 1}},
      {"sp_start_fire_null_check", 0, {0x00930000, 1, 2, 3, 4, 5}, {0x00930000, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write_u32(game::kCameraViewMode, c.camera_mode);
    // The answer 0x77 has to come back in eax as it is, since the redirect leaves the return to
    // the original.
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, uint32_t(c.words.size())).returns(0x77);
    const HandlerRun run = run_redirected(find_symbol(c.name), kSite, kOriginal, {.words = c.words});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 0x77u);
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].args, c.original_sees);
    EXPECT_EQ(run.log, "");
    clear_game_fakes();
  }
}

TEST_F(StablePatchPeds, ABicycleWithoutADriverStartsNoFire) {
  expect_in_child([] {
    const HandlerRun noop = run_handler(find_symbol("sp_bicycle_fire_noop"), {.words = {1, 2}});
    EXPECT_TRUE(noop.returned_popping(0));
    // eax is included: the empty routine gives no result and mustn't disturb a register.
    EXPECT_TRUE(noop.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 6);
    // The second round shows that the line is logged once while the fire is still refused.
    for (int round = 0; round < 2; ++round) {
      const HandlerRun run =
          run_redirected(find_symbol("sp_start_fire_null_check"), kSite, kOriginal, {.words = {0, 1, 2, 3, 4, 5}});
      EXPECT_TRUE(run.returned_popping(6));  // the callee's 24 bytes of arguments removed
      EXPECT_EQ(run.log, round == 0 ? "[SP] fire: bicycle without a driver starts no fire on CJ\n" : "");
    }
    EXPECT_TRUE(original.calls().empty());

    constexpr uint32_t kBicycle = 0x00920000, kDriver = 0x00921000;
    mem::write_u32(kBicycle + 0x460, kDriver);
    // The hook pushes the bicycle as one more argument on top of the word already there, which
    // must survive below it. esp therefore ends 4 lower, and eax holds the driver read from
    // bicycle + 0x460.
    const HandlerRun hook = run_hook(find_mid_hook("sp_bicycle_fire_driver"), 0x53A9A8,
                                     {.words = {0x11}, .registers = {{Reg::edi, kBicycle}}});
    EXPECT_EQ(hook.resume, game::kResumeBicycleFireDriver);
    EXPECT_EQ(hook.after.gpr.esp.value, hook.entry_esp - 4);
    EXPECT_EQ(mem::read_u32(hook.entry_esp - 4), kBicycle);
    EXPECT_EQ(mem::read_u32(hook.entry_esp), 0x11u);
    EXPECT_EQ(hook.eax(), kDriver);
  });
}

// A biker cop's primary task, its subtasks and the virtual functions that give their
// types; the drive-by is made abortable on the primary task.
TEST_F(StablePatchPeds, ABikerCopsDriveByIsAbortedOnlyUnderItsParentTask) {
  constexpr uint32_t kVehicle = 0x00920000, kDriver = 0x00921000, kTasks = 0x00922000, kPrimary = 0x00923000;
  constexpr uint32_t kOther = 0x00924000, kDriveBy = 0x00925000;
  constexpr uint32_t kTypeOf = 0x00403000, kAbortable = 0x00403100, kVtable = 0x00926000;
  // The subtask array has eight slots. Entries a case doesn't list are zero, and zero slots must
  // be skipped, not taken as the end of the list.
  struct Case {
    const char* name;
    uint32_t primary_type;
    uint32_t subtasks[8];
    size_t aborted;
  };
  // The first case lists the drive-by twice but expects one abort, so the search has to stop at
  // the first match. In the last case the parent's type is 243, and the drive-by below it must be
  // left alone.
  const Case cases[] = {
      {"drive-by after a gap and another task", 244, {0, kOther, 0, kDriveBy, kDriveBy}, 1},
      {"no drive-by among the subtasks", 244, {kOther}, 0},
      {"another parent task", 243, {kDriveBy}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler gets from the vehicle to the primary task in three steps: driver at 0x460, the
    // driver's tasks at 0x47C, and the primary task at 0x10 in those.
    mem::write_u32(kVehicle + 0x460, kDriver);
    mem::write_u32(kDriver + 0x47C, kTasks);
    mem::write_u32(kTasks + 0x10, kPrimary);
    // The three tasks share one table, so the type routine has to tell them apart by the task
    // passed in ecx.
    for (const uint32_t task : {kPrimary, kOther, kDriveBy}) mem::write_u32(task, kVtable);
    mem::write_u32(kVtable + 16, kTypeOf);
    mem::write_u32(kVtable + 24, kAbortable);
    for (uint32_t i = 0; i < 8; ++i) mem::write_u32(kPrimary + 0x10 + 4 * i, c.subtasks[i]);
    fake_game_routine(kTypeOf, kStdcall, 0).does([&](X86State& state, const GameCall& call) {
      state.gpr.eax.value = call.ecx() == kPrimary ? c.primary_type : call.ecx() == kDriveBy ? 1022 : 7;
    });
    const GameFake& abortable = fake_game_routine(kAbortable, kStdcall, 3);
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(0x55);
    const HandlerRun run = run_redirected(find_symbol("sp_biker_cop_abort_drive_by"), kSite, kOriginal,
                                          {.words = {kVehicle}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 0x55u);
    EXPECT_EQ(original.calls().size(), 1u);
    // Asserted before the first call is read below, because indexing an empty list would be
    // undefined.
    ASSERT_EQ(abortable.calls().size(), c.aborted);
    if (c.aborted != 0) {
      // The request goes to the primary task and not to the drive-by that was found; the driver is
      // its first argument.
      EXPECT_EQ(abortable.calls()[0].ecx(), kPrimary);
      EXPECT_EQ(abortable.calls()[0].args, (std::vector<uint32_t>{kDriver, 1, 0}));
    }
    clear_game_fakes();
  }
  // A vehicle without a driver: only the original.
  mem::write_u32(kVehicle + 0x460, 0);
  const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1);
  run_redirected(find_symbol("sp_biker_cop_abort_drive_by"), kSite, kOriginal, {.words = {kVehicle}});
  // Equal counts mean that nothing besides the original was called, so no task was read through
  // the missing driver.
  EXPECT_EQ(game_calls().size(), original.calls().size());
}

TEST_F(StablePatchPeds, TrueInvincibilityLetsOnlyTheHelicoptersBulletsThrough) {
  expect_in_child([] {
    constexpr uint32_t kEvent = 0x00920000;
    struct Case {
      uint32_t weapon;
      uint32_t resume;
    };
    std::string log;
    // 52 lies between 51 and 53 but goes on at the other address, so the handler can't treat these
    // ids as one range. 46 and 47 mark the lower edge, and 0xFFFFFFFF must not count as a large id
    // in the second group.
    for (const Case& c : {Case{0, game::kResumeDamageChecked}, Case{46, game::kResumeDamageChecked},
                          Case{47, game::kResumeDamageOther}, Case{51, game::kResumeDamageOther},
                          Case{52, game::kResumeDamageChecked}, Case{53, game::kResumeDamageOther},
                          Case{52, game::kResumeDamageChecked}, Case{0xFFFFFFFF, game::kResumeDamageChecked}}) {
      SCOPED_TRACE(c.weapon);
      mem::write_u32(kEvent + 12, c.weapon);
      const HandlerRun run =
          run_hook(find_mid_hook("sp_true_invincibility"), 0x4B3230, {.registers = {{Reg::ebp, kEvent}}});
      EXPECT_EQ(run.resume, c.resume);
      log += run.log;
    }
    // Eight runs, with weapon 52 among them twice, leave this one line.
    EXPECT_EQ(log, "[SP] invincibility: police helicopter bullets don't hurt CJ\n");
  });
}

TEST_F(StablePatchPeds, TheVehicleAndCameraHooksReadThePedAndTheSettings) {
  constexpr uint32_t kPed = 0x00920000, kCar = 0x00921000;
  mem::write_u32(kPed + 0x58C, kCar);
  // Just bit 0 decides: 3 still gives the car, while 0 gives zero although the ped keeps its car
  // pointer.
  for (const uint8_t in_vehicle : {0, 1, 3}) {
    mem::write<uint8_t>(kPed + 0x46D, in_vehicle);
    const HandlerRun run = run_hook(find_mid_hook("sp_weapon_range_vehicle_check"), 0x73B3A0,
                                    {.registers = {{Reg::edx, kPed}}});
    EXPECT_EQ(run.resume, game::kResumeWeaponRangeVehicle);
    EXPECT_EQ(run.eax(), (in_vehicle & 1) != 0 ? kCar : 0u) << int(in_vehicle);
  }
  struct Case {
    uint8_t mouse;
    uint32_t mode;
    uint32_t al;
  };
  // Both conditions are needed: any nonzero mouse byte, 0x80 included, and mode 3. The answer is
  // reduced to exactly 0 or 1.
  for (const Case& c : {Case{1, 3, 1}, Case{0, 3, 0}, Case{1, 2, 0}, Case{0x80, 3, 1}}) {
    mem::write<uint8_t>(game::kMouseSteering, c.mouse);
    mem::write_u32(game::kFollowCarMode, c.mode);
    const HandlerRun run = run_hook(find_mid_hook("sp_follow_car_mouse_forward"), 0x525610);
    EXPECT_EQ(run.resume, game::kResumeFollowCarMouse);
    // The hook may change al alone; the upper three bytes keep the pattern eax had on entry, so a
    // true answer reads 0xA0A0A001.
    EXPECT_EQ(run.eax(), (0xA0A0A0A0u & ~0xFFu) | c.al) << int(c.mouse) << " " << c.mode;
  }
}

TEST_F(StablePatchPeds, APlayerPedDataCopyKeepsTheFlagBits) {
  constexpr uint32_t kDestination = 0x00920000, kSource = 0x00921000;
  struct Case {
    uint32_t destination, source, edx, expected;
  };
  // Bit 0 flips by bit 0 of edx ^ source; bits 1 to 8 come from the source; the rest stay.
  for (const Case& c : {Case{0xF0000000, 0x000001FF, 0, 0xF00001FF}, Case{0xF0000001, 0x000001FF, 0, 0xF00001FE},
                        Case{0xF0000000, 0x0000FE00, 1, 0xF0000001}, Case{0x00000FFF, 0xFFFFF000, 0, 0x00000E01}}) {
    mem::write_u32(kDestination + 52, c.destination);
    mem::write_u32(kSource + 52, c.source);
    const HandlerRun run =
        run_hook(find_mid_hook("sp_player_ped_data_assignment"), 0x45B000,
                 {.registers = {{Reg::eax, kDestination}, {Reg::ecx, kSource}, {Reg::edx, c.edx}}, .capture_log = false});
    // Execution goes on at the hook's own address, so the code there still runs and meets the
    // registers checked below: the merged flags in esi and the source's flags in edx.
    EXPECT_EQ(run.resume, 0x45B000u);
    EXPECT_EQ(mem::read_u32(kDestination + 52), c.expected) << std::hex << c.destination << " " << c.source;
    EXPECT_EQ(run.after.gpr.esi.value, c.expected);
    EXPECT_EQ(run.after.gpr.edx.value, c.source);
  }
}

// The hooks that call the game keep what the game's routines may change: the fakes below
// overwrite ecx and edx, which a routine may use freely, and give their answer in eax.
void clobber_scratch(X86State& state) { state.gpr.ecx.value = state.gpr.edx.value = 0x0BAD0BAD; }

TEST_F(StablePatchPeds, TheRiotAndGangWarHooksAskTheGameAndKeepTheRegisters) {
  expect_in_child([] {
    constexpr uint32_t kPed = 0x00920000;
    struct Riot {
      uint8_t byte;
      uint8_t on_mission;
      uint32_t resume;
      size_t asked;
    };
    std::string log;
    // The game is asked about the mission just when the byte is 1: with 2 the hook goes on at its
    // own address without a call. The first case is repeated at the end to show that its line is
    // logged once.
    for (const Riot& c : {Riot{1, 1, game::kResumeRiotSkipTarget, 1}, Riot{1, 0, 0x6CD700, 1},
                          Riot{2, 1, 0x6CD700, 0}, Riot{1, 1, game::kResumeRiotSkipTarget, 1}}) {
      mem::write<uint8_t>(kPed + 720, c.byte);
      const GameFake& mission = fake_game_routine(game::kPlayerOnMission, kCdecl, 0).does(
          [&](X86State& state, const GameCall&) {
            clobber_scratch(state);
            // The answer is in al and the rest of eax is filled with ones. Testing the whole
            // register would take a 0 for a yes.
            state.gpr.eax.value = 0xFFFFFF00u | c.on_mission;
          });
      const HandlerRun run =
          run_hook(find_mid_hook("sp_riot_skip_player_group"), 0x6CD700, {.registers = {{Reg::ebp, kPed}}});
      EXPECT_EQ(run.resume, c.resume);
      EXPECT_EQ(mission.calls().size(), c.asked);
      // eax is among the kept registers as well, so the routine's answer must not leak out of the
      // hook.
      EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
      log += run.log;
    }
    EXPECT_EQ(log, "[SP] riot: the player's group is not targeted during a mission\n");

    struct Blip {
      uint32_t flags;
      uint8_t in_group;
      uint32_t eax;
      size_t asked;
    };
    log.clear();
    // Just bit 0x2000 matters. With it set and the ped in the group, 0x2001 becomes 0x0001;
    // outside the group it stays. With the bit already clear there is nothing to decide and the
    // game isn't asked.
    for (const Blip& c : {Blip{0x2001, 1, 0x0001, 1}, Blip{0x2001, 0, 0x2001, 1}, Blip{0x0001, 1, 0x0001, 0},
                          Blip{0xFFFFFFFF, 1, 0xFFFFDFFF, 1}}) {
      mem::write_u32(kPed + 0x474, c.flags);
      const GameFake& group = fake_game_routine(game::kPedInPlayersGroup, kCdecl, 1).does(
          [&](X86State& state, const GameCall&) {
            clobber_scratch(state);
            state.gpr.eax.value = c.in_group;
          });
      const HandlerRun run =
          run_hook(find_mid_hook("sp_gang_war_friendly_blips"), 0x1560B50, {.registers = {{Reg::esi, kPed}}});
      EXPECT_EQ(run.resume, game::kResumeGangWarBlip);
      EXPECT_EQ(run.eax(), c.eax);
      EXPECT_EQ(mem::read_u32(kPed + 0x474), c.flags);  // only eax carries the cleared bit
      ASSERT_EQ(group.calls().size(), c.asked);
      if (c.asked != 0) {
        EXPECT_EQ(group.calls()[0].args, (std::vector<uint32_t>{kPed}));
      }
      // eax is left out because it carries the result; ecx and edx have to survive the fake's
      // overwriting.
      EXPECT_TRUE(run.kept({Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
      log += run.log;
    }
    EXPECT_EQ(log, "[SP] gang war: a player's group member keeps its blip\n");
  });
}

TEST_F(StablePatchPeds, TheJetpackHoverTestDecidesWhereTheHookGoesOn) {
  expect_in_child([] {
    constexpr uint32_t kTask = 0x00920000;
    std::string log;
    // 0x100 is nonzero but its low byte is zero, so it must count as no hover. The value 1 is run
    // twice to show that its line isn't logged again.
    for (const uint32_t hovers : {0x00000100u, 0x00000001u, 0x00000001u}) {
      const GameFake& test = fake_game_routine(game::kJetpackHoverTest, kStdcall, 0).does(
          [&](X86State& state, const GameCall&) {
            clobber_scratch(state);
            state.gpr.eax.value = hovers;
          });
      const HandlerRun run = run_hook(find_mid_hook("sp_jetpack_keyboard_hover"), 0x67ED90,
                                      {.registers = {{Reg::ebp, kTask}, {Reg::esi, 0x00ABCDEF}}});
      // A hover goes on at the separate resume address; otherwise the code at the hook runs as
      // usual.
      EXPECT_EQ(run.resume, (hovers & 0xFF) != 0 ? game::kResumeJetpackHover : 0x67ED90u);
      ASSERT_EQ(test.calls().size(), 1u);
      EXPECT_EQ(test.calls()[0].ecx(), kTask);
      EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx}));
      log += run.log;
    }
    // Three runs give two lines. The number in the second comes from esi, whereas the hover test
    // received ebp in ecx; the two values differ so that a mix-up would show.
    EXPECT_EQ(log,
              "[SP] jetpack: keyboard controls reach the hover hook\n"
              "[SP] jetpack: look-behind hovers (task 0x00abcdef)\n");
  });
}

}  // namespace
}  // namespace vl::host::native
