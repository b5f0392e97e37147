// The buffered corona sprites, each vertex read back from the block that the game's 2D
// primitive receives, and the moving things' drawing hook.
#include "panorama_scene.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_sprites.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

struct DrawCall {
  uint32_t raster;  // state 1 when the call was made
  std::vector<Vertex> vertices;
};

class CoronaSprites : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    reset_corona_pool();
    state().lamps.clear();
    set = &fake_render_states();
    set_scene();
    fake_game_routine(game::kDraw2dPrimitive, kCdecl, 3).does([this](X86State&, const GameCall& call) {
      EXPECT_EQ(call.args[0], 3u);
      DrawCall drawn{last_raster(), {}};
      for (uint32_t i = 0; i < call.args[2]; ++i) {
        const uint32_t v = call.args[1] + 28 * i;
        drawn.vertices.push_back({mem::read<float>(v), mem::read<float>(v + 4), mem::read<float>(v + 8),
                                  mem::read<float>(v + 12), mem::read_u32(v + 16), mem::read<float>(v + 20),
                                  mem::read<float>(v + 24)});
      }
      draws.push_back(std::move(drawn));
    });
  }

  uint32_t last_raster() const {
    const auto changes = state_changes(*set);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->first == 1) return it->second;
    return 0;
  }

  // A corona of colour (200, 100, 50, 255) straight ahead at depth d, size 1.
  static void add(uint32_t id, float d, float far = 100, uint8_t texture = 0, float x = 0) {
    register_corona(id, 200, 100, 50, 255, {x, 0, d}, 1, far, texture, 0, 0, 0, {0, 0, 0});
  }

  uint32_t render(bool traffic = false) {
    uint32_t drawn = 0;
    on_guest([&](X86State& state) { drawn = render_buffered(state, traffic); });
    return drawn;
  }

  GameFake* set = nullptr;
  std::vector<DrawCall> draws;
};

constexpr uint32_t argb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

TEST_F(CoronaSprites, TheNearDepths) {
  struct Case {
    float depth;
    uint32_t drawn;
    size_t vertices;
    uint32_t colour;
  };
  const Case cases[] = {
      {0.9f, 0, 0, 0},
      {1.2f, 1, 0, 0},
      // k = 127 on colour and alpha: (200 * 127) >> 8 = 99, alpha 126, and 99 * 126 >> 8 = 48.
      {2.25f, 1, 6, argb(48, 24, 11)},
      {5, 1, 6, argb(199, 99, 49)},
  };
  for (const Case& c : cases) {
    reset_corona_pool();
    draws.clear();
    add(0x100, c.depth);
    EXPECT_EQ(render(), c.drawn) << c.depth;
    const size_t vertices = draws.empty() ? 0 : draws[0].vertices.size();
    ASSERT_EQ(vertices, c.vertices) << c.depth;
    for (size_t i = 0; i < vertices; ++i) {
      const Vertex& v = draws[0].vertices[i];
      EXPECT_EQ(v.colour, c.colour) << c.depth;
      EXPECT_FLOAT_EQ(v.rhw, 20 / c.depth);
      EXPECT_FLOAT_EQ(v.z, 1000 * (c.depth - 1) / (c.depth * 999));
    }
  }
}

TEST_F(CoronaSprites, TheQuadAndTheWeatherDivisor) {
  struct Case {
    float weather, depth;
    float tall;  // height over width
    uint32_t colour;
  };
  const Case cases[] = {
      {0, 50, 1, argb(199, 99, 49)},
      {1, 40, 2, argb(99, 49, 24)},
      {1, 80, 2, argb(99, 49, 24)},
      {1, 20, 1.5f, argb(132, 65, 32)},
  };
  for (const Case& c : cases) {
    reset_corona_pool();
    draws.clear();
    mem::write<float>(game::kCoronaWeather, c.weather);
    add(0x100, c.depth, 1000, 0, c.depth);  // sx = 640
    render();
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<Vertex>& q = draws[0].vertices;
    ASSERT_EQ(q.size(), 6u);
    const float half = 480 / c.depth;
    // Corners 0, 1, 2, 1, 3, 2: bit 0 right, bit 1 bottom.
    const int corners[] = {0, 1, 2, 1, 3, 2};
    for (size_t i = 0; i < 6; ++i) {
      const bool right = corners[i] & 1, bottom = corners[i] & 2;
      EXPECT_FLOAT_EQ(q[i].x, 640 + (right ? half : -half));
      EXPECT_FLOAT_EQ(q[i].y, (bottom ? 1 : -1) * c.tall * half);
      EXPECT_EQ(q[i].u, right ? 1 : 0);
      EXPECT_EQ(q[i].v, bottom ? 1 : 0);
      EXPECT_EQ(q[i].colour, c.colour) << c.weather << " at " << c.depth;
    }
  }
}

TEST_F(CoronaSprites, PresenceFadesACoronaNearerThanItsNearHideDistance) {
  // Presence 0.5 and a near-hide distance of 200: full fading up to 100, half at 150,
  // none from 200.
  struct Case {
    float depth;
    uint32_t colour;
  };
  const Case cases[] = {{50, argb(99, 49, 24)}, {150, argb(149, 74, 37)}, {250, argb(199, 99, 49)}};
  for (const Case& c : cases) {
    reset_corona_pool();
    draws.clear();
    register_corona(0x100, 200, 100, 50, 255, {0, 0, c.depth}, 1, 1000, 0, 0, 200, 0.5f, {0, 0, 0});
    render();
    ASSERT_EQ(draws.size(), 1u) << c.depth;
    EXPECT_EQ(draws[0].vertices[0].colour, c.colour) << c.depth;
  }
}

TEST_F(CoronaSprites, ANearOffsetDrawsTheCoronaNearerTheCamera) {
  // 10 units towards the camera at the origin: the screen depth and size of depth 40,
  // the reciprocal depth of 50.
  register_corona(0x100, 200, 100, 50, 255, {0, 0, 50}, 1, 1000, 0, 10, 0, 0, {0, 0, 0});
  render();
  ASSERT_EQ(draws.size(), 1u);
  const std::vector<Vertex>& q = draws[0].vertices;
  EXPECT_FLOAT_EQ(q[1].x - q[0].x, 2 * 480 / 40.0f);
  EXPECT_FLOAT_EQ(q[0].z, 1000 * (40.0f - 1) / (40 * 999));
  EXPECT_FLOAT_EQ(q[0].rhw, 20 / 50.0f);
}

TEST_F(CoronaSprites, ACoronaOffTheScreenCountsButEmitsNothing) {
  // Its centre right of the 640-wide screen by more than its half size (9.6), and by less.
  for (const auto& [x, vertices] : {std::pair{52.0f, 0u}, {50.5f, 6u}}) {
    reset_corona_pool();
    draws.clear();
    add(0x100, 50, 1000, 0, x);  // sx = x x 640 / 50
    EXPECT_EQ(render(), 1u) << x;
    EXPECT_EQ(draws.empty() ? 0 : draws[0].vertices.size(), vertices) << x;
  }
}

TEST_F(CoronaSprites, AWeatherValueOutOfRangeDimsTheSpriteToBlack) {
  // A weather of -2 makes the divisor -1 at depth 50; one that is not a number makes it
  // not a number: the colour's bytes are 0 either way, nothing strays into other bytes.
  for (const float weather : {-2.0f, NAN}) {
    reset_corona_pool();
    draws.clear();
    mem::write<float>(game::kCoronaWeather, weather);
    register_corona(0x100, 200, 100, 50, 255, {50, 10, 50}, 1, 1000, 0, 0, 0, 0, {0, 0, 0});  // 96 down
    render();
    ASSERT_EQ(draws.size(), 1u) << weather;
    for (const Vertex& v : draws[0].vertices) EXPECT_EQ(v.colour, argb(0, 0, 0)) << weather;
  }
}

TEST_F(CoronaSprites, TrafficAndLampCoronas) {
  add(0x100, 75);
  add(0x7C000001, 75);
  add(0x7C010000, 90);  // outside the traffic range: a lamp corona
  // Lamp coronas fade beyond half their far: 1 - 25 / 50 = 0.5 of alpha 255 is 127.
  EXPECT_EQ(render(false), 2u);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vertices.size(), 12u);
  std::vector<uint32_t> colours;
  for (const Vertex& v : draws[0].vertices) colours.push_back(v.colour);
  EXPECT_EQ(std::count(colours.begin(), colours.end(), argb(99, 49, 24)), 6);
  const auto lamp_changes = state_changes(*set);
  EXPECT_EQ(std::count(lamp_changes.begin(), lamp_changes.end(), std::pair{14u, 0u}), 0);

  set = &fake_render_states();
  draws.clear();
  on_guest([](X86State& state) { p2::render_model_lamps(state); });
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].vertices.size(), 6u);
  EXPECT_EQ(draws[0].vertices[0].colour, argb(199, 99, 49));  // no far fade
  const auto changes = state_changes(*set);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes[0], (std::pair{14u, 0u}));
}

TEST_F(CoronaSprites, BatchesAndTheSavedStates) {
  for (uint32_t i = 0; i < 1100; ++i) add(0x100 + 2 * i, 5, 100, 2);
  add(0x50000, 5, 100, 5);
  add(0x50001, 5, 100, 9);   // no such texture
  EXPECT_EQ(render(), 1101u);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].vertices.size(), 6144u);
  EXPECT_EQ(draws[0].raster, texture_raster(2));
  // At the end every batch is drawn, in the order the batches were made.
  std::vector<std::pair<uint32_t, size_t>> rest;
  for (size_t i = 1; i < draws.size(); ++i) rest.emplace_back(draws[i].raster, draws[i].vertices.size());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::pair<uint32_t, size_t>>{{texture_raster(2), 456}, {texture_raster(5), 6}}));

  const auto changes = state_changes(*set);
  const uint32_t saved[] = {1, 14, 8, 12, 10, 11, 6, 20, 29, 30};
  ASSERT_GE(changes.size(), 18u);
  const std::vector<std::pair<uint32_t, uint32_t>> set_first(changes.begin(), changes.begin() + 8);
  EXPECT_EQ(set_first, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {8, 0}, {12, 1}, {10, 2}, {11, 2}, {6, 1}, {20, 1}, {29, 7}, {30, 0}}));
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(changes[changes.size() - 10 + i], (std::pair{saved[i], saved_value(saved[i])}));
}

TEST_F(CoronaSprites, ABatchTheHeapCannotGiveIsSkipped) {
  const vl::testkit::ChildRun child = in_child([&] {
    add(0x100, 5, 100, 3);
    render();  // one batch at least, kept for the later frames
    draws.clear();
    unregister_corona(0x100);
    for (uint8_t texture = 0; texture < 9; ++texture) add(0x200 + 2 * texture, 5, 100, texture);
    ExhaustedHeap heap;
    const uint32_t drawn = render();
    // The batches made before are filled; the textures beyond them are not drawn.
    EXPECT_GE(drawn, 1u);
    EXPECT_LT(drawn, 9u);
    EXPECT_EQ(draws.size(), drawn);
    std::vector<uint32_t> rasters;
    for (const DrawCall& d : draws) {
      EXPECT_NE(d.raster, 0u);
      rasters.push_back(d.raster);
    }
    std::sort(rasters.begin(), rasters.end());
    EXPECT_EQ(std::unique(rasters.begin(), rasters.end()), rasters.end());
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(CoronaSprites, TheStatisticsLine) {
  const vl::testkit::ChildRun child = in_child([&] {
    state().render_count = state().render_count_at_report = state().last_drawn = 0;
    for (uint32_t id = 0; id < 4; ++id) add(0x100 + 2 * id, 5);
    for (int call = 1; call <= 30; ++call) render();
    add(0x200, 5);  // 5 is within a quarter of 4
    for (int call = 31; call <= 60; ++call) render();
    add(0x202, 5);
    render();
  });
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.err,
            "[P2] LOD lights: render 30, 4 coronas registered, 4 drawn\n"
            "[P2] LOD lights: render 61, 6 coronas registered, 6 drawn\n");
}

TEST_F(CoronaSprites, TheMovingThingsHook) {
  const MidHookFn hook = find_mid_hook("p2_moving_things_render");
  ASSERT_EQ(hook, &p2_moving_things_render);
  add(0x100, 5);
  // Without lamps the hook resumes at once.
  HandlerRun run = run_hook(hook, 0x00707000);
  EXPECT_EQ(run.resume, 0x00707000u);
  EXPECT_TRUE(draws.empty());

  const vl::testkit::ChildRun child = in_child([&] {
    state().lamps.push_back(Lamp{});
    fake_game_routine(game::kClockWithinHours, kCdecl, 2).returns(0xA0A0A000);  // day
    for (int frame = 0; frame < 2; ++frame) {
      const HandlerRun r = run_hook(hook, 0x00707000);
      EXPECT_EQ(r.resume, 0x00707000u);
      EXPECT_TRUE(r.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp, Reg::esp}));
      std::fputs(r.log.c_str(), stderr);
    }
    EXPECT_EQ(draws.size(), 2u);
  });
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.err, "[P2] LOD lights: distant coronas drawn\n");
}

}  // namespace
}  // namespace vl::host::native
