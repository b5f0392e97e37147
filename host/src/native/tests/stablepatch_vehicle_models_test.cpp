// StablePatch's vehicle model fixes through a fake original routine: what a short
// vehicles.ide line keeps, node names matched through their known typos, the dirt
// materials a dirt level reaches, the remap index of a vehicle, handling names kept by
// address, the Hunter's left door and the checkpoints' colours.
#include "clump_fixture.hpp"
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <map>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Runs vehicle model hooks on texts, model infos and clumps built in guest memory, and compares
// return values, memory, recorded calls and logs. Where a hook wraps a game routine, a fake at
// kOriginal plays that routine and its result is either passed on or corrected; run_handler serves
// hooks that need no such fake. The dirt tests depend on order: the search fills the model info's
// slots and count, the remap then works from them, and shutdown drops what the slots could not
// hold. The text buffers here are rewritten for each case that uses them.
constexpr uint32_t kText = 0x00950000, kOutputs = 0x00951000, kName = 0x00952000, kOther = 0x00953000;

class StablePatchVehicleModels : public NativeTest {};

// Outputs 14 to 17 get the defaults -1, 0.7, 0.7 and -1 before the scan, so a field missing from
// the line keeps its default. The log reports the state after the scan, and a full line of 15
// fields logs nothing.
TEST_F(StablePatchVehicleModels, AShortVehiclesIdeLineKeepsItsDefaultsAndSaysWhatItRead) {
  // Output n (3 to 17) at kOutputs + 4n; the model name's buffer is output 4.
  constexpr uint32_t kModel = kOutputs + 0x100;
  struct Case {
    uint32_t fields;
    const char* log;
  } cases[] = {
      {14, "[SP] vehicles.ide: landstal has 14 of 15 fields; wheel model 1025, sizes 0.68 0.70, upgrade class -1\n"},
      {11, "[SP] vehicles.ide: landstal has 11 of 15 fields; wheel model -1, sizes 0.70 0.70, upgrade class -1\n"},
      {15, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words = {kText, kText + 0x40};
    // The name gets a buffer of its own because "landstal" with its terminator takes 9 bytes and
    // would run over the outputs after its 4-byte slot.
    for (uint32_t n = 3; n <= 17; ++n) words.push_back(n == 4 ? kModel : kOutputs + 4 * n);
    mem::write_cstr(kModel, "landstal");
    // The value shows whether the hook sets the defaults itself; without them it would remain
    // where the fake scan writes nothing.
    for (uint32_t n = 14; n <= 17; ++n) mem::write_u32(kOutputs + 4 * n, 0x12345678);
    GameFake& scan = fake_game_routine(kOriginal, kCdecl, 17).does([&](X86State& s, const GameCall&) {
      // The scan fills as many outputs as it read, over the defaults.
      if (c.fields >= 14) {
        mem::write_u32(kOutputs + 4 * 14, 1025);
        mem::write<float>(kOutputs + 4 * 15, 0.68f);
      }
      // The return value is the number of fields read, and it alone decides whether the hook logs.
      // It must reach the caller unchanged.
      s.gpr.eax.value = c.fields;
    });
    const HandlerRun run = run_redirected(find_symbol("sp_vehicles_ide_defaults"), kSite, kOriginal, {.words = words});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), c.fields);
    ASSERT_EQ(scan.calls().size(), 1u);
    EXPECT_EQ(scan.calls()[0].args, words);
    EXPECT_EQ(run.log, c.log) << c.fields;
    EXPECT_EQ(mem::read_u32(kOutputs + 4 * 17), 0xFFFFFFFFu);
    // 0x3F333333 is 0.7 as a float. The fake never writes output 16, so the default is expected in
    // every case.
    EXPECT_EQ(mem::read_u32(kOutputs + 4 * 16), 0x3F333333u);
  }
}

// The hook lets the game's comparison run first and turns an unequal result into 0 when the pair
// is a known typo. Otherwise the result comes back as it was, as the 7 for "tailight" shows. The
// pair has to fit as a whole: "misca" stands for misc_a but not for misc_b.
TEST_F(StablePatchVehicleModels, NodeNamesSpeltWronglyMatchTheirCorrectNameIgnoringCase) {
  struct Case {
    const char *looked_for, *node;
    uint32_t original, eax;
  } cases[] = {
      {"taillights", "TaiLights", 1, 0},     {"TAILLIGHTS2", "tailights2", 5, 0}, {"misc_a", "misca", 1, 0},
      {"wheel_lm_dummy", "wheel_lm", 1, 0},  {"misc_b", "misca", 1, 1},          {"taillights", "tailight", 7, 7},
      {"boat_moving_hi", "boat_moving", 0, 0},  // already equal to the original
  };
  for (const Case& c : cases) {
    mem::write_cstr(kName, c.looked_for);
    mem::write_cstr(kOther, c.node);
    fake_game_routine(kOriginal, kCdecl, 2).returns(c.original);
    const HandlerRun run =
        run_redirected(find_symbol("sp_hierarchy_typos"), kSite, kOriginal, {.words = {kName, kOther}});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), c.eax) << c.looked_for << " " << c.node;
    // A log line is due only when the hook changed the outcome. The boat_moving pair is already
    // equal by the game's own answer, so it returns 0 in silence.
    const bool matched = c.original != 0 && c.eax == 0;
    EXPECT_EQ(run.log,
              matched ? std::string("[SP] hierarchy: node ") + c.node + " matches " + c.looked_for + "\n" : "");
  }
}

TEST_F(StablePatchVehicleModels, TheRemapIndexIsThePositionOfTheVehiclesRemapAmongItsModels) {
  constexpr uint32_t kVehicle = 0x00954000, kInfo = 0x00955000, kModel = 400;
  mem::write<int16_t>(kVehicle + 0x22, int16_t(kModel));
  mem::write_u32(game::kModelInfos + 4 * kModel, kInfo);
  // The list ends at the first -1, so the 14 behind it is out of reach. That is why a current
  // remap of 14 gives -1 and not 3.
  const int16_t remaps[] = {11, 12, -1, 14};
  for (uint32_t k = 0; k < 4; ++k) mem::write<int16_t>(kInfo + 0x2FA + 2 * k, remaps[k]);
  struct Case {
    int16_t current, pending;
    int32_t index;
  } cases[] = {{12, 11, 1}, {-1, 11, 0}, {-1, -1, -1}, {14, -1, -1}, {13, -1, -1}};
  for (const Case& c : cases) {
    mem::write<int16_t>(kVehicle + 0x598, c.current);
    mem::write<int16_t>(kVehicle + 0x59A, c.pending);
    const HandlerRun run = run_handler(find_symbol("sp_get_remap_index"), {.registers = {{Reg::ecx, kVehicle}}});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(int32_t(run.eax()), c.index) << c.current << " " << c.pending;
  }
}

TEST_F(StablePatchVehicleModels, HandlingNamesAreKeptByAddressAndComparedWhole) {
  constexpr uint32_t kCell = 0x00956000;
  mem::write_cstr(kName, "PATRIOT");
  HandlerRun run = run_handler(find_symbol("sp_handling_name_keep_pointer"), {.words = {kCell, kName}});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), kCell);
  // The cell holds the address of the text and not a copy, so the text has to stay in place for as
  // long as the cell is used.
  EXPECT_EQ(mem::read_u32(kCell), kName);
  const struct {
    const char* text;
    int sign;
  } cases[] = {{"PATRIOT", 0}, {"PATRIO", -1}, {"PATRIOTS", 1}, {"PATRIOU", 1}, {"", -1}};
  for (const auto& c : cases) {
    mem::write_cstr(kOther, c.text);
    // The second argument is the cell and not the text, so the comparison follows the stored
    // pointer. "PATRIO" and "PATRIOTS" both differ from "PATRIOT", which shows that a shared start
    // is not enough.
    run = run_handler(find_symbol("sp_handling_name_compare"), {.words = {kOther, kCell}});
    EXPECT_TRUE(run.returned_popping(0));
    const auto order = int32_t(run.eax());
    // Only the sign of the result is compared, since its size carries no meaning for the order.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.text;
  }
}

TEST_F(StablePatchVehicleModels, ADirtLevelReachesEveryDirtMaterialBeyondTheThirtiethUntilShutdown) {
  expect_in_child([] {
    constexpr uint32_t kInfo = 0x00960000, kDirtyTexture = 0x00961000;
    ClumpFixture f(0x00970000);
    // The dirt materials in the order they are found: the clump's, then the extra atomics'.
    std::vector<uint32_t> dirt;
    const auto dirty = [&](size_t n, std::vector<uint32_t> materials = {}) {
      // Each new dirt material goes both into the geometry's list and into the expected list. The
      // calls below must therefore be made in the order in which the hook walks the model.
      for (size_t k = 0; k < n; ++k) materials.push_back(dirt.emplace_back(f.material("vehiclegrunge256")));
      return materials;
    };
    // None of the three in the middle is dirt.
    std::vector<uint32_t> body = dirty(3);
    // The name is compared exactly: another case or one more character at the end is enough to be
    // left out.
    for (const char* other : {"VehicleGrunge256", "", "vehiclegrunge2561"}) body.push_back(f.material(other));
    body = dirty(17, body);
    // The second atomic has no geometry, and the search must pass over it without reading
    // materials through the null pointer.
    const uint32_t painted = f.atomic(f.geometry(body)), bare = f.atomic(0);
    mem::write_u32(kInfo + 28, f.clump({painted, bare}));
    // The clump gives 3 + 17 = 20 dirt materials and the extra atomics 10 and 5, so two extras
    // make 35 and one makes exactly 30.
    mem::write_u32(kInfo + 756, f.atomic(f.geometry(dirty(10))));
    mem::write_u32(kInfo + 760, f.atomic(f.geometry(dirty(5))));
    ASSERT_EQ(dirt.size(), 35u);
    // The dirt textures are a table of pointers indexed by level, so level 3 takes the entry 12
    // bytes in.
    mem::write_u32(0xC02BD0 + 4 * 3, kDirtyTexture);

    const auto find = [&](uint8_t extra_atomics, const char* log) {
      mem::write<uint8_t>(kInfo + 780, extra_atomics);
      // The 7 makes it visible that the search resets this word to zero.
      mem::write_u32(kInfo + 680, 7);
      const HandlerRun run = run_hook(find_mid_hook("sp_find_editable_material_list"), 0x4C9600,
                                      {.registers = {{Reg::esi, kInfo}}});
      EXPECT_EQ(run.resume, 0x4C9660u);
      EXPECT_EQ(run.after.gpr.ecx.value, kInfo);
      EXPECT_EQ(run.log, log);
      EXPECT_EQ(mem::read_u32(kInfo + 680), 0u);
      EXPECT_EQ(mem::read_u32(kInfo + 722), 0xFFFFFFFFu);
      // The thirty slots run from 560 to 676, right up to the word at 680. A thirty-first written
      // in place would overwrite that word, so later materials have to be kept elsewhere, while
      // the count at 684 includes them.
      for (uint32_t k = 0; k < 30; ++k) EXPECT_EQ(mem::read_u32(kInfo + 560 + 4 * k), dirt[k]) << k;
      return mem::read_u32(kInfo + 684);
    };
    const auto remap = [&](const char* log) {
      // A fresh fake each time, so the list returned holds just the materials of this remap, in
      // the order they were reached.
      GameFake& setter = fake_game_routine(game::kMaterialSetTexture, kCdecl, 2);
      const HandlerRun run = run_handler(find_symbol("sp_remap_dirt"), {.words = {kInfo, 3}});
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(run.log, log);
      std::vector<uint32_t> reached;
      for (const GameCall& call : setter.calls()) {
        EXPECT_EQ(call.args[1], kDirtyTexture);
        reached.push_back(call.args[0]);
      }
      return reached;
    };
    const std::vector<uint32_t> first_30(dirt.begin(), dirt.begin() + 30);

    EXPECT_EQ(find(2, "[SP] dirt: model info 0x00960000 has 35 dirt materials\n"), 35u);
    EXPECT_EQ(remap("[SP] dirt: 35 dirt materials remapped to level 3\n"), dirt);
    // Found again with exactly 30, the model keeps no extra ones.
    EXPECT_EQ(find(1, ""), 30u);
    EXPECT_EQ(remap(""), first_30);
    // Its shutdown drops them too, before the game's own.
    EXPECT_EQ(find(2, ""), 35u);
    // Set again so that the zero read after the shutdown is the shutdown's own work and not a
    // remnant of the search.
    mem::write_u32(kInfo + 680, 7);
    GameFake& shutdown = fake_game_routine(kOriginal, kStdcall, 0);
    const HandlerRun run =
        run_redirected(find_symbol("sp_vehicle_model_shutdown"), kSite, kOriginal, {.registers = {{Reg::ecx, kInfo}}});
    EXPECT_TRUE(run.returned_popping(0));
    ASSERT_EQ(shutdown.calls().size(), 1u);
    EXPECT_EQ(shutdown.calls()[0].ecx(), kInfo);
    EXPECT_EQ(mem::read_u32(kInfo + 680), 0u);
    // The fake shutdown leaves the model info's slots and count alone, so the thirty materials
    // there are still reached. Only those kept outside are gone.
    EXPECT_EQ(remap(""), first_30);
  });
}

TEST_F(StablePatchVehicleModels, AFewDirtMaterialsFillOnlyTheirSlots) {
  constexpr uint32_t kInfo = 0x00960000;
  ClumpFixture f(0x00970000);
  const uint32_t geometry = f.geometry_of({"vehiclegrunge256", "body", "vehiclegrunge256"});
  mem::write_u32(kInfo + 28, f.clump({f.atomic(geometry)}));
  // A marker in the first slot that must stay unused: two materials are found, so the search may
  // write slots 0 and 1 and nothing after them.
  mem::write_u32(kInfo + 560 + 4 * 2, 0xDEADBEEF);
  run_hook(find_mid_hook("sp_find_editable_material_list"), 0x4C9600, {.registers = {{Reg::esi, kInfo}}});
  EXPECT_EQ(mem::read_u32(kInfo + 684), 2u);
  const uint32_t materials = mem::read_u32(geometry + 32);
  EXPECT_EQ(mem::read_u32(kInfo + 560), mem::read_u32(materials));
  // The list of materials is reached through the geometry at +32. Its entries 0 and 2 are dirt, so
  // the second slot takes the one 8 bytes in and leaves no gap for the material between them.
  EXPECT_EQ(mem::read_u32(kInfo + 564), mem::read_u32(materials + 8));
  EXPECT_EQ(mem::read_u32(kInfo + 568), 0xDEADBEEFu);
  GameFake& setter = fake_game_routine(game::kMaterialSetTexture, kCdecl, 2);
  run_handler(find_symbol("sp_remap_dirt"), {.words = {kInfo, 0}});
  // The remap goes by the count of 2. Walking all thirty slots would hand the marker to the game
  // as a material.
  EXPECT_EQ(setter.calls().size(), 2u);
}

TEST_F(StablePatchVehicleModels, AModelInfoStartsWithEmptyMaterialListsAndTheSharedCell) {
  expect_in_child([] {
    constexpr uint32_t kInfos[] = {0x00960000, 0x00961000};
    uint32_t cell = 0;
    for (const uint32_t info : kInfos) {
      // The fill reaches past both ends of the range that is cleared, so the words at 92 and 688
      // can prove that the clearing stops where it should.
      for (uint32_t k = 88; k < 700; k += 4) mem::write_u32(info + k, 0xCCCCCCCC);
      GameFake& original = fake_game_routine(kOriginal, kStdcall, 0).returns(0x55);
      const HandlerRun run = run_redirected(find_symbol("sp_vehicle_model_info_init"), kSite, kOriginal,
                                            {.registers = {{Reg::ecx, info}}});
      EXPECT_TRUE(run.returned_popping(0));
      ASSERT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(original.calls()[0].ecx(), info);
      EXPECT_EQ(run.eax(), 0x55u);
      EXPECT_EQ(run.log, info == kInfos[0] ? "[SP] model info: CVehicleModelInfo's material lists start empty\n" : "");
      // The first model info supplies the address and the second must hold the same one. The cell
      // itself reads zero, and its address must not be null.
      if (cell == 0) cell = mem::read_u32(info + 36);
      EXPECT_NE(cell, 0u);
      EXPECT_EQ(mem::read_u32(info + 36), cell);  // one cell for every model info
      EXPECT_EQ(mem::read_u32(cell), 0u);
      // Both ends are included: (684 - 96) / 4 + 1 = 148 words are cleared.
      for (uint32_t k = 96; k <= 684; k += 4) EXPECT_EQ(mem::read_u32(info + k), 0u) << k;
      EXPECT_EQ(mem::read_u32(info + 92), 0xCCCCCCCCu);
      EXPECT_EQ(mem::read_u32(info + 688), 0xCCCCCCCCu);
    }
  });
}

TEST_F(StablePatchVehicleModels, TheHuntersLeftDoorIsUnmarkedWhenItSharesTheRustlersAnimations) {
  expect_in_child([] {
    constexpr uint32_t kInfo = 0x00960000, kVtable = 0x00961000, kAnimFile = 0x00961800, kNames = 0x00962000;
    constexpr uint32_t kRustler = 17;
    ClumpFixture f(0x00970000);
    // Each atomic's frame is named by the text at the frame's own address in kNames.
    std::vector<uint32_t> atomics;
    std::map<uint32_t, uint32_t> name_of;
    uint32_t frame = kNames;
    for (const char* name : {"door_lf_dummy", "door_rf_dummy", "door_lf", "door_l", "Door_lf"}) {
      mem::write_cstr(frame, name);
      // The frame's address is also the address of its name, so the fake name routine can simply
      // return its argument.
      atomics.push_back(f.atomic(0, frame));
      frame += 0x40;
    }
    const uint32_t clump = f.clump(atomics);
    mem::write_u32(kInfo, kVtable);
    // The animation file is asked for through the model info's table of functions at +56, so the
    // fake at kAnimFile decides the answer for each case.
    mem::write_u32(kVtable + 56, kAnimFile);
    fake_game_routine(game::kFrameNodeName, kCdecl, 1).does([](X86State& s, const GameCall& c) {
      s.gpr.eax.value = c.args[0];
    });
    GameFake& lookup = fake_game_routine(game::kAnimBlockIndex, kCdecl, 1).does([](X86State& s, const GameCall& c) {
      s.gpr.eax.value = mem::read_cstr(c.args[0], 16) == "rustler" ? kRustler : 99;
    });
    struct Case {
      int32_t anim_file;
      bool has_clump;
      std::vector<uint32_t> unmarked;
      const char* log;
    } cases[] = {
        {-1, true, {}, ""},  // no animation file: the Rustler's is not looked up
        {int32_t(kRustler), false, {}, ""},
        {int32_t(kRustler), true, {atomics[0], atomics[2]},
         "[SP] hunter door: door_lf of model info 0x00960000 is no longer marked as a left atomic\n"},
        {5, true, {}, ""},
        {int32_t(kRustler), true, {atomics[0], atomics[2]}, ""},
    };
    for (const Case& c : cases) {
      mem::write_u32(kInfo + 28, c.has_clump ? clump : 0);
      fake_game_routine(kAnimFile, kStdcall, 0).returns(uint32_t(c.anim_file));
      GameFake& original = fake_game_routine(kOriginal, kStdcall, 0);
      GameFake& clear = fake_game_routine(game::kClearAtomicFlag, kCdecl, 2);
      const HandlerRun run =
          run_redirected(find_symbol("sp_hunter_door_unmark"), kSite, kOriginal, {.registers = {{Reg::ecx, kInfo}}});
      EXPECT_TRUE(run.returned_popping(0));
      // The game's routine runs once in every case, also without a clump or with other animations;
      // the unmarking is an addition to it.
      EXPECT_EQ(original.calls().size(), 1u);
      std::vector<uint32_t> unmarked;
      for (const GameCall& call : clear.calls()) {
        EXPECT_EQ(call.args[1], 4u);
        unmarked.push_back(call.args[0]);
      }
      EXPECT_EQ(unmarked, c.unmarked) << c.anim_file;
      EXPECT_EQ(run.log, c.log) << c.anim_file;
    }
    // One lookup of "rustler" serves all five cases, so the index is remembered after the first
    // time.
    EXPECT_EQ(lookup.calls().size(), 1u);
  });
}

// The hook adds 0x40 to the flags at +8 of each geometry in the clump: 0x00010001 becomes
// 0x00010041. A geometry that has the bit stays the same, as does the first one on the second
// round, and the atomic without a geometry is passed over.
TEST_F(StablePatchVehicleModels, RacingCheckpointsModulateTheirMaterialColour) {
  expect_in_child([] {
    ClumpFixture f(0x00970000);
    const uint32_t geometries[] = {f.geometry({}), f.geometry({})};
    mem::write_u32(geometries[0] + 8, 0x00010001);
    mem::write_u32(geometries[1] + 8, 0x40);
    const uint32_t clump = f.clump({f.atomic(geometries[0]), f.atomic(0), f.atomic(geometries[1])});
    for (const char* log : {"[SP] checkpoints: racing checkpoints modulate their material colour\n", ""}) {
      GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(clump);
      const HandlerRun run =
          run_redirected(find_symbol("sp_checkpoint_modulate_colour"), kSite, kOriginal, {.words = {clump}});
      EXPECT_TRUE(run.returned_popping(0));
      ASSERT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(original.calls()[0].args[0], clump);
      // The clump comes back in eax, so the caller goes on with the result of the game's routine
      // as if nothing had been added.
      EXPECT_EQ(run.eax(), clump);
      EXPECT_EQ(run.log, log);
      EXPECT_EQ(mem::read_u32(geometries[0] + 8), 0x00010041u);
      EXPECT_EQ(mem::read_u32(geometries[1] + 8), 0x40u);
    }
  });
}

}  // namespace
}  // namespace vl::host::native
