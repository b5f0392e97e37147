// The searchlight cones: when they are drawn, their brightness, their index list and
// their geometry, read back from the blocks the game's immediate-mode calls receive.
#include "panorama_scene.hpp"
#include "vl/host/native/panorama_searchlights.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

// Plants lamps in the Panorama state, runs draw_searchlights on the guest state and judges it by
// the game calls it makes. The fixture fakes those routines: the transform fake copies the vertex
// block during the call, while the index list is read from guest memory after the draw. Render
// state changes are recorded apart, so a test can tell a draw that never began from one that
// failed halfway. The checks of the once line, the exhausted heap and the switched-off setting run
// in child processes, which keeps their effects out of later tests.
struct ConeVertex {
  float x, y, z;
  uint32_t colour;
};

class Searchlights : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    state().lamps.clear();
    set = &fake_render_states();
    // Only the low byte answers: 0x01 here means night, whatever the upper bytes hold.
    night = &fake_game_routine(game::kClockWithinHours, kCdecl, 2).returns(0xA0A0A001);
    fake_game_routine(game::kPointOnScreen, kCdecl, 6).returns(1);
    // Vertices are 36 bytes apart, with the position at 0, 4 and 8 and the colour at 24. Clearing
    // first means the vector holds just the latest cone.
    fake_game_routine(game::kIm3dTransform, kCdecl, 4).returns(1).does([this](X86State&, const GameCall& call) {
      vertices.clear();
      for (uint32_t i = 0; i < call.args[1]; ++i) {
        const uint32_t v = call.args[0] + 36 * i;
        vertices.push_back({mem::read<float>(v), mem::read<float>(v + 4), mem::read<float>(v + 8),
                            mem::read_u32(v + 24)});
      }
    });
    indexed = &fake_game_routine(game::kIm3dDrawIndexed, kCdecl, 3);
    fake_game_routine(game::kIm3dEnd, kCdecl, 0);
  }

  // A white lamp at (d, 0, 0), d from the camera at the origin, hgt above the ground.
  static void add_lamp(float d, int32_t height = 10, float size = 6) {
    Lamp lamp;
    lamp.position = {d, 0, 0};
    lamp.colour = {255, 255, 255, 255};
    lamp.size = size;
    lamp.searchlight_height = height;
    state().lamps.push_back(lamp);
  }

  void draw() {
    on_guest([](X86State& state) { draw_searchlights(state); });
  }

  // Even indices are the top ring and odd ones the bottom, hence the step of 2. The result is 0
  // when no cone was captured.
  uint32_t brightest_top_alpha() const {
    uint32_t alpha = 0;
    for (size_t k = 0; k < vertices.size(); k += 2) alpha = std::max(alpha, vertices[k].colour >> 24);
    return alpha;
  }

  GameFake* set = nullptr;
  GameFake* night = nullptr;
  // Tests fake this routine again and store the new pointer here to count calls from zero.
  GameFake* indexed = nullptr;
  std::vector<ConeVertex> vertices;
};

// First of the cone tests, so that the process has not printed the once line yet.
TEST_F(Searchlights, TheStatesAfterTheConesAndTheOnceLine) {
  const vl::testkit::ChildRun child = in_child([&] {
    add_lamp(100);
    draw();
    draw();
    const auto changes = state_changes(*set);
    // Both draws together make 36 changes; the last eight are the values the second draw leaves
    // behind.
    ASSERT_EQ(changes.size(), 36u);
    const std::vector<std::pair<uint32_t, uint32_t>> last(changes.end() - 8, changes.end());
    EXPECT_EQ(last, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {8, 1}, {6, 1}, {10, 5}, {11, 6}, {12, 0}, {20, 2}, {29, 5}, {30, 2}}));
  });
  EXPECT_EQ(child.status, 0) << child.err;
  // An exact match, so a second line from the second draw would fail it.
  EXPECT_EQ(child.err, "[P2] searchlights: cones drawn (1 this frame)\n");
}

TEST_F(Searchlights, TheDistanceBandAndTheBrightness) {
  struct Case {
    float d;
    bool drawn;
    uint32_t alpha;
  };
  // 55 units: intensity 0.4 x smoothstep(0.5) = 0.2, so trunc(255 x 0.13 x 0.2) = 6.
  for (const Case& c : {Case{44, false, 0}, Case{301, false, 0}, Case{55, true, 6}, Case{100, true, 16}}) {
    state().lamps.clear();
    vertices.clear();
    indexed = &fake_game_routine(game::kIm3dDrawIndexed, kCdecl, 3);
    add_lamp(c.d);
    draw();
    EXPECT_EQ(indexed->calls().size(), c.drawn ? 1u : 0u) << c.d;
    if (!c.drawn) continue;
    // 64 segments need 65 top and bottom pairs, because the last segment refers to the pair after
    // its own: 2 x 63 + 3 = 129 is the highest index.
    ASSERT_EQ(vertices.size(), 130u);
    EXPECT_EQ(brightest_top_alpha(), c.alpha) << c.d;
    EXPECT_EQ(indexed->calls()[0].args[0], 3u);
    // Two triangles for each of the 64 segments: 64 x 6 = 384 indices.
    EXPECT_EQ(indexed->calls()[0].args[2], 384u);
    for (size_t k = 1; k < vertices.size(); k += 2) EXPECT_EQ(vertices[k].colour, 0u);  // bottoms are dark
  }
}

TEST_F(Searchlights, AConeIsDrawnWhenItsLampOrItsGroundPointIsOnTheScreen) {
  // The screen test answers per call, first for the lamp (at height 0), then for the
  // ground point 10 below it.
  struct Case {
    std::vector<uint32_t> answers;  // low bytes count
    size_t tests;
    bool drawn;
  };
  // 0xFFFFFF00 is not zero as a word but its low byte is, so it must count as off the screen. A
  // visible lamp settles the matter with one test; the ground point is asked about only after the
  // lamp fails.
  const Case cases[] = {{{0xFFFFFF01}, 1, true}, {{0xFFFFFF00, 1}, 2, true}, {{0xFFFFFF00, 0}, 2, false}};
  for (const Case& c : cases) {
    state().lamps.clear();
    add_lamp(100);
    std::vector<std::vector<float>> points;
    const GameFake& screen = fake_game_routine(game::kPointOnScreen, kCdecl, 6).does(
        [&](X86State& state, const GameCall& call) {
          // Copied during the call, since the scratch block may hold something else by the time
          // the draw returns.
          points.push_back({mem::read<float>(call.args[0]), mem::read<float>(call.args[0] + 4),
                            mem::read<float>(call.args[0] + 8)});
          state.gpr.eax.value = c.answers[points.size() - 1];
        });
    indexed = &fake_game_routine(game::kIm3dDrawIndexed, kCdecl, 3);
    draw();
    // Must stop the test on a wrong count, because points is indexed by it below.
    ASSERT_EQ(screen.calls().size(), c.tests);
    for (const GameCall& call : screen.calls()) {
      const uint32_t scratch = call.args[0];
      EXPECT_EQ(call.args, (std::vector<uint32_t>{scratch, scratch + 16, scratch + 32, scratch + 36, 1, 1}));
    }
    EXPECT_EQ(points[0], (std::vector<float>{100, 0, 0}));
    if (c.tests == 2) {
      EXPECT_EQ(points[1], (std::vector<float>{100, 0, -10}));
    }
    EXPECT_EQ(indexed->calls().size(), c.drawn ? 1u : 0u);
  }
}

TEST_F(Searchlights, AConeTheGameCannotPrepareIsNotDrawnAndTheStatesAreStillSetBack) {
  add_lamp(100);
  // Replaces the fixture's copying fake, so the transform now reports failure. The end call
  // belongs to a successful transform and must not follow a failed one.
  fake_game_routine(game::kIm3dTransform, kCdecl, 4).returns(0);
  const GameFake& end = fake_game_routine(game::kIm3dEnd, kCdecl, 0);
  draw();
  EXPECT_TRUE(indexed->calls().empty());
  EXPECT_TRUE(end.calls().empty());
  const auto changes = state_changes(*set);
  ASSERT_GE(changes.size(), 8u);
  EXPECT_EQ(changes.back(), (std::pair<uint32_t, uint32_t>{30, 2}));
}

TEST_F(Searchlights, WithoutGuestBlocksNothingIsDrawnNorAnyStateTouched) {
  const vl::testkit::ChildRun child = in_child([&] {
    // Must stand before the draw, so that its allocations fail. The draw then gives up ahead of
    // its first state change and has nothing to set back.
    ExhaustedHeap heap;
    add_lamp(100);
    draw();
    EXPECT_TRUE(set->calls().empty());
    EXPECT_TRUE(indexed->calls().empty());
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(Searchlights, NoStateIsTouchedByDayIndoorsOrWhenOff) {
  add_lamp(100);
  night->returns(0x100);  // the low byte is 0: day
  draw();
  mem::write_u32(game::kCurrentArea, 3);
  // Night again, so that the area alone holds back the second draw.
  night->returns(1);
  draw();
  EXPECT_TRUE(set->calls().empty());

  const vl::testkit::ChildRun child = in_child([&] {
    state().searchlights = 0;  // as panorama.searchlights = false leaves it
    // The area is cleared and it is still night, which leaves the setting as the only reason not
    // to draw.
    mem::write_u32(game::kCurrentArea, 0);
    add_lamp(100);
    draw();
    EXPECT_TRUE(set->calls().empty());
    EXPECT_TRUE(game_calls().empty() || game_calls().back().address != game::kIm3dTransform);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(Searchlights, APointApexDrawsBlack) {
  add_lamp(100, 10, 0);
  draw();
  ASSERT_EQ(indexed->calls().size(), 1u);
  // With size 0 the top ring shrinks to a point, so one triangle a segment is enough: 64 x 3 = 192
  // indices.
  EXPECT_EQ(indexed->calls()[0].args[2], 192u);
  const uint32_t indices = indexed->calls()[0].args[1];
  for (uint32_t k = 0; k < 64; ++k) {  // (2k, 2k + 3, 2k + 1) for each segment
    EXPECT_EQ(mem::read<uint16_t>(indices + 6 * k), 2 * k);
    EXPECT_EQ(mem::read<uint16_t>(indices + 6 * k + 2), 2 * k + 3);
    EXPECT_EQ(mem::read<uint16_t>(indices + 6 * k + 4), 2 * k + 1);
  }
  ASSERT_EQ(vertices.size(), 130u);
  for (const ConeVertex& v : vertices) EXPECT_EQ(v.colour, 0u);
}

TEST_F(Searchlights, TheConeReachesBelowTheGround) {
  struct Case {
    int32_t height;
    float spread;
  };
  // The bottom ring lies 3 units below the ground, where the beam has widened by
  // (height + 3) / 100 of the spread.
  for (const Case& c : {Case{10, 80}, Case{20, 90}}) {
    state().lamps.clear();
    add_lamp(100, c.height, 0);
    draw();
    ASSERT_EQ(vertices.size(), 130u);
    // Height 10 gives 0.13 x 80 = 10.4 and height 20 gives 0.23 x 90 = 20.7. The lamps have size
    // 0, so the top adds no width of its own.
    const float radius = (float(c.height) + 3) / 100 * c.spread;
    for (size_t k = 1; k < vertices.size(); k += 2) {
      EXPECT_FLOAT_EQ(vertices[k].z, -float(c.height) - 3) << c.height;
      EXPECT_NEAR(std::hypot(vertices[k].x - 100, vertices[k].y), radius, 1e-3) << c.height;
      EXPECT_EQ(vertices[k - 1].z, 0);  // the top at the lamp
    }
  }
}

}  // namespace
}  // namespace vl::host::native
