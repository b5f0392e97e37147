// StablePatch's vehicle model fixes through a fake original routine: what a short
// vehicles.ide line keeps, node names matched through their known typos, the remap index
// of a vehicle and handling names kept by address.
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

constexpr uint32_t kText = 0x00950000, kOutputs = 0x00951000, kName = 0x00952000, kOther = 0x00953000;

class StablePatchVehicleModels : public NativeTest {};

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
    for (uint32_t n = 3; n <= 17; ++n) words.push_back(n == 4 ? kModel : kOutputs + 4 * n);
    mem::write_cstr(kModel, "landstal");
    for (uint32_t n = 14; n <= 17; ++n) mem::write_u32(kOutputs + 4 * n, 0x12345678);
    GameFake& scan = fake_game_routine(kOriginal, kCdecl, 17).does([&](X86State& s, const GameCall&) {
      // The scan fills as many outputs as it read, over the defaults.
      if (c.fields >= 14) {
        mem::write_u32(kOutputs + 4 * 14, 1025);
        mem::write<float>(kOutputs + 4 * 15, 0.68f);
      }
      s.gpr.eax.value = c.fields;
    });
    const HandlerRun run = run_redirected(find_symbol("sp_vehicles_ide_defaults"), kSite, kOriginal, {.words = words});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), c.fields);
    ASSERT_EQ(scan.calls().size(), 1u);
    EXPECT_EQ(scan.calls()[0].args, words);
    EXPECT_EQ(run.log, c.log) << c.fields;
    EXPECT_EQ(mem::read_u32(kOutputs + 4 * 17), 0xFFFFFFFFu);
    EXPECT_EQ(mem::read_u32(kOutputs + 4 * 16), 0x3F333333u);
  }
}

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
    const bool matched = c.original != 0 && c.eax == 0;
    EXPECT_EQ(run.log,
              matched ? std::string("[SP] hierarchy: node ") + c.node + " matches " + c.looked_for + "\n" : "");
  }
}

TEST_F(StablePatchVehicleModels, TheRemapIndexIsThePositionOfTheVehiclesRemapAmongItsModels) {
  constexpr uint32_t kVehicle = 0x00954000, kInfo = 0x00955000, kModel = 400;
  mem::write<int16_t>(kVehicle + 0x22, int16_t(kModel));
  mem::write_u32(game::kModelInfos + 4 * kModel, kInfo);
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
  EXPECT_EQ(mem::read_u32(kCell), kName);
  const struct {
    const char* text;
    int sign;
  } cases[] = {{"PATRIOT", 0}, {"PATRIO", -1}, {"PATRIOTS", 1}, {"PATRIOU", 1}, {"", -1}};
  for (const auto& c : cases) {
    mem::write_cstr(kOther, c.text);
    run = run_handler(find_symbol("sp_handling_name_compare"), {.words = {kOther, kCell}});
    EXPECT_TRUE(run.returned_popping(0));
    const auto order = int32_t(run.eax());
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.text;
  }
}

}  // namespace
}  // namespace vl::host::native
