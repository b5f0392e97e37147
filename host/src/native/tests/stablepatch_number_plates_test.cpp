// StablePatch's per-vehicle number plates through fake plate routines: which vehicle gets
// a model's custom text, how a plate's design is chosen, and the plate materials a
// vehicle's render switches and then sets back.
#include "clump_fixture.hpp"
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

constexpr uint32_t kInfo = 0x00960000, kVehicles[] = {0x00962000, 0x00963000};

// A plate texture routine that records each plate's text and design and makes texture
// 0x7E000 + the call's number.
struct PlateTextures {
  std::vector<std::pair<std::string, int32_t>> made;
  GameFake* fake = nullptr;

  PlateTextures() {
    fake = &fake_game_routine(game::kPlateTextureCreate, kCdecl, 2).does([this](X86State& s, const GameCall& c) {
      made.emplace_back(mem::read_cstr(c.args[0], 16), int32_t(c.args[1]));
      s.gpr.eax.value = 0x7E000 + uint32_t(made.size());
    });
  }
};

HandlerRun create_plate(uint32_t vehicle) {
  return run_handler(find_symbol("sp_plate_texture_create"), {.words = {kInfo}, .registers = {{Reg::ecx, vehicle}}});
}

int8_t design_of(uint32_t vehicle) { return mem::read<int8_t>(vehicle + 0x587); }

class StablePatchNumberPlates : public NativeTest {};

TEST_F(StablePatchNumberPlates, OnlyTheNextVehicleOfAModelGetsItsCustomPlate) {
  expect_in_child([] {
    // Eight characters without a NUL, then the design.
    for (uint32_t k = 0; k < 8; ++k) mem::write<uint8_t>(kInfo + 40 + k, uint8_t("GROVE4L_"[k]));
    mem::write<int8_t>(kInfo + 49, 1);
    mem::write<int16_t>(game::kWeatherRegion, 1);
    PlateTextures textures;
    GameFake& random = fake_game_routine(game::kRandomPlateText, kCdecl, 2).does([](X86State&, const GameCall& c) {
      mem::write_cstr(c.args[0], "RANDOM12");
    });
    fake_game_routine(game::kVehicleKeepsTownPlate, kStdcall, 0).returns(0xFFFFFF01);
    const char* logs[] = {"[SP] number plates: vehicle 0x00962000 gets its own plate \"GROVE4L_\" (design 1)\n", ""};
    for (size_t v = 0; v < 2; ++v) {
      const HandlerRun run = create_plate(kVehicles[v]);
      EXPECT_TRUE(run.returned_popping(1));
      EXPECT_EQ(run.eax(), 1u);
      EXPECT_EQ(run.log, logs[v]);
      EXPECT_EQ(mem::read_u32(kVehicles[v] + 0x588), 0x7E001 + v);
      EXPECT_EQ(mem::read<uint8_t>(kInfo + 40), 0);
      EXPECT_EQ(mem::read<uint8_t>(kInfo + 49), 0xFF);
    }
    // The second plate's text is the game's random one, 8 characters long; its design the
    // town's, chosen after the texture was made without one.
    ASSERT_EQ(random.calls().size(), 1u);
    EXPECT_EQ(random.calls()[0].args[1], 8u);
    EXPECT_EQ(textures.made, (std::vector<std::pair<std::string, int32_t>>{{"GROVE4L_", 1}, {"RANDOM12", -1}}));
    EXPECT_EQ(design_of(kVehicles[0]), 1);
    EXPECT_EQ(design_of(kVehicles[1]), 2);
  });
}

TEST_F(StablePatchNumberPlates, APlateWithoutADesignTakesItsTownsOrOneInTwentyTimesAnother) {
  expect_in_child([] {
    fake_game_routine(game::kRandomPlateText, kCdecl, 2);
    PlateTextures textures;
    // A vehicle that keeps the town's design draws nothing.
    GameFake& keeps = fake_game_routine(game::kVehicleKeepsTownPlate, kStdcall, 0).returns(1);
    const struct {
      int16_t region;
      int8_t design;
    } towns[] = {{1, 2}, {3, 1}, {4, 1}, {0, 0}, {2, 0}, {5, 0}, {-1, 0}};
    for (const auto& town : towns) {
      mem::write<int16_t>(game::kWeatherRegion, town.region);
      mem::write<int8_t>(kInfo + 49, -1);
      create_plate(kVehicles[0]);
      EXPECT_EQ(design_of(kVehicles[0]), town.design) << town.region;
      EXPECT_EQ(keeps.calls().back().ecx(), kVehicles[0]);
    }
    // The others draw: a draw not divisible by 20 gives the town's design, one that is
    // gives a second draw modulo 3. In 400 plates that happens at least once.
    fake_game_routine(game::kVehicleKeepsTownPlate, kStdcall, 0).returns(0xFFFFFF00);
    mem::write<int16_t>(game::kWeatherRegion, 1);
    const std::vector<uint32_t> draws = expected_draws(800);
    size_t next = 0, others = 0;
    for (int plate = 0; plate < 400; ++plate) {
      mem::write<int8_t>(kInfo + 49, -1);
      create_plate(kVehicles[1]);
      int8_t expected = 2;
      if (draws[next++] % 20 == 0) {
        expected = int8_t(draws[next++] % 3);
        ++others;
      }
      ASSERT_EQ(design_of(kVehicles[1]), expected) << plate;
    }
    EXPECT_GT(others, 0u);
    EXPECT_LT(others, 60u);
  });
}

TEST_F(StablePatchNumberPlates, WithoutATextBufferAPlateIsLeftAlone) {
  expect_in_child([] {
    ExhaustedHeap heap;
    const HandlerRun run = create_plate(kVehicles[0]);  // any game routine called would fail the test
    EXPECT_TRUE(run.returned_popping(1));
    EXPECT_EQ(run.eax(), 1u);
    EXPECT_EQ(mem::read_u32(kVehicles[0] + 0x588), 0u);
  });
}

TEST_F(StablePatchNumberPlates, AVehiclesPlateMaterialsShowItsPlateForItsRenderOnly) {
  expect_in_child([] {
    constexpr uint32_t kPlate = 0x7E005;
    ClumpFixture f(0x00970000);
    const uint32_t front = f.material("carplate"), back = f.material("carpback"), body = f.material("body");
    const uint32_t near_miss = f.material("carplate2"), upper = f.material("CARPLATE");
    const uint32_t other_front = f.material("carplate");
    const uint32_t first = f.atomic(f.geometry({body, front, near_miss})), second = f.atomic(f.geometry({upper, back}));
    const uint32_t third = f.atomic(f.geometry({other_front})), plain = f.atomic(f.geometry({body}));
    const uint32_t textures[] = {mem::read_u32(front), mem::read_u32(back), mem::read_u32(other_front)};
    const uint32_t car = kVehicles[0], bike = kVehicles[1];
    for (const uint32_t vehicle : {car, bike}) {
      mem::write_u32(vehicle + 0x18, f.clump(vehicle == car ? std::vector{first, second, third} : std::vector{plain}));
      mem::write_u32(vehicle + 0x588, kPlate);
      mem::write<uint8_t>(vehicle + 0x587, 2);
    }
    // The setters change the material's texture as the game's do.
    GameFake& set_texture =
        fake_game_routine(game::kMaterialSetTexture, kCdecl, 2).does([](X86State&, const GameCall& c) {
          mem::write_u32(c.args[0], c.args[1]);
        });
    const uint32_t design_texture = f.texture("platebackdesign");
    GameFake& set_design =
        fake_game_routine(game::kPlateBackSetDesign, kCdecl, 2).does([=](X86State&, const GameCall& c) {
          mem::write_u32(c.args[0], design_texture);
        });
    using Calls = std::vector<std::vector<uint32_t>>;
    const auto args_of = [](const GameFake& fake) {
      Calls args;
      for (const GameCall& c : fake.calls()) args.push_back(c.args);
      return args;
    };
    const auto render = [&](uint32_t vehicle, uint32_t vehicle_class) {
      mem::write_u32(vehicle + 0x590, vehicle_class);
      const HandlerRun before =
          run_handler(find_symbol("sp_plate_before_render"), {.words = {0x44}, .registers = {{Reg::ecx, vehicle}}});
      EXPECT_TRUE(before.returned_popping(1));
      return before.log;
    };
    const auto after = [] {
      const HandlerRun run = run_handler(find_symbol("sp_plate_after_render"), {.words = {0x44}});
      EXPECT_TRUE(run.returned_popping(1));
    };

    EXPECT_EQ(render(car, 0), "");
    EXPECT_EQ(args_of(set_texture), (Calls{{front, kPlate}, {other_front, kPlate}}));
    EXPECT_EQ(args_of(set_design), (Calls{{back, 2}}));
    after();
    // Set back in the order they were found.
    EXPECT_EQ(args_of(set_texture), (Calls{{front, kPlate},
                                           {other_front, kPlate},
                                           {front, textures[0]},
                                           {back, textures[1]},
                                           {other_front, textures[2]}}));
    EXPECT_EQ(mem::read_u32(back), textures[1]);
    // The list is empty again: a second restore sets nothing.
    after();
    EXPECT_EQ(set_texture.calls().size(), 5u);
    // A bike without plate materials says nothing; one with them says it once.
    EXPECT_EQ(render(bike, 9), "");
    after();
    EXPECT_EQ(render(car, 9), "[SP] number plates: a bike shows its custom plate\n");
    after();
    EXPECT_EQ(render(car, 9), "");
  });
}

TEST_F(StablePatchNumberPlates, TheModelLevelPlateRoutinesOnlyClearTheModelOrAreSkipped) {
  mem::write_cstr(kInfo + 40, "CUSTOM");
  mem::write<int8_t>(kInfo + 49, 2);
  HandlerRun run = run_handler(find_symbol("sp_set_car_custom_plate"), {.registers = {{Reg::ecx, kInfo}}});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(mem::read<uint8_t>(kInfo + 40), 0);
  EXPECT_EQ(mem::read<uint8_t>(kInfo + 49), 0xFF);
  EXPECT_EQ(mem::read_cstr(kInfo + 41, 8), "USTOM");
  run = run_handler(find_symbol("sp_plate_setup_after_upgrade"), {.words = {kInfo}});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), 0u);
}

}  // namespace
}  // namespace vl::host::native
