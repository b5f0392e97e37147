// The light pools as the device receives them through the recorder: which pools are
// drawn, their rectangles, radii and colours, the inverse of view x projection and the
// fog vector of the pass.
#include "panorama_scene.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <cmath>
#include <functional>
#include <limits>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

// Places pools before a simple camera, runs the render hook and reads back the passes that the
// recording device received. Each pool refers to a lamp by index: the lamp supplies the foot and
// base radius, the pool its distance, colour and direction. The hook projects each pool to six
// vertices and hands over one pass with the fog values and the inverse matrix. Scene changes reach
// the hook only after set_main_scene(), so tests that change a matrix or reset the device call it
// again.
constexpr float kNear = 1, kFar = 1000;

// Direct3D's left-handed perspective, 90 degrees wide and high.
gfx::Matrix perspective() {
  gfx::Matrix p{};
  p.m[0][0] = 1;
  p.m[1][1] = 1;
  // With the entry at [3][2] this maps depth 1 to 0 and depth 1000 to 1 after the division by w,
  // which is the view depth.
  p.m[2][2] = kFar / (kFar - kNear);
  p.m[2][3] = 1;
  p.m[3][2] = -kNear * kFar / (kFar - kNear);
  return p;
}

class LightPools : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    State& s = state();
    s.lamps.clear();
    s.pools.clear();
    s.distant_lights = 1;
    s.distant_light_shadows = 1;
    mem::write_u32(game::kSceneCamera, kCameraRecord);
    mem::write<float>(kCameraRecord + 0x80, kNear);
    mem::write<float>(kCameraRecord + 0x84, kFar);
    // The fog starts at 700 and ends at the far plane, so the pass carries 1 / (1000 - 700) as its
    // first fog value.
    mem::write<float>(kCameraRecord + 0x88, 700);
    // A point's z is therefore its depth, and `bottom` places a pool nearer or farther.
    scene.view = gfx::kIdentity;  // view coordinates are world coordinates
    scene.projection = perspective();
    d3d9.set_main_scene(scene);
  }

  // A pool of radius 10 under a lamp at (x, y) whose foot is at depth `bottom`.
  static void add_pool(float x, float y, float bottom, float distance = 50, float red = 100) {
    Lamp l;
    l.position = {x, y, bottom + 20};
    l.bottom_z = bottom;
    l.pool_radius = 10;
    state().lamps.push_back(l);
    // The index is taken after the push, so it names the lamp just added. Removing lamps without
    // their pools leaves it pointing past the end.
    state().pools.push_back({uint32_t(state().lamps.size() - 1), distance, red, 50, 25, {0.6f, 0.8f}});
  }

  static HandlerRun render() { return run_hook(find_mid_hook("p2_render_pools"), 0x0053E000); }

  std::vector<LightPoolRecord> passes() const { return d3d9.light_pool_passes(); }

  SceneTransforms scene;
};

// First of the pool tests, so that the process has not printed the once line yet.
TEST_F(LightPools, TheDrawnLineIsPrintedOnceWhenTheDeviceDrawsThePass) {
  add_pool(0, 0, 100);
  // A child process keeps the once flag of the parent unchanged for the other tests.
  const vl::testkit::ChildRun child = in_child([&] {
    // The device receives the pass but reports it as not drawn. That must not use up the once
    // line, which still comes with the next render.
    d3d9.set_draws_light_pools(false);
    EXPECT_EQ(render().log, "");
    d3d9.set_draws_light_pools(true);
    EXPECT_EQ(render().log, "[P2] light pools: distant light pools drawn on the scene depth\n");
    EXPECT_EQ(render().log, "");
    // The recorder also keeps the pass that was not drawn.
    EXPECT_EQ(passes().size(), 3u);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(LightPools, SixVerticesCoverThePoolsBox) {
  add_pool(0, 0, 100);
  const HandlerRun run = render();
  EXPECT_EQ(run.resume, 0x0053E000u);
  const std::vector<LightPoolRecord> drawn = passes();
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].vertices.size(), 6u);
  // The box's nearest face, at depth 97, spans 10 / 97 either way.
  const float e = 10.0f / 97;
  const float corners[6][2] = {{-e, -e}, {e, -e}, {-e, e}, {-e, e}, {e, -e}, {e, e}};  // (a, c), c down
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const gfx::LightPoolVertex& v = drawn[0].vertices[size_t(k)];
    const float a = corners[k][0], c = corners[k][1];
    EXPECT_NEAR(v.pos_uv.x, a, 1e-6);
    // Screen y points up and c down, so y is negated while the texture coordinate below uses c as
    // it is: c = -1 gives 0 at the top.
    EXPECT_NEAR(v.pos_uv.y, -c, 1e-6);
    EXPECT_NEAR(v.pos_uv.z, (a + 1) / 2, 1e-6);
    EXPECT_NEAR(v.pos_uv.w, (c + 1) / 2, 1e-6);
    EXPECT_EQ((std::vector<float>{v.colour.x, v.colour.y, v.colour.z, v.colour.w}),
              (std::vector<float>{100.0f / 255, 50.0f / 255, 25.0f / 255, 0}));
    // The foot of the lamp and the inverse of the radius, 1 / 10.
    EXPECT_EQ((std::vector<float>{v.light.x, v.light.y, v.light.z, v.light.w}),
              (std::vector<float>{0, 0, 100, 0.1f}));
    // The inverse of the half height 3, then the pool's direction in the last two components.
    EXPECT_EQ((std::vector<float>{v.vertical.x, v.vertical.y, v.vertical.z, v.vertical.w}),
              (std::vector<float>{1.0f / 3, 0, 0.6f, 0.8f}));
  }
  EXPECT_EQ((std::vector<float>{drawn[0].fog.x, drawn[0].fog.y, drawn[0].fog.z, drawn[0].fog.w}),
            (std::vector<float>{1.0f / 300, kFar, scene.projection.m[2][2], scene.projection.m[3][2]}));
}

TEST_F(LightPools, WhichPoolsAreDrawn) {
  struct Case {
    const char* what;
    float x, bottom;
    size_t vertices;
    bool full_screen;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The box reaches 3 units along z and the radius is 10. At -4 it ends at -1, behind the camera,
  // though the camera is within the radius. At 0 it has corners on both sides and no usable
  // projection, so the whole screen is covered. -9.5 lies below 1 - 10, and 1010.5 above 1000 +
  // 10.
  const Case cases[] = {
      {"in view", 0, 100, 6, false},
      {"without a foot", 0, nan, 0, false},
      {"entirely behind the camera, within its radius", 0, -4, 0, false},
      {"straddling the camera", 0, 0, 6, true},
      {"beside the view", 200, 100, 0, false},
      {"nearer than the near plane by its radius", 0, -9.5f, 0, false},
      {"beyond the far plane by its radius", 0, 1010.5f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().lamps.clear();
    state().pools.clear();
    // The reset forgets the main scene along with the recorded passes, so the scene is set again.
    d3d9.reset();
    d3d9.set_main_scene(scene);
    add_pool(c.x, 0, c.bottom);
    // A second pool without a foot is present in every case: it must add no vertices, and alone it
    // must not cause a pass.
    add_pool(0, 0, nan);
    render();
    const std::vector<LightPoolRecord> drawn = passes();
    ASSERT_EQ(drawn.size(), c.vertices != 0 ? 1u : 0u);
    if (c.vertices == 0) continue;
    ASSERT_EQ(drawn[0].vertices.size(), c.vertices);
    if (c.full_screen) {
      EXPECT_EQ(drawn[0].vertices[0].pos_uv.x, -1);
      EXPECT_EQ(drawn[0].vertices[0].pos_uv.y, 1);
      EXPECT_EQ(drawn[0].vertices[5].pos_uv.x, 1);
      EXPECT_EQ(drawn[0].vertices[5].pos_uv.y, -1);
    }
  }
}

TEST_F(LightPools, RadiusGrowsWithDistanceAndColoursAreClamped) {
  struct Case {
    float distance, red;
    float inverse_radius, colour;
  };
  // The radius stays 10 up to distance 100 and then grows evenly, to 13.25 at 250 and 16.5 at 400.
  // Colours are limited to 0 to 255 and cut to whole numbers before the division, so 127.9 becomes
  // 127 / 255.
  const Case cases[] = {
      {400, 100, 1 / 16.5f, 100.0f / 255}, {100, 300, 0.1f, 1}, {20, -20, 0.1f, 0}, {250, 127.9f, 1 / 13.25f, 127.0f / 255},
  };
  for (const Case& c : cases) add_pool(0, 0, 100, c.distance, c.red);
  render();
  const std::vector<LightPoolRecord> drawn = passes();
  ASSERT_EQ(drawn.size(), 1u);
  // All pools share one pass, six vertices each in the order of the pools, so pool i starts at
  // vertex 6 * i.
  ASSERT_EQ(drawn[0].vertices.size(), 6 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].distance);
    EXPECT_FLOAT_EQ(drawn[0].vertices[6 * i].light.w, cases[i].inverse_radius);
    EXPECT_FLOAT_EQ(drawn[0].vertices[6 * i].colour.x, cases[i].colour);
  }
}

// The inverse by cofactors, in long double.
long double determinant3(const long double m[4][4], int skip_row, int skip_col) {
  // The 3 x 3 matrix that remains without one row and one column. The target indices i and j
  // advance only past kept rows and columns, which closes the gap.
  long double s[3][3];
  for (int r = 0, i = 0; r < 4; ++r) {
    if (r == skip_row) continue;
    for (int c = 0, j = 0; c < 4; ++c) {
      if (c == skip_col) continue;
      s[i][j++] = m[r][c];
    }
    ++i;
  }
  return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) - s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
         s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
}

TEST_F(LightPools, ThePassCarriesTheInverseOfViewTimesProjection) {
  // A camera turned 30 degrees about the vertical, raised and moved.
  const float a = 0.5235988f;
  // Row vectors are used, so the camera's translation stands in the last row.
  scene.view = {{{std::cos(a), 0, std::sin(a), 0}, {0, 1, 0, 0}, {-std::sin(a), 0, std::cos(a), 0}, {12, -40, 3, 1}}};
  d3d9.set_main_scene(scene);
  add_pool(0, 0, 100);
  render();
  const std::vector<LightPoolRecord> drawn = passes();
  ASSERT_EQ(drawn.size(), 1u);

  // Multiplied in long double so that rounding in the reference stays well below the tolerance.
  long double vp[4][4] = {};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) vp[r][c] += (long double)scene.view.m[r][k] * scene.projection.m[k][c];
  // Expansion along the first row, with alternating signs.
  long double det = 0;
  for (int c = 0; c < 4; ++c) det += ((c % 2) != 0 ? -1 : 1) * vp[0][c] * determinant3(vp, 0, c);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The minor is taken at (c, r), not (r, c), because the inverse is the transposed cofactor
      // matrix divided by the determinant.
      const long double expected = (((r + c) % 2) != 0 ? -1 : 1) * determinant3(vp, c, r) / det;
      // The tolerance is relative for values above 1 and absolute below, so that entries near 0
      // can still be compared.
      EXPECT_NEAR(drawn[0].inverse.m[r][c], double(expected), 1e-6 * std::max(1.0, std::fabs(double(expected))))
          << r << " " << c;
    }
}

TEST_F(LightPools, NothingIsHandedOver) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool main_scene = true;
  };
  // Each change is applied to a setup that would draw one pool, so a single condition is
  // responsible for the missing pass. In the last case the pool's index 0 points past the empty
  // lamps and has to be skipped before it is used.
  const Case cases[] = {
      {"for a singular view x projection", [this] { scene.projection = gfx::Matrix{}; }},
      {"without a scene camera", [] { mem::write_u32(game::kSceneCamera, 0); }},
      {"while the game draws into another target", [] {}, false},
      {"with the distant lights off", [] { state().distant_lights = 0; }},
      {"with their shadows off", [] { state().distant_light_shadows = 0; }},
      {"without pools", [] { state().pools.clear(); }},
      {"for the lamps that a level load removed", [] { state().lamps.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().distant_lights = 1;
    state().distant_light_shadows = 1;
    state().lamps.clear();
    state().pools.clear();
    mem::write_u32(game::kSceneCamera, kCameraRecord);
    // The first case zeroes this member, so it is restored for those that follow.
    scene.projection = perspective();
    add_pool(0, 0, 100);
    c.make();
    d3d9.reset();
    // Set after make(), so that a changed projection reaches the device. Without this call the
    // recorder has no main scene after the reset.
    if (c.main_scene) d3d9.set_main_scene(scene);
    render();
    EXPECT_TRUE(passes().empty());
  }
}

}  // namespace
}  // namespace vl::host::native
