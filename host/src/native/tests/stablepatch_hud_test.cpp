// StablePatch's HUD, text and units fixes: the units from the setting or the locale (in
// children, with locales made by localedef), the zone grid and the zone names' colour,
// float alphas, the loading screens' splash sequence, missing texts and the script
// sprites' filtering.
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/testkit/test_locales.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

class StablePatchHud : public NativeTest {};

TEST_F(StablePatchHud, UnitsComeFromTheSettingOrTheLocalesMeasurement) {
  const vl::testkit::TestLocales locales({"en_US.UTF-8", "de_DE.UTF-8"});
  ASSERT_TRUE(locales.made()) << "localedef could not make the test locales";
  struct Case {
    const char* units;
    const char* lc_all;
    const char* lc_measurement;
    const char* lang;
    uint32_t metric;
  };
  const Case cases[] = {
      {"system", nullptr, "en_US.UTF-8", nullptr, 0},
      {"system", nullptr, "de_DE.UTF-8", nullptr, 1},
      {"system", nullptr, "xx_YY.UTF-8", nullptr, 1},  // no such locale
      {"system", nullptr, "C", nullptr, 1},
      {"system", nullptr, nullptr, nullptr, 1},  // nothing set: the C locale
      {"system", nullptr, nullptr, "en_US.UTF-8", 0},
      {"system", "de_DE.UTF-8", "en_US.UTF-8", nullptr, 1},  // LC_ALL first
      {"system", nullptr, "de_DE.UTF-8", "en_US.UTF-8", 1},  // then LC_MEASUREMENT
      {"metric", nullptr, "en_US.UTF-8", nullptr, 1},
      {"imperial", nullptr, "de_DE.UTF-8", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.units << " " << (c.lc_all ? c.lc_all : "-") << " "
                                      << (c.lc_measurement ? c.lc_measurement : "-") << " " << (c.lang ? c.lang : "-"));
    expect_in_child([&] {
      setenv("LOCPATH", locales.path().c_str(), 1);
      for (const auto& [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MEASUREMENT", c.lc_measurement},
                                        {"LANG", c.lang}})
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
      use_bundle_schema({std::string("stablepatch.units=") + c.units});
      const HandlerRun first = run_handler(find_symbol("sp_is_metric"));
      EXPECT_EQ(first.eax(), c.metric);
      EXPECT_TRUE(first.returned_popping(0));
      EXPECT_EQ(first.log, fmt::format("[SP] units: {} (stablepatch.units = {})\n",
                                       c.metric != 0 ? "metric" : "imperial", c.units));
      // Asked again: the same answer, without the line.
      const HandlerRun again = run_handler(find_symbol("sp_is_metric"));
      EXPECT_EQ(again.eax(), c.metric);
      EXPECT_EQ(again.log, "");
    });
  }
}

// The zone grid: half extents 3072, 1/64 of a cell per unit, so 96 x 96 cells.
class ZoneGrid : public StablePatchHud {
 protected:
  static constexpr uint32_t kTable = 0x00900000;
  static constexpr float kHalf = 3072.0f;

  void SetUp() override {
    StablePatchHud::SetUp();
    operand(game::kZoneHalfWidthOperand, kHalf);
    operand(game::kZoneDensityXOperand, 1.0f / 64);
    operand(game::kZoneHalfHeightOperand, kHalf);
    operand(game::kZoneDensityYOperand, 1.0f / 64);
    mem::write_u32(game::kZoneLockTableOperand, kTable);
  }

  static HandlerRun at(float x, float y) {
    return run_handler(find_symbol("sp_zone_locked_or_unlocked"), {.words = {word(x), word(y)}});
  }
};

TEST_F(ZoneGrid, TheGridsLowerEdgeIsInsideAndItsUpperEdgeOutside) {
  expect_in_child([] {
    // Index 0 at the lower edge: its byte decides.
    EXPECT_EQ(at(-kHalf, -kHalf).eax(), 0u);
    mem::write<uint8_t>(kTable, 1);
    EXPECT_EQ(at(-kHalf, -kHalf).eax(), 1u);
    // Cell (2, 3): the table's byte at base + 2 * 96 - 3, as the game indexes it.
    const float x = -kHalf + 2 * 64 + 10, y = -kHalf + 3 * 64 + 10;
    EXPECT_EQ(at(x, y).eax(), 0u);
    mem::write<uint8_t>(kTable + 2 * 96 - 3, 1);
    EXPECT_EQ(at(x, y).eax(), 1u);
    EXPECT_TRUE(at(x, y).returned_popping(0));
    // Outside: unlocked, said once, and no read of the table.
    mem::write<uint8_t>(kTable, 0);
    const HandlerRun outside = at(kHalf, -kHalf);
    EXPECT_EQ(outside.eax(), 1u);
    EXPECT_EQ(outside.log, "[SP] zones: position outside the map counts as unlocked\n");
    // Below the lower edge by less than a cell the cell index truncates to 0: still inside.
    EXPECT_EQ(at(-kHalf - 10, -kHalf).eax(), 0u);
    for (const auto& [ox, oy] : {std::pair{-kHalf - 64, 0.0f}, {0.0f, kHalf}, {0.0f, -kHalf - 100}}) {
      const HandlerRun run = at(ox, oy);
      EXPECT_EQ(run.eax(), 1u) << ox << " " << oy;
      EXPECT_EQ(run.log, "");
    }
  });
}

// The zone-name colour entry (base colour 40, 80, 120) and the zone's gang record.
constexpr uint32_t kColourEntry = 0x00910000, kGangPointer = 0x00910100, kGang = 0x00910200;
constexpr uint32_t kColourOut = 0x00910300;

void zone_colour_memory(uint8_t strength) {
  mem::write_u32(game::kZoneNameColourOperand, kColourEntry);
  mem::write<uint8_t>(kColourEntry + 12, 40);
  mem::write<uint8_t>(kColourEntry + 13, 80);
  mem::write<uint8_t>(kColourEntry + 14, 120);
  mem::write_u32(game::kZoneGangOperand, kGangPointer);
  mem::write_u32(kGangPointer, kGang);
  mem::write<uint8_t>(kGang + 14, strength);
}

std::vector<uint8_t> zone_colour() {
  const HandlerRun run = run_handler(find_symbol("sp_zone_name_colour"),
                                     {.words = {0x1C8, 0, 255, 0xAB}, .registers = {{Reg::ecx, kColourOut}},
                                      .capture_log = false});
  EXPECT_EQ(run.eax(), kColourOut);
  EXPECT_TRUE(run.returned_popping(4));
  return {mem::read<uint8_t>(kColourOut), mem::read<uint8_t>(kColourOut + 1), mem::read<uint8_t>(kColourOut + 2),
          mem::read<uint8_t>(kColourOut + 3)};
}

TEST_F(StablePatchHud, ZoneNamesMixTowardsTheGangsColourWithItsStrength) {
  struct Case {
    uint8_t strength;
    std::vector<uint8_t> colour;
  };
  // Gang colour 200 (low byte of 0x1C8), 0, 255; alpha 0xAB.
  const Case cases[] = {
      {0, {40, 80, 120, 0xAB}},
      {60, {144, 56, 199, 0xAB}},  // sqrt of the halves of the squares
      {120, {200, 0, 255, 0xAB}},
      {250, {200, 0, 255, 0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.strength));
    expect_in_child([&] {
      use_bundle_schema({"stablepatch.coloured_zone_names=true"});
      zone_colour_memory(c.strength);
      EXPECT_EQ(zone_colour(), c.colour);
    });
  }
  // The setting off: the base colour whatever the strength.
  zone_colour_memory(250);
  EXPECT_EQ(zone_colour(), (std::vector<uint8_t>{40, 80, 120, 0xAB}));
}

TEST_F(StablePatchHud, FloatAlphasAreTruncatedToIntegers) {
  constexpr uint32_t kColour = 0x00920000;
  for (const auto& [alpha, stored] : {std::pair{127.9f, 127}, {255.0f, 255}, {0.5f, 0}}) {
    const HandlerRun run = run_handler(find_symbol("sp_hud_rgba_float_alpha"),
                                       {.words = {0x101, 2, 3, word(alpha)}, .registers = {{Reg::ecx, kColour}},
                                        .capture_log = false});
    EXPECT_EQ(mem::read_u32(kColour), uint32_t(stored) << 24 | 0x030201u) << alpha;
    EXPECT_EQ(run.eax(), kColour);
    EXPECT_TRUE(run.returned_popping(4));
  }
  // The radar sprite's eleventh argument, as an integer for the game's routine.
  std::vector<uint32_t> words(11, 7);
  words[10] = word(200.75f);
  const GameFake& original = fake_game_routine(kOriginal, kCdecl, 11);
  run_redirected(find_symbol("sp_xlu_sprite_float_alpha"), kSite, kOriginal, {.words = words, .capture_log = false});
  ASSERT_EQ(original.calls().size(), 1u);
  EXPECT_EQ(original.calls()[0].args[10], 200u);
  EXPECT_EQ(original.calls()[0].args[9], 7u);
}

TEST_F(StablePatchHud, TheSeventhLoadingScreenGoesBackToTheFirst) {
  expect_in_child([] {
    const auto change = [] { return run_hook(find_mid_hook("sp_loading_screen_change"), 0x590AD0); };
    const auto last_splash = [] {
      return run_hook(find_mid_hook("sp_loading_screen_last_splash"), 0x590040).after.gpr.ecx.value;
    };
    EXPECT_EQ(last_splash(), 0u);
    for (uint32_t screen = 1; screen <= 6; ++screen) {
      const HandlerRun run = change();
      EXPECT_EQ(run.resume, game::kResumeLoadingScreenChange);
      EXPECT_EQ(mem::read_u32(game::kLoadingScreenIndex), screen);
      EXPECT_EQ(last_splash(), screen);
      EXPECT_EQ(run.log, "");
    }
    const HandlerRun seventh = change();
    EXPECT_EQ(mem::read_u32(game::kLoadingScreenIndex), 1u);
    EXPECT_EQ(seventh.log, "[SP] loading screens: the splash index loops back to the first screen\n");
    const HandlerRun shown = run_hook(find_mid_hook("sp_loading_screen_last_splash"), 0x590040);
    EXPECT_EQ(shown.resume, game::kResumeLastSplash);
    EXPECT_EQ(shown.after.gpr.ecx.value, 7u);
  });
}

TEST_F(StablePatchHud, AMissingResolutionStringShowsADash) {
  expect_in_child([] {
    std::vector<std::string> converted;
    fake_game_routine(kOriginal, kCdecl, 2).returns(9).does([&](X86State&, const GameCall& call) {
      converted.push_back(mem::read_cstr(call.args[0], 100));
      EXPECT_EQ(call.args[1], 0x00930000u);
    });
    const auto convert = [](uint32_t text) {
      return run_redirected(find_symbol("sp_ascii_to_gxt_null_check"), kSite, kOriginal, {.words = {text, 0x00930000}});
    };
    const HandlerRun missing = convert(0);
    EXPECT_EQ(missing.log,
              "[SP] resolution string: redirect reached at 0x00401100 (\"\")\n"
              "[SP] resolution string: missing, showing \"-\"\n");
    EXPECT_EQ(missing.eax(), 9u);
    EXPECT_TRUE(missing.returned_popping(0));
    mem::write_cstr(0x00930100, "1920 x 1080 x 32");
    EXPECT_EQ(convert(0x00930100).log, "");
    EXPECT_EQ(convert(0).log, "");
    EXPECT_EQ(converted, (std::vector<std::string>{"-", "1920 x 1080 x 32", "-"}));
  });
}

TEST_F(StablePatchHud, AnEmptyGoodCitizenTextGetsTheBonusLine) {
  constexpr uint32_t kTexts = 0x00940000, kObject = 0x00940100;
  mem::write_cstr(kTexts + 0x10, "Good citizen!");
  for (const auto& [result, expected] :
       {std::pair{0u, std::string("$50 Good Citizen Bonus!")}, {kTexts, std::string("$50 Good Citizen Bonus!")},
        {kTexts + 0x10, std::string("Good citizen!")}}) {
    const GameFake& original = fake_game_routine(kOriginal, kStdcall, 1).returns(result);
    const HandlerRun run = run_redirected(find_symbol("sp_good_citizen_text"), kSite, kOriginal,
                                          {.words = {0x00940200}, .registers = {{Reg::ecx, kObject}}});
    EXPECT_EQ(mem::read_cstr(run.eax(), 100), expected);
    EXPECT_EQ(run.log, "");
    EXPECT_TRUE(run.returned_popping(1));
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].ecx(), kObject);
    EXPECT_EQ(original.calls()[0].args, std::vector<uint32_t>{0x00940200});
  }
}

TEST_F(StablePatchHud, ScriptSpritesAreDrawnBilinearAndTheFilterPutBack) {
  constexpr uint32_t kEngine = 0x00950000, kSet = 0x00951000, kGet = 0x00951100;
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write_u32(kEngine + 32, kSet);
  mem::write_u32(kEngine + 36, kGet);
  fake_game_routine(kGet, kCdecl, 2).does([](X86State&, const GameCall& call) { mem::write_u32(call.args[1], 1); });
  fake_game_routine(kSet, kCdecl, 2);
  fake_game_routine(kOriginal, kCdecl, 1);
  const HandlerRun run = run_redirected(find_symbol("sp_script_sprites_linear"), kSite, kOriginal,
                                        {.words = {0x55}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  const std::vector<GameCall> calls = game_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].address, kGet);
  EXPECT_EQ(calls[0].args[0], 9u);
  EXPECT_EQ(calls[1].address, kSet);
  EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{9, 2}));
  EXPECT_EQ(calls[2].address, kOriginal);
  EXPECT_EQ(calls[2].args, std::vector<uint32_t>{0x55});
  EXPECT_EQ(calls[3].address, kSet);
  EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{9, 1}));
}

TEST_F(StablePatchHud, TheMinimalHudIsSwitchedOnAtItsSetUp) {
  const HandlerRun run = run_hook(find_mid_hook("sp_minimal_hud_mode"), 0x588900, {.capture_log = false});
  EXPECT_EQ(run.resume, game::kResumeMinimalHud);
  EXPECT_EQ(run.after.gpr.ecx.value, 0u);
}

}  // namespace
}  // namespace vl::host::native
