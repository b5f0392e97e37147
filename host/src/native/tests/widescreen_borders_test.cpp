// The cutscene bars through the game's filled-rectangle routine, the help-text hook, and
// the water-block scan with its fall-back to the game's own routine. The bars' settings
// are read once per process, so each case runs in a child.
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "widescreen_test_support.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_water.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

// Runs the bar, help-text and water handlers against fakes of the game's routines and checks what
// they draw, return and leave in guest memory. For the bars, use_borders() loads the settings,
// set_screen() gives the size, and draw_frame() runs one frame and returns the rectangles that
// reached the fake. The handler also keeps state in g_borders and g_cutscene_zoom, which later
// frames in the same child build on, so the order of frames within a case matters. The water cases
// check the hull on its own, then the scan through a callback fake that logs the blocks.
class WidescreenBorders : public NativeTest {};

constexpr uint32_t kCamera = 0x00C00000;
constexpr float kPictureAspect = 1.8604653f;

struct Rect {
  float x0, y0, x1, y1;
  uint32_t colour;
};

// Call this before the first frame: once the settings have been read, a second call in the same
// process has no effect on the bars.
void use_borders(const char* mode, bool animated) {
  use_bundle_schema({std::string("widescreen.cutscene_borders=") + mode,
                     std::string("widescreen.cutscene_border_animation=") + (animated ? "true" : "false")});
}

// One frame of the bars with the camera wanting them; the rectangles drawn.
std::vector<Rect> draw_frame(bool wanted = true) {
  mem::write<uint8_t>(kCamera + 0x3D, wanted);
  std::vector<Rect> drawn;
  // Both arguments are guest addresses, so the four floats and the colour are copied out while the
  // call is running. The fake fills this call's own vector and is therefore set up again for each
  // frame.
  fake_game_routine(game::kDrawFilledRect, kCdecl, 2).does([&](X86State&, const GameCall& call) {
    const uint32_t r = call.args[0];
    drawn.push_back({mem::read<float>(r), mem::read<float>(r + 4), mem::read<float>(r + 8), mem::read<float>(r + 12),
                     mem::read_u32(call.args[1])});
  });
  // The camera comes in ecx and nothing is passed on the stack, so the handler must pop nothing
  // and hand back the registers its caller relies on.
  const HandlerRun run = run_handler(find_symbol("ws_draw_borders"), {.registers = {{Reg::ecx, kCamera}}});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_TRUE(run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
  return drawn;
}

TEST_F(WidescreenBorders, LetterboxAtSixteenByNine) {
  expect_in_child([] {
    use_borders("letterbox", false);
    set_screen(1920, 1080);
    const std::vector<Rect> drawn = draw_frame();
    ASSERT_EQ(drawn.size(), 2u);
    // The top bar from y 0 down, the bottom one from the bottom edge up.
    EXPECT_EQ(drawn[0].x0, 0);
    EXPECT_EQ(drawn[0].x1, 1920);
    // y1 is the upper edge and y0 the lower one. On 1080 lines the top bar is about 24 pixels high
    // and the bottom bar about 122, so the picture does not sit in the middle.
    EXPECT_EQ(drawn[0].y1, 0);
    EXPECT_NEAR(drawn[0].y0 / 1080, 0.0226, 1e-4);
    EXPECT_EQ(drawn[1].y0, 1080);
    EXPECT_NEAR((1080 - drawn[1].y1) / 1080, 0.1131, 1e-4);
    for (const Rect& r : drawn) EXPECT_EQ(r.colour, 0xFF000000u);
    EXPECT_NEAR(g_cutscene_zoom, 1.1056, 1e-4);
    EXPECT_EQ(mem::read_u32(kCamera + 0xA4), 80u);  // the camera's mode at +0x90 is 0
  });
}

TEST_F(WidescreenBorders, ModesOverScreens) {
  struct Case {
    const char* mode;
    int32_t w, h;
    size_t bars;  // side bars when the screen is wider than the picture
  };
  const Case cases[] = {
      {"letterbox", 2560, 1080, 0}, {"pillarbox", 2560, 1080, 2}, {"auto", 2560, 1080, 2}, {"off", 2560, 1080, 0},
      {"pillarbox", 1920, 1080, 0}, {"off", 1920, 1080, 0},       {"auto", 1920, 1080, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.w));
    expect_in_child([&] {
      use_borders(c.mode, false);
      set_screen(c.w, c.h);
      const std::vector<Rect> drawn = draw_frame();
      // 1920 x 1080 is 1.778, narrower than the picture's 1.860, so pillarbox has nothing to draw
      // and auto gives the two letterbox bars. 2560 x 1080 is 2.370, where letterbox draws nothing
      // and auto gives side bars.
      ASSERT_EQ(drawn.size(), c.bars);
      const float a = float(c.w) / float(c.h);
      if (a > kPictureAspect) {
        // The two constants make 0.5375, which is 1 / kPictureAspect, so the zoom is the screen's
        // aspect over the picture's: 2.370 / 1.860 = 1.274 for 2560 x 1080.
        EXPECT_NEAR(g_cutscene_zoom, a * 0.71666664f / 1.3333334f, 1e-6);  // followed even when nothing is drawn
        if (c.bars) {
          // The picture is 1.8604653 * 1080 = 2009.3 pixels wide, which leaves 275.35 on each side
          // of 2560.
          const float side = (c.w - kPictureAspect * c.h) / 2;
          EXPECT_NEAR(drawn[0].x1, side, 1e-3);
          EXPECT_EQ(drawn[0].y1, c.h);
          EXPECT_NEAR(drawn[1].x0, c.w - side, 1e-3);
          EXPECT_EQ(drawn[1].x1, c.w);
        }
      } else {
        EXPECT_NEAR(g_cutscene_zoom, 1.1056, 1e-4);
      }
    });
  }
}

TEST_F(WidescreenBorders, AnimationStepsWithTheGameClock) {
  expect_in_child([] {
    use_borders("letterbox", true);
    set_screen(1920, 1080);
    mem::write_u32(game::kGameClockMs, 5000);
    EXPECT_TRUE(draw_frame().empty());  // the first frame only records the clock
    EXPECT_EQ(g_borders.amount, 0);
    EXPECT_EQ(g_borders.last_ms, 5000u);
    mem::write_u32(game::kGameClockMs, 5300);  // a 300 ms gap counts as 100 ms
    const std::vector<Rect> drawn = draw_frame();
    // A full fade takes 350 ms, so the capped 100 ms step brings the amount to 0.286.
    EXPECT_FLOAT_EQ(g_borders.amount, 0.1f / 0.35f);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_FLOAT_EQ(drawn[0].y0, g_borders.amount * g_borders.top);
    // Not wanted: the bars fade out with their last size.
    const float top = g_borders.top;
    mem::write_u32(game::kGameClockMs, 5335);
    // 35 ms take off a tenth, 0.286 to 0.186. The amount is still above zero, so both bars are
    // drawn although the camera no longer wants them.
    EXPECT_EQ(draw_frame(false).size(), 2u);
    EXPECT_FLOAT_EQ(g_borders.amount, 0.1f / 0.35f - 0.035f / 0.35f);
    EXPECT_EQ(g_borders.top, top);
  });
}

TEST_F(WidescreenBorders, NoHeightKeepsTheLastGeometry) {
  expect_in_child([] {
    use_borders("letterbox", false);
    set_screen(1920, 1080);
    draw_frame();
    const float top = g_borders.top, zoom = g_borders.zoom;
    set_screen(1920, 0);
    // A zero height gives no aspect to work from, so the frame must run through and leave the size
    // and zoom of the frame before.
    draw_frame();
    EXPECT_EQ(g_borders.top, top);
    EXPECT_EQ(g_cutscene_zoom, zoom);
  });
}

TEST_F(WidescreenBorders, HelpTextKeepsClearOfTheTopBar) {
  struct Case {
    const char* mode;
    float top, amount;
    uint32_t al;
  };
  const Case cases[] = {
      {"letterbox", 400, 0.5f, 127}, {"auto", 20, 1, 20},     {"auto", 20.6f, 1, 21},
      {"letterbox", 400, 0.01f, 0},  {"pillarbox", 20, 1, 0}, {"off", 20, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.top * c.amount));
    expect_in_child([&] {
      use_borders(c.mode, false);
      // The state is set by hand with no frame drawn. The letterbox flag is on in every case, so
      // the 0 for pillarbox and off has to come from the mode.
      g_borders.letterbox = 1;
      g_borders.top = c.top;
      g_borders.amount = c.amount;
      const HandlerRun run =
          run_hook(find_mid_hook("ws_help_text_border"), 0x00402000, {.registers = {{Reg::eax, 0x12345699}}});
      // Only al is replaced; the upper 24 bits of eax stay. al is top * amount, rounded (20.6 to
      // 21) and held to 127, the largest signed byte, when 400 * 0.5 gives 200. With the amount at
      // 0.01 it is 0, not 4.
      EXPECT_EQ(run.eax(), 0x12345600u | c.al);
      EXPECT_EQ(run.resume, 0x58BB94u);
    });
  }
  // Both hooks leave for a fixed address whatever the mode, so they need no settings and no child.
  EXPECT_EQ(run_hook(find_mid_hook("ws_skip_border_condition_a"), 0x00402000).resume, 0x53E2AFu);
  EXPECT_EQ(run_hook(find_mid_hook("ws_skip_border_condition_b"), 0x00402000).resume, 0x5AF8BBu);
}

TEST_F(WidescreenBorders, HullIsCounterClockwiseWithoutCollinearPoints) {
  using Points = std::array<WaterPoint, 5>;
  struct Case {
    Points points;
    std::vector<std::pair<double, double>> hull;
  };
  const Case cases[] = {
      {{{{2, 2}, {0, 0}, {2, 0}, {1, 1}, {0, 2}}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {{{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},  // (1, 0) lies on an edge
      {{{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}}, {}},                                // all on one line
      {{{{1, 1}, {1, 1}, {1, 1}, {1, 1}, {5, 0}}}, {}},                                // two distinct points
      {{{{0, 0}, {0, 0}, {3, 0}, {0, 3}, {0, 3}}}, {{0, 0}, {3, 0}, {0, 3}}},
  };
  for (const Case& c : cases) {
    WaterPoint hull[10];
    // The hull starts at the point with the lowest x, then the lowest y. Fewer than three real
    // corners give a count of 0, which is how a line or repeated points are reported.
    const size_t n = water_hull(c.points, hull);
    std::vector<std::pair<double, double>> got;
    for (size_t i = 0; i < n; ++i) got.emplace_back(hull[i].x, hull[i].y);
    EXPECT_EQ(got, c.hull);
  }
}

TEST_F(WidescreenBorders, WaterScanVisitsTheBlocksTheHullTouches) {
  constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000, kCallback = 0x00403000, kPoints = 0x00C10000;
  auto write_points = [](std::initializer_list<float> xy) {
    uint32_t a = kPoints;
    // Writes the coordinates one after the other, x then y, so that a point takes 8 bytes; the
    // expression yields the address before it is advanced.
    for (const float v : xy) mem::write<float>((a += 4) - 4, v);
  };
  write_points({0.2f, 0.2f, 2.8f, 0.2f, 2.8f, 2.8f, 0.2f, 2.8f, 1.5f, 1.5f});
  GameFake& callback = fake_game_routine(kCallback, kCdecl, 2);
  const HandlerRun run =
      run_redirected(find_symbol("ws_scan_water"), kSite, kOriginal, {.words = {kPoints, 5, kCallback}});
  std::vector<std::vector<uint32_t>> blocks;
  for (const GameCall& call : callback.calls()) blocks.push_back(call.args);
  std::vector<std::vector<uint32_t>> expected;
  for (uint32_t x = 0; x < 3; ++x)
    for (uint32_t y = 0; y < 3; ++y) expected.push_back({x, y});
  // 0.2 to 2.8 touches blocks 0, 1 and 2 each way. The order is part of the check: x is the outer
  // loop, y the inner one.
  EXPECT_EQ(blocks, expected);
  EXPECT_EQ(run.eax(), 0u);
  EXPECT_TRUE(run.returned_popping(0));

  // A triangle leaves out the block beyond its long edge; negative blocks are signed words.
  clear_game_fakes();
  write_points({-1.5f, -1.5f, 1.5f, -1.5f, -1.5f, 1.5f, -1.0f, -1.0f, 0.0f, 0.0f});
  GameFake& triangle = fake_game_routine(kCallback, kCdecl, 2);
  run_redirected(find_symbol("ws_scan_water"), kSite, kOriginal, {.words = {kPoints, 5, kCallback}});
  std::vector<std::pair<int32_t, int32_t>> touched;
  for (const GameCall& call : triangle.calls()) touched.emplace_back(int32_t(call.args[0]), int32_t(call.args[1]));
  // Coordinates round down, so -1.5 lies in block -2. The long edge is x + y = 0, and a block that
  // only meets it at a corner still counts, as (0, 0) and (1, -1) do. Of the 16 blocks from -2 to
  // 1, just (0, 1), (1, 0) and (1, 1) are left out.
  EXPECT_EQ(touched, (std::vector<std::pair<int32_t, int32_t>>{{-2, -2},
                                                               {-2, -1},
                                                               {-2, 0},
                                                               {-2, 1},
                                                               {-1, -2},
                                                               {-1, -1},
                                                               {-1, 0},
                                                               {-1, 1},
                                                               {0, -2},
                                                               {0, -1},
                                                               {0, 0},
                                                               {1, -2},
                                                               {1, -1}}));
}

TEST_F(WidescreenBorders, WaterScanFallsBackOnWhatItCannotHandle) {
  constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000, kCallback = 0x00403000, kPoints = 0x00C10000;
  struct Case {
    const char* what;
    std::vector<float> xy;
    uint32_t count;
  };
  // The limits follow from blocks being signed words; 32767 itself is already refused. The case
  // with a count of 4 has usable points, so the count alone must cause the fall-back.
  const Case cases[] = {
      {"four identical points", {1, 1, 1, 1, 1, 1, 1, 1, 4, 2}, 5},
      {"a count of 4", {0, 0, 3, 0, 3, 3, 0, 3, 1, 1}, 4},
      {"NaN", {0, 0, 3, 0, 3, NAN, 0, 3, 1, 1}, 5},
      {"infinity", {0, 0, INFINITY, 0, 3, 3, 0, 3, 1, 1}, 5},
      {"beyond 32767", {0, 0, 32767, 0, 3, 3, 0, 3, 1, 1}, 5},
      {"below -32768", {0, -32769, 3, 0, 3, 3, 0, 3, 1, 1}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.xy.size(); ++i) mem::write<float>(kPoints + 4 * uint32_t(i), c.xy[i]);
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 3).returns(0x77);
    GameFake& callback = fake_game_routine(kCallback, kCdecl, 2);
    const HandlerRun run =
        run_redirected(find_symbol("ws_scan_water"), kSite, kOriginal, {.words = {kPoints, c.count, kCallback}});
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{kPoints, c.count, kCallback}));
    // The decision has to fall before the first block is reported, or the game's routine would
    // visit blocks a second time.
    EXPECT_TRUE(callback.calls().empty());
    EXPECT_EQ(run.eax(), 0x77u);
    EXPECT_TRUE(run.returned_popping(0));
    clear_game_fakes();
  }
}

}  // namespace
}  // namespace vl::host::native
