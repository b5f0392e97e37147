// StablePatch's scaling of 2D elements: argument rewrites seen by the game's routine
// behind the redirect, the mid hooks' constants, and the slot functions through the
// runtime's own operand slots and their refresh.
#include "vl/host/guest_memory.hpp"
#include "handler_test_support.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <fmt/format.h>

#include <bit>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Where the slot cases keep the floats their instructions load.
constexpr uint32_t kSources = 0x00881000;

// Fixture for cases that put a screen size and scale constants into guest memory, run a handler in
// front of a fake routine, and look at what that routine was given.
class StablePatchScaling : public NativeTest {
 protected:
  // Width and height are written in place as integers, while the two scales go through operand(),
  // because the game reaches them through a pointer held at the operand address. A handler's
  // factor is scale times size: 1/640 on a 1920 wide screen gives 3, 1/448 on 1080 lines gives
  // about 2.411.
  static void screen(int32_t w, int32_t h, float sx, float sy) {
    mem::write<int32_t>(game::kScreenWidth, w);
    mem::write<int32_t>(game::kScreenHeight, h);
    operand(game::kScaleXOperand, sx);
    operand(game::kScaleYOperand, sy);
  }

  // The argument words the game's routine received after the handler.
  static std::vector<float> passed(const char* handler, const std::vector<float>& args) {
    // The floats travel as raw 32-bit words, so the comparison afterwards sees the exact bits the
    // handler pushed, with no integer conversion between.
    std::vector<uint32_t> words;
    for (const float a : args) words.push_back(word(a));
    // The fake is told the argument count so that it records that many words. Being cdecl it
    // leaves them on the stack, which is why the handler must return popping 0 as well.
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, uint32_t(args.size()));
    const HandlerRun run = run_redirected(find_symbol(handler), kSite, kOriginal, {.words = words, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0)) << handler;
    std::vector<float> seen;
    // Without exactly one recorded call there is no argument list to trust, so the failure is
    // reported and an empty vector returned; callers that index the result should check its size
    // first.
    if (original.calls().size() != 1) {
      ADD_FAILURE() << handler << " did not call the game's routine once";
      return seen;
    }
    for (const uint32_t w : original.calls()[0].args) seen.push_back(as_float(w));
    return seen;
  }
};

// Six different values, all exact in binary, so a handler that scales the wrong position or swaps
// two arguments shows up as a mismatch.
const std::vector<float> kArgs = {100.0f, 37.5f, 12.25f, 8.0f, 6.5f, 0.75f};

// First in the file: run as one process, no earlier case has printed these lines yet.
TEST_F(StablePatchScaling, TheFirstCallsSayHowMuchTheyScale) {
  expect_in_child([] {
    screen(1920, 1080, 1.0f / 640, 1.0f / 448);
    fake_game_routine(kOriginal, kCdecl, 6);
    const auto log = [](const char* handler) {
      // All arguments are zero, so the factors in the log lines have to come from the screen and
      // its scales.
      return run_redirected(find_symbol(handler), kSite, kOriginal, {.words = {0, 0, 0, 0, 0, 0}}).log;
    };
    EXPECT_EQ(log("sp_credits_print"), "[SP] credits: text scaled by 3.000 x 2.411\n");
    // The same handler again, now silent: the line is printed on the first call and not repeated.
    EXPECT_EQ(log("sp_credits_print"), "");
    EXPECT_EQ(log("sp_corona_flare_scale"), "[SP] corona flares: sprite size scaled by 3.000 x 2.411\n");
    EXPECT_EQ(log("sp_crosshair_sprite_scale"), "[SP] crosshairs: sprite at 0x00401100 scaled by 3.000 x 2.411\n");
    EXPECT_EQ(log("sp_underwater_ripple_frequency"),
              "[SP] post effects: underwater ripple frequency scaled to 480 lines\n");
  });
}

TEST_F(StablePatchScaling, OnTheDesignScreenEveryScalingMemberKeepsItsArguments) {
  screen(640, 448, 1.0f / 640, 1.0f / 448);
  // The operand is followed twice, first to the address and then to the float. The exact
  // comparisons below depend on 1/640 times 640 rounding back to precisely 1.
  ASSERT_EQ(as_float(mem::read_u32(mem::read_u32(game::kScaleXOperand))) * 640.0f, 1.0f);
  for (const char* handler : {"sp_corona_flare_scale", "sp_credits_set_scale", "sp_credits_print",
                              "sp_credits_print_shadow", "sp_crosshair_sprite_scale"})
    EXPECT_EQ(passed(handler, kArgs), kArgs) << handler;
  EXPECT_EQ(find_slot("sp_crosshair_triangle")(7.5f), 7.5f);
}

// Each row spells out all six arguments, so an untouched position is checked as strictly as a
// scaled one. With x = 100 the left menu wrap becomes 300, the right one (100 - 1920) * 3 + 1920 =
// -3540, and the shadow's x 100 + 1 - 3 = 98.
TEST_F(StablePatchScaling, At1080pTheMembersScaleTheirArgumentsAndOnlyThose) {
  const float sx = 1.0f / 640, sy = 1.0f / 448;
  screen(1920, 1080, sx, sy);
  operand(game::kMapScaleXOperand, 1.0f / 640);
  // 1/320 rather than 1/640 doubles the factor: 1920 / 320 = 6, the multiplier expected from the
  // replay wrap.
  operand(game::kReplayWrapOperand, 1.0f / 320);
  operand(game::kMissionTitleWrapOperand, 0.001f);
  // 320 design units become 960 pixels at a factor of 3, the amount the odd job text is moved
  // left.
  operand(game::kOddJobSlideOperand, 320.0f);
  const float w = 1920, h = 1080, sw = sx * w, sh = sy * h;
  const std::vector<float> a = kArgs;
  struct Case {
    const char* handler;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"sp_corona_flare_scale", {a[0], a[1], a[2] * sw, a[3] * sh, a[4], a[5]}},
      {"sp_credits_set_scale", {a[0] * sw, a[1] * sh, a[2], a[3], a[4], a[5]}},
      {"sp_credits_print_shadow", {(a[0] + 1) - sw, a[1] * sh, a[2], a[3], a[4], a[5]}},
      {"sp_crosshair_sprite_scale", {a[0], a[1], a[2], a[3] * sw, a[4] * sh, a[5]}},
      {"sp_underwater_ripple_frequency", {a[0], a[1], a[2], a[3], a[4], a[5] * (480 / h)}},
      {"sp_wrap_full_width", {w, a[1], a[2], a[3], a[4], a[5]}},
      {"sp_wrap_menu_left", {a[0] * 3.0f, a[1], a[2], a[3], a[4], a[5]}},
      {"sp_wrap_menu_right", {(a[0] - w) * 3.0f + w, a[1], a[2], a[3], a[4], a[5]}},
      {"sp_wrap_replay_right", {(a[0] - w) * 6.0f + w, a[1], a[2], a[3], a[4], a[5]}},
      {"sp_sliding_mission_title_wrap", {w * -500 * 0.001f, a[1], a[2], a[3], a[4], a[5]}},
      {"sp_sliding_odd_job_text", {a[0] - 960.0f, a[1], a[2], a[3], a[4], a[5]}},
  };
  for (const Case& c : cases) {
    const std::vector<float> seen = passed(c.handler, a);
    // Stops before the loop indexes the expected values with a list of another length, such as the
    // empty one from a failed run.
    ASSERT_EQ(seen.size(), c.expected.size()) << c.handler;
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_FLOAT_EQ(seen[i], c.expected[i]) << c.handler << " P" << i + 1;
  }
  // The line height by exactly the screen's height over 448.
  EXPECT_FLOAT_EQ(passed("sp_credits_print", a)[1], a[1] * 1080.0f / 448.0f);
}

// The handler receives pointers, not values: it scales the floats in place, lets the routine clamp
// them, and scales them back. An x of 250 goes in as 750, is clamped to 600 and returns as 200;
// 100 goes in as 300 and returns unchanged.
TEST_F(StablePatchScaling, TheMapLimitClampsInScreenUnitsAndGivesMapUnitsBack) {
  mem::write<int32_t>(game::kScreenWidth, 1920);
  mem::write<int32_t>(game::kScreenHeight, 1080);
  operand(game::kMapScaleXOperand, 1.0f / 640);  // 3 pixels a unit
  operand(game::kMapScaleYOperand, 1.0f / 448);
  constexpr uint32_t kX = 0x00890000, kY = 0x00890004;
  std::vector<std::pair<float, float>> seen;
  // The game's clamp: x to at most 600 pixels.
  fake_game_routine(kOriginal, kCdecl, 2).returns(0x77).does([&](X86State&, const GameCall& call) {
    // Recorded before the clamp writes, so the list holds what the handler passed and not what the
    // routine left behind.
    seen.emplace_back(mem::read<float>(call.args[0]), mem::read<float>(call.args[1]));
    if (mem::read<float>(call.args[0]) > 600.0f) mem::write<float>(call.args[0], 600.0f);
  });
  struct Case {
    float x, y, x_after;
  };
  for (const Case& c : {Case{100.0f, 224.0f, 100.0f}, Case{250.0f, 448.0f, 200.0f}}) {
    mem::write<float>(kX, c.x);
    mem::write<float>(kY, c.y);
    const HandlerRun run = run_redirected(find_symbol("sp_map_limit_scaled"), kSite, kOriginal, {.words = {kX, kY}});
    // The routine's return value has to survive the conversion back to map units.
    EXPECT_EQ(run.eax(), 0x77u);
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_FLOAT_EQ(seen.back().first, c.x * 3.0f);
    EXPECT_FLOAT_EQ(seen.back().second, c.y * (1080.0f / 448.0f));
    EXPECT_FLOAT_EQ(mem::read<float>(kX), c.x_after);
    EXPECT_FLOAT_EQ(mem::read<float>(kY), c.y);
  }
}

TEST_F(StablePatchScaling, TheSlidingTitleAndTheRadioNameFollowTheScreenWidth) {
  mem::write<int32_t>(game::kScreenWidth, 1280);
  constexpr uint32_t kRecord = 0x00890100;
  // Written directly instead of through operand(), since the handler needs a record whose float
  // lies at offset 4. The 5.0 passed in is replaced: 320 * 1280 / 640 = 640.
  mem::write_u32(game::kMissionTitleSlideOperand, kRecord);
  mem::write<float>(kRecord + 4, 320.0f);
  EXPECT_EQ(passed("sp_sliding_mission_title", {5.0f})[0], 640.0f);

  fake_game_routine(kOriginal, kCdecl, 1).returns(3);
  const GameFake& centre = fake_game_routine(game::kFontSetCentreSize, kCdecl, 1);
  const HandlerRun run = run_redirected(find_symbol("sp_radio_name_centre_size"), kSite, kOriginal,
                                        {.words = {word(42.0f)}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  const std::vector<GameCall> calls = game_calls();
  // The list spans both fakes and still holds the sliding title's call at index 0, so the radio
  // name's two calls are at 1 and 2. Their order matters: the original routine runs first, then
  // the centre size is set to the full width.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].address, kOriginal);
  EXPECT_EQ(calls[1].args, std::vector<uint32_t>{word(42.0f)});
  EXPECT_EQ(calls[2].address, game::kFontSetCentreSize);
  EXPECT_EQ(centre.calls().at(0).args, std::vector<uint32_t>{word(1280.0f)});
}

TEST_F(StablePatchScaling, TheHooksPlaceTheCreditsAndTheBigMessageOnTheDesignScreen) {
  const HandlerRun credits = run_hook(find_mid_hook("sp_credits_fixed_height"), 0x5A8660, {.capture_log = false});
  EXPECT_EQ(credits.resume, game::kResumeCreditsHeight);
  EXPECT_EQ(credits.st(0), 448.0);
  EXPECT_EQ(credits.st(1), credits.st_before(0));
  // A push lowers the x87 top by one modulo 8, written as adding 7 to stay non-negative; the old
  // st(0) must then be found in st(1).
  EXPECT_EQ(credits.top(), (credits.top_before() + 7) % 8);
  const HandlerRun message = run_hook(find_mid_hook("sp_big_message_fixed_width"), 0x58C910, {.capture_log = false});
  EXPECT_EQ(message.resume, game::kResumeBigMessageWidth);
  EXPECT_EQ(message.st(0), 620.0);
  const HandlerRun end = run_hook(find_mid_hook("sp_credits_end_fixed_height"), 0x5AF8C0);
  EXPECT_EQ(end.resume, game::kResumeCreditsEndHeight);
  // Here the height is an integer in ecx instead of a value on the x87 stack, and the other
  // general registers must come through untouched.
  EXPECT_EQ(end.after.gpr.ecx.value, 448u);
  EXPECT_TRUE(end.kept({Reg::eax, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
}

// The slots as the runtime serves them: an "fld dword [source]" at the site, its operand
// moved to the site's slot, rewritten from the start-up value at every refresh.
TEST_F(StablePatchScaling, SlotsWorkFromTheStartUpValueAtEveryRefresh) {
  expect_in_child([] {
    screen(1920, 1080, 1.0f / 640, 1.0f / 448);
    operand(game::kMapScaleXOperand, 1.0f / 640);
    operand(game::kTextPaddingYOperand, 1.0f / 448);
    operand(game::kMapScaleYOperand, 1.0f / 448);
    operand(game::kTextPaddingXOperand, 1.0f / 640);
    struct Case {
      const char* slot;
      float start_up;
      float value;
    };
    const Case cases[] = {
        {"sp_credits_bottom_margin", 20.0f, -20.0f},
        {"sp_credits_top_margin", 5.0f, 1.0f},
        {"sp_map_cursor_x", 2.0f, 6.0f},
        {"sp_text_padding_y", 4.48f, 10.8f},
        {"sp_crosshair_triangle", 4.48f, 10.8f},
        {"sp_meters_to_feet", 3.0f, std::bit_cast<float>(0x4051F948u)},
        {"sp_map_cursor_y", 2.0f, 2.0f * 1080 / 448},
        {"sp_text_padding_x", 3.0f, 9.0f},
    };
    std::string yaml;
    uint32_t site = 0x00405000;
    for (const Case& c : cases) {
      // The low twelve bits of the site give each instruction its own float: site 0x00405010 loads
      // from 0x00881010.
      const uint32_t source = kSources + (site & 0xFFF);
      // D9 05 followed by a 32-bit address is six bytes, so the operand starts at site + 2 and the
      // instructions fit their 0x10 spacing. Code and start-up value must both be in place before
      // the manifest is applied.
      mem::write<uint8_t>(site, 0xD9);
      mem::write<uint8_t>(site + 1, 0x05);
      mem::write_u32(site + 2, source);
      mem::write<float>(source, c.start_up);
      yaml += fmt::format("- addr: 0x{:08x}\n  kind: operand_slot\n  source: native\n  group: g\n  target: {}\n", site,
                          c.slot);
      site += 0x10;
    }
    const ManifestRun run = apply_manifest(yaml);
    ASSERT_TRUE(run.applied) << run.applied.error();
    // The first pass checks the slots as applied, the later ones after one and two refreshes. A
    // slot computed from its own last result would drift, the map cursor's x going 2, 6, 18
    // instead of staying at 6.
    for (int refresh = 0; refresh < 3; ++refresh) {
      site = 0x00405000;
      for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(mem::read<float>(operand_slot_of(site)), c.value) << c.slot << " refresh " << refresh;
        site += 0x10;
      }
      refresh_operand_slots();
    }
    // A new screen height reaches the slots at the next refresh.
    mem::write<int32_t>(game::kScreenHeight, 448);
    // Site 0x00405040 is the fifth row, the crosshair triangle, so reordering the table moves this
    // check to another slot. At 448 lines the factor is 1 and the start-up 4.48 comes back, not
    // the earlier 10.8.
    refresh_operand_slots();
    EXPECT_FLOAT_EQ(mem::read<float>(operand_slot_of(0x00405040)), 4.48f);
  });
}

}  // namespace
}  // namespace vl::host::native
