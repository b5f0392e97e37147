// The widescreen aspect ratio, field of view and HUD scale, entered as the game reaches
// them. Whatever reads a setting (read once per process) runs in a child.
#include "vl/host/native/widescreen.hpp"

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "widescreen_test_support.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

class Widescreen : public NativeTest {};

// Handlers take their arguments as 32-bit words, so a float goes in as its bit pattern, not
// converted to an integer.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// A name that is not found fails the test and gives NaN, which equals no number, so the caller's
// comparison fails too instead of calling through a null pointer.
float slot(const char* name, float x = 0.0f) {
  const SlotFn fn = find_slot(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn ? fn(x) : NAN;
}

TEST_F(Widescreen, AspectBasedValuesOverScreenSizes) {
  struct Case {
    int32_t w, h;
    float aspect, scale, hud_scale_half, menu_scaled_width, from_right_600;
  };
  // At 1920x1080, 16:9 over 4:3 is 1.3333: the HUD's 0.5 becomes 0.5 / 1.3333 = 0.375 and the
  // 640-unit menu 640 * 1.3333 = 853.33. The last column is w - 40 * (w / 640) / scale: 1920 - 40
  // * 3 / 1.3333 = 1830. A size that is not positive takes scale 1, but w itself still counts: -5
  // + 0.3125 = -4.6875.
  const Case cases[] = {
      {1920, 1080, 1.7777778f, 1.3333334f, 0.375f, 853.3333f, 1830.0f},
      {640, 480, 1.3333334f, 1.0f, 0.5f, 640.0f, 600.0f},
      {0, 1080, 1.3333334f, 1.0f, 0.5f, 640.0f, 0.0f},  // no width yet: the 4:3 values
      {1920, 0, 1.3333334f, 1.0f, 0.5f, 640.0f, 1800.0f},
      {-5, 480, 1.3333334f, 1.0f, 0.5f, 640.0f, -4.6875f},
  };
  // In a child: the first aspect computation of the process prints its line.
  expect_in_child([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      set_screen(c.w, c.h);
      EXPECT_FLOAT_EQ(aspect(), c.aspect);
      EXPECT_FLOAT_EQ(aspect_scale(), c.scale);
      EXPECT_FLOAT_EQ(slot("ws_hud_scale", 0.5f), c.hud_scale_half);
      EXPECT_FLOAT_EQ(slot("ws_menu_width"), 0.0015625f / c.scale);
      EXPECT_NEAR(slot("ws_menu_scaled_width"), c.menu_scaled_width, 1e-3);

      const HandlerRun computed = run_handler(find_symbol("ws_calculate_aspect_ratio"));
      EXPECT_EQ(computed.st(0), double(c.aspect));
      EXPECT_EQ(mem::read<float>(game::kAspectRatio), c.aspect);
      // The result stays on the x87 stack: one push moves the top down by one, modulo 8, so 0
      // becomes 7.
      EXPECT_EQ(computed.top(), (computed.top_before() + 7) % 8);
      EXPECT_TRUE(computed.returned_popping(0));

      // 40 units from the right edge of the 640-unit menu.
      const HandlerRun right = run_handler(find_symbol("ws_menu_from_right"), {.words = {bits(600.0f)}});
      EXPECT_NEAR(right.st(0), c.from_right_600, 1e-3);
      EXPECT_TRUE(right.returned_popping(1));
    }
  });
}

// The second run must leave the log empty even though it computes the same ratio again. The child
// keeps the one line of the process from being used up by another test.
TEST_F(Widescreen, TheAspectIsLoggedOnce) {
  expect_in_child([] {
    set_screen(1920, 1080);
    EXPECT_EQ(run_handler(find_symbol("ws_calculate_aspect_ratio")).log, "[WS] aspect ratio 1.7778 (1920x1080)\n");
    EXPECT_EQ(run_handler(find_symbol("ws_calculate_aspect_ratio")).log, "");
  });
}

TEST_F(Widescreen, ConstantAndScreenSlots) {
  set_screen(2560, 1080);
  struct Case {
    const char* name;
    float x, value;
  };
  // The menu and crosshair sizes are plain reciprocals: 1/448, 1/640 and 1/480. ws_zero and ws_one
  // get 5 to check that they ignore their input, while ws_sprite_fov_scale multiplies it, 3 * 1.
  const Case cases[] = {
      {"ws_menu_height", 0, 0.002232143f},
      {"ws_unscaled_width", 0, 0.0015625f},
      {"ws_crosshair_height", 0, 0.0020833334f},
      {"ws_lock_on_width", 0, 20},
      {"ws_weapon_icon_left", 0, 47},
      {"ws_player_info_bars_x", 0, 94},
      {"ws_subtitles_shift", 0, 20},
      {"ws_zero", 5, 0},
      {"ws_one", 5, 1},
      {"ws_sprite_fov_scale", 3, 3},     // g_sprite_scale starts at 1
      {"ws_print_char_min_x", 0, -560},  // (1080 * 4/3 - 2560) / 2
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(slot(c.name, c.x), c.value) << c.name;
}

// One child per case, since a setting once read keeps its value for the process; the settings
// therefore go in before the slot is called.
TEST_F(Widescreen, SettingSlotsWithTheirClamps) {
  struct Case {
    std::vector<std::string> sets;
    const char* name;
    float value;
  };
  // The HUD height and subtitle scale settings are held within limits before use: 0.1 and 0 are
  // raised to 0.25, and 10 is lowered to 4. The HUD width is also divided by the 1.3333 aspect
  // scale of the 1920x1080 screen, so a setting of 2 gives twice 0.1734 / 1.3333.
  const Case cases[] = {
      {{}, "ws_hud_width", 0.0015625f / 1.3333334f},
      {{"widescreen.hud_width=2"}, "ws_weapon_icon_width", 0.17343046f / 1.3333334f * 2},
      {{"widescreen.hud_height=0.1"}, "ws_hud_height", 0.25f * 0.002232143f},
      {{"widescreen.subtitles_scale=10"}, "ws_subtitles_width", 4 * 1.2f},
      {{"widescreen.subtitles_scale=10"}, "ws_subtitles_height", 4 * 0.58f},
      {{"widescreen.subtitles_scale=0"}, "ws_subtitles_width", 0.25f * 1.2f},
      {{"widescreen.radar_width=-1000"}, "ws_radar_width", -1000},  // not clamped
      {{"widescreen.radar_height=3"}, "ws_radar_height", 3},
      {{"widescreen.radar_width=94"}, "ws_subtitles_wrap_reserve", 260},  // (94 + 46) * 2 - 20
      {{"widescreen.radar_width=0"}, "ws_subtitles_wrap_reserve", 260},   // at least 140 * 2 - 20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.sets.empty() ? std::string() : " " + c.sets[0]));
    expect_in_child([&] {
      use_unbounded_schema(c.sets);
      set_screen(1920, 1080);
      EXPECT_FLOAT_EQ(slot(c.name), c.value);
    });
  }
}

TEST_F(Widescreen, SetFovWidensTheHorizontalView) {
  struct Case {
    int32_t w, h;
    const char* factor;
    uint8_t cutscene_a, cutscene_b;
    float zoom, fov, scaled, sprite_scale;
  };
  // The tangent of half the angle is scaled, not the angle: tan 35 * 1.3333 = 0.9336, whose
  // arctangent doubled is 86.07 degrees, and factor 2 doubles the tangent again to give 123.66.
  // For 130 degrees that would be about 153.7, so the stop at 150 applies. In cutscene framing the
  // sprite scale is the aspect scale over the zoom: 1.3333 / 2 = 0.6667.
  const Case cases[] = {
      {640, 480, "1", 0, 0, 1, 70, 70, 1},
      {1920, 1080, "1", 0, 0, 1, 70, 86.07f, 1},
      {1920, 1080, "2", 0, 0, 1, 70, 123.66f, 1},
      {640, 480, "2", 0, 0, 1, 130, 150, 1},                // the factor stops at 150 degrees
      {640, 480, "2", 0, 0, 1, 160, 160, 1},                // and never narrows a wider view
      {640, 480, "0.1", 0, 0, 1, 70, 38.59f, 1},            // clamped to 0.5: 2 atan(tan 35 / 2)
      {1920, 1080, "1", 1, 0, 1, 55, 55, 1.3333334f},       // cutscene framing at zoom 1: as asked
      {1920, 1080, "1", 0, 7, 2, 90, 126.87f, 0.6666667f},  // 2 atan(2 tan 45)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " factor " + c.factor + " fov " +
                 std::to_string(c.fov));
    expect_in_child([&] {
      use_unbounded_schema({std::string("widescreen.fov_factor=") + c.factor});
      set_screen(c.w, c.h);
      // This stores the ratio for the new screen size, so it has to run after set_screen and
      // before ws_set_fov.
      run_handler(find_symbol("ws_calculate_aspect_ratio"));
      mem::write<uint8_t>(game::kCutsceneFramingA, c.cutscene_a);
      mem::write<uint8_t>(game::kCutsceneFramingB, c.cutscene_b);
      g_cutscene_zoom = c.zoom;
      // No case expects 5, so a handler that left the sprite scale alone would fail.
      g_sprite_scale = 5;
      const HandlerRun run = run_handler(find_symbol("ws_set_fov"), {.words = {bits(c.fov)}});
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(run.top(), run.top_before());
      EXPECT_NEAR(g_scaled_fov, c.scaled, 0.01);
      if (c.cutscene_a && c.zoom == 1) {
        EXPECT_EQ(g_scaled_fov, c.fov);
      }
      EXPECT_FLOAT_EQ(g_sprite_scale, c.sprite_scale);
      EXPECT_EQ(g_cutscene_zoom, c.cutscene_a || c.cutscene_b ? c.zoom : 1.0f);
      // The game's own field keeps the angle as asked; the widened one goes to g_scaled_fov.
      EXPECT_EQ(mem::read<float>(game::kCameraFov), c.fov);
    });
  }
}

TEST_F(Widescreen, PrintSubtitlesKeepsTheLastLineOnScreen) {
  constexpr uint32_t kSite = 0x00405000, kPrint = 0x00406000, kText = 0x00C00000;
  struct Case {
    uint32_t text;
    float y, printed_y;
  };
  // Three lines of 18 pixels (font scale 1) on a 1080-pixel screen: the limit is 1066.5.
  const Case cases[] = {
      {kText, 1040, 1012.5f},     // ends at 1094: up by the 27.5 overhang
      {kText, 1012.5f, 1012.5f},  // ends exactly at the limit
      {kText, 100, 100},
      {0, 1040, 1040},  // no text: passed through, its lines never counted
  };
  set_screen(1920, 1080);
  mem::write<float>(game::kFontScaleY, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    GameFake& lines = fake_game_routine(game::kTextLineCount, kCdecl, 3).returns(0xABCD0003);  // 3 in the low half
    GameFake& print = fake_game_routine(kPrint, kCdecl, 3).returns(0x1234);
    const HandlerRun run =
        run_redirected(find_symbol("ws_print_subtitles"), kSite, kPrint, {.words = {0x77, bits(c.y), c.text}});
    EXPECT_EQ(lines.calls().size(), c.text != 0 ? 1u : 0u);
    if (!lines.calls().empty()) {
      EXPECT_EQ(lines.calls()[0].args, (std::vector<uint32_t>{0x77, bits(c.y), c.text}));
    }
    ASSERT_EQ(print.calls().size(), 1u);
    EXPECT_EQ(print.calls()[0].args, (std::vector<uint32_t>{0x77, bits(c.printed_y), c.text}));
    // The handler stands in for the print routine, so its caller must get the print's own eax and
    // find its saved registers intact and its argument words still on the stack.
    EXPECT_EQ(run.eax(), 0x1234u);
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_TRUE(run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    // The next pass fakes the same two addresses again and counts their calls from zero.
    clear_game_fakes();
  }
}

TEST_F(Widescreen, MidHooksScaleTheX87ValueAndResume) {
  constexpr uint32_t kHook = 0x00402000;
  mem::write<float>(game::kAspectRatio, 1.7777778f);
  struct Case {
    const char* name;
    uint32_t resume;  // 0: continues with the hooked instruction
    double factor;
  };
  const double aim = double(std::bit_cast<float>(0x3C65EA55u));
  // Multiplied as floats and widened afterwards, about 1.8667, because the comparison below is
  // exact and a double product could differ in its last bits.
  const double sky = double(1.7777778f / 1.3333334f * 1.4f);
  const Case cases[] = {
      {"ws_target_vector_aspect", 0, double(1.7777778f)},
      {"ws_aim_width_a", 0x50AD5F, aim},
      {"ws_aim_width_b", 0x514993, aim},
      {"ws_sky_spread_a", 0x714847, sky},
      {"ws_sky_spread_b", 0x714864, sky},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandlerRun run = run_hook(find_mid_hook(c.name), kHook, {.x87 = {3.0}});
    EXPECT_EQ(run.resume, c.resume ? c.resume : kHook);
    EXPECT_EQ(run.st(0), 3.0 * c.factor);
    // The value is scaled in place: the one below it and the stack top stay as they were.
    EXPECT_EQ(run.st(1), run.st_before(1));
    EXPECT_EQ(run.top(), run.top_before());
  }
  EXPECT_EQ(run_hook(find_mid_hook("ws_aim_skip_aspect_divide"), kHook).resume, 0x50AD7Fu);
}

TEST_F(Widescreen, MidHooksThatPushOrWriteTheView) {
  constexpr uint32_t kHook = 0x00402000, kCam = 0x00C00000;
  set_screen(1920, 1080);
  mem::write<float>(game::kAspectRatio, 1.3333334f);
  // Both expected values below come from half of 90 degrees: pi / 4 for the frustum, and its
  // tangent, 1, for the camera size.
  g_scaled_fov = 90;

  for (const auto& [name, resume] : {std::pair{"ws_sprite_width_a", 0x70CEDEu}, {"ws_sprite_width_b", 0x71DA73u}}) {
    const HandlerRun run = run_hook(find_mid_hook(name), kHook);
    EXPECT_EQ(run.resume, resume) << name;
    EXPECT_EQ(run.st(0), 1080.0) << name;
    EXPECT_EQ(run.top(), (run.top_before() + 7) % 8) << name;
  }

  const HandlerRun frustum = run_hook(find_mid_hook("ws_frustum_fov"), kHook, {.registers = {{Reg::esi, 0x5E5E}}});
  EXPECT_EQ(frustum.resume, 0x514D70u);
  EXPECT_DOUBLE_EQ(frustum.st(0), 3.141592653589793 / 4);
  // Besides leaving the half angle on the x87 stack, the hook pushes esi on the guest stack, four
  // bytes lower.
  EXPECT_EQ(frustum.after.gpr.esp.value, frustum.before.gpr.esp.value - 4);
  EXPECT_EQ(mem::read_u32(frustum.after.gpr.esp.value), 0x5E5Eu);

  // The five zero words are room on the stack for the hook to write into, at offsets 12 and 16.
  const HandlerRun size = run_hook(find_mid_hook("ws_camera_size"), kHook, {.words = {0, 0, 0, 0, 0}});
  EXPECT_EQ(size.resume, kHook);
  EXPECT_FLOAT_EQ(mem::read<float>(size.entry_esp + 12), 1.0f);  // tan 45
  EXPECT_EQ(mem::read<float>(size.entry_esp + 16), 1.3333334f);

  // The wheel camera's 70-degree view at 4:3, widened at 16:9.
  for (const float a : {1.3333334f, 1.7777778f}) {
    mem::write<float>(game::kAspectRatio, a);
    const HandlerRun wheel = run_hook(find_mid_hook("ws_wheel_cam_fov"), kHook, {.registers = {{Reg::esi, kCam}}});
    EXPECT_EQ(wheel.resume, 0x51212Cu);
    // At 4:3 the ratios cancel and 70 degrees remain; at 16:9 tan 35 is multiplied by 0.75, which
    // gives about 55.4 degrees.
    EXPECT_NEAR(mem::read<float>(kCam + 0xB4), 2 * std::atan(std::tan(35 * M_PI / 180) * 1.3333334 / a) * 180 / M_PI,
                1e-4);
  }
}

}  // namespace
}  // namespace vl::host::native
