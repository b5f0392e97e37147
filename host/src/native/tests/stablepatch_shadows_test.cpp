// StablePatch's shadow fixes: the shadow camera drawing an entity's atomics (and a ped's
// weapon and jetpack), the alpha test of stored shadows, the stencil pads made once and
// shadow points moved by the entity's whole matrix.
#include "handler_test_support.hpp"
#include "ped_weapon_scene.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <fmt/format.h>

#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

class StablePatchShadows : public NativeTest {};

using Calls = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kShadowCamera = 0x00960000, kCamera = 0x00961000;

// An atomic marked for rendering or not, its geometry carrying skin data or not.
void make_atomic(uint32_t atomic, bool render, uint32_t geometry = 0, bool skinned = false) {
  mem::write<uint8_t>(atomic, 1);
  mem::write<uint8_t>(atomic + 2, render ? 0xFF : 0xFB);
  mem::write_u32(atomic + 24, geometry);
  if (geometry != 0) {
    mem::write_u32(geometry + 8, 0xFFFFFFFF);
    mem::write_u32(geometry + 88, skinned ? 0x00970000 : 0);
  }
}

// A clump whose atomic list links the atomics in order.
void make_clump(uint32_t clump, const std::vector<uint32_t>& atomics) {
  mem::write<uint8_t>(clump, 2);
  uint32_t link = clump + 8;
  for (const uint32_t atomic : atomics) {
    mem::write_u32(link, atomic + 64);
    link = atomic + 64;
  }
  mem::write_u32(link, clump + 8);
}

// The camera routines; the begin of the update answers `begun`. The shadow renderer
// records each atomic's geometry flags as it draws it.
struct CameraFakes {
  std::vector<uint32_t> flags_seen;

  explicit CameraFakes(uint32_t begun) {
    mem::write_u32(kShadowCamera, kCamera);
    fake_game_routine(game::kCameraClear, kCdecl, 3);
    fake_game_routine(game::kCameraBeginUpdate, kCdecl, 1).returns(begun);
    fake_game_routine(game::kCameraEndUpdate, kCdecl, 1);
    fake_game_routine(game::kShadowCameraInvert, kStdcall, 0);
    fake_game_routine(game::kShadowAtomicRender, kCdecl, 1).does([this](X86State&, const GameCall& call) {
      const uint32_t geometry = mem::read_u32(call.args[0] + 24);
      flags_seen.push_back(geometry != 0 ? mem::read_u32(geometry + 8) : 0);
    });
  }
};

HandlerRun update(uint32_t entity, bool capture_log = false) {
  return run_handler(find_symbol("sp_shadow_camera_update"),
                     {.words = {entity}, .registers = {{Reg::ecx, kShadowCamera}}, .capture_log = capture_log});
}

const std::vector<uint32_t> kCameraRoutines = {game::kCameraClear, game::kCameraBeginUpdate, game::kShadowAtomicRender,
                                               game::kShadowCameraInvert, game::kCameraEndUpdate};

TEST_F(StablePatchShadows, TheShadowCameraDrawsTheEntitysAtomicsMarkedForRendering) {
  constexpr uint32_t kEntity = 0x00900000, kClump = 0x00901000;
  constexpr uint32_t kA = 0x00902000, kB = 0x00903000, kC = 0x00904000, kSkinned = 0x00905000;
  struct Case {
    const char* name;
    uint32_t graphic;
    Calls drawn;
    std::vector<uint32_t> flags_seen;
  };
  make_atomic(kA, true, 0x00906000);
  make_atomic(kB, false);
  make_atomic(kC, true, kSkinned, true);
  make_clump(kClump, {kA, kB, kC});
  make_clump(kClump + 0x100, {});
  const Case cases[] = {
      // The skinned geometry is drawn with its colour and texture flags (0xFC) off.
      {"a clump", kClump, {{kA}, {kC}}, {0xFFFFFFFF, 0xFFFFFF03}},
      {"an atomic", kA, {{kA}}, {0xFFFFFFFF}},
      {"an atomic not marked", kB, {}, {}},
      {"an empty clump", kClump + 0x100, {}, {}},
      {"no graphic", 0, {}, {}},
  };
  // In a child, as every update: the first one prints the line another test expects.
  expect_in_child([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      mem::write_u32(kEntity + 24, c.graphic);
      CameraFakes fakes(1);
      const HandlerRun run = update(kEntity);
      EXPECT_TRUE(run.returned_popping(1));
      EXPECT_EQ(run.eax(), kCamera);
      EXPECT_EQ(calls_of(game::kShadowAtomicRender), c.drawn);
      EXPECT_EQ(fakes.flags_seen, c.flags_seen);
      EXPECT_EQ(mem::read_u32(kSkinned + 8), 0xFFFFFFFFu);
      EXPECT_EQ(calls_of(game::kCameraEndUpdate), (Calls{{kCamera}}));
      clear_game_fakes();
    }
  });
}

TEST_F(StablePatchShadows, AnUpdateThatCannotBeginOrHasNoEntityStillClearsTheCamera) {
  expect_in_child([] {
    for (const uint32_t begun : {0u, 1u}) {
      SCOPED_TRACE(begun);
      CameraFakes fakes(begun);
      const HandlerRun run = update(0, true);
      EXPECT_TRUE(run.returned_popping(1));
      EXPECT_EQ(run.eax(), kCamera);
      const Calls clear = calls_of(game::kCameraClear);
      ASSERT_EQ(clear.size(), 1u);
      EXPECT_EQ(clear[0][0], kCamera);
      EXPECT_EQ(mem::read_u32(clear[0][1]), 0x00FFFFFFu);  // the clear colour's cell
      EXPECT_EQ(clear[0][2], 3u);
      std::vector<uint32_t> expected = {game::kCameraClear, game::kCameraBeginUpdate};
      if (begun != 0) expected.insert(expected.end(), {game::kShadowCameraInvert, game::kCameraEndUpdate});
      EXPECT_EQ(sequence_of(kCameraRoutines), expected);
      for (const GameCall& call : game_calls()) {
        if (call.address == game::kShadowCameraInvert) {
          EXPECT_EQ(call.ecx(), kShadowCamera);
        }
      }
      // Printed by the first update, whether it began or not.
      EXPECT_EQ(run.log, begun == 0 ? "[SP] shadows: CShadowCamera::Update takes the entity\n" : "");
      clear_game_fakes();
    }
  });
}

// A ped with a weapon worn on the back and a jetpack: its clump, then its weapon clump
// twice (at the hand and at the back) through the shadow renderer and never the clump
// render, then the jetpack, all before the camera's raster is inverted.
TEST_F(StablePatchShadows, APedsWeaponAndJetpackAreDrawnIntoItsShadow) {
  expect_in_child([] {
    using Scene = PedWeaponScene;
    constexpr uint32_t kPedAtomic = 0x00920000, kWeaponAtomic = 0x00921000, kTasks = 0x00922000;
    constexpr uint32_t kJetpack = 0x00923000;
    Scene scene(31, 0x08);
    mem::write<uint8_t>(Scene::kPed + 0x36, 0x1B);  // status 3, type 3: a ped
    make_atomic(kPedAtomic, true);
    make_clump(Scene::kPedClump, {kPedAtomic});
    make_atomic(kWeaponAtomic, true);
    make_clump(Scene::kWeapon, {kWeaponAtomic});
    mem::write_u32(Scene::kPed + 0x47C, kTasks);
    CameraFakes fakes(1);
    fake_game_routine(game::kPedJetpackTask, kStdcall, 0).returns(kJetpack);
    const GameFake& jetpack = fake_game_routine(game::kJetpackRender, kStdcall, 1);

    const HandlerRun run = update(Scene::kPed, true);
    EXPECT_TRUE(run.returned_popping(1));
    EXPECT_EQ(calls_of(game::kShadowAtomicRender), (Calls{{kPedAtomic}, {kWeaponAtomic}, {kWeaponAtomic}}));
    EXPECT_EQ(scene.placed_from, (std::vector<int>{134, 134}));
    EXPECT_TRUE(calls_of(game::kClumpRender).empty());
    ASSERT_EQ(jetpack.calls().size(), 1u);
    EXPECT_EQ(jetpack.calls()[0].ecx(), kJetpack);
    EXPECT_EQ(jetpack.calls()[0].args, (std::vector<uint32_t>{Scene::kPed}));
    for (const GameCall& call : game_calls()) {
      if (call.address == game::kPedJetpackTask) {
        EXPECT_EQ(call.ecx(), kTasks);
      }
    }
    EXPECT_EQ(sequence_of({game::kShadowAtomicRender, game::kJetpackRender, game::kShadowCameraInvert}),
              (std::vector<uint32_t>{game::kShadowAtomicRender, game::kShadowAtomicRender, game::kShadowAtomicRender,
                                     game::kJetpackRender, game::kShadowCameraInvert}));
    EXPECT_EQ(run.log,
              "[SP] shadows: a ped's weapon is drawn into its shadow\n"
              "[SP] shadows: CShadowCamera::Update takes the entity\n");

    // Without a jetpack task nothing is asked of it; without intelligence not even the task.
    fake_game_routine(game::kPedJetpackTask, kStdcall, 0).returns(0);
    EXPECT_EQ(update(Scene::kPed, true).log, "");
    EXPECT_EQ(jetpack.calls().size(), 1u);
    mem::write_u32(Scene::kPed + 0x47C, 0);
    const size_t asked = calls_of(game::kPedJetpackTask).size();
    update(Scene::kPed);
    EXPECT_EQ(calls_of(game::kPedJetpackTask).size(), asked);
  });
}

TEST_F(StablePatchShadows, StoredShadowsAreDrawnWithTheAlphaTestSetToAlways) {
  expect_in_child([] {
    fake_render_states();
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 0).does([](X86State&, const GameCall&) {
      EXPECT_EQ(calls_of(kStateSet), (Calls{{29, 8}}));
    });
    const HandlerRun run = run_redirected(find_symbol("sp_render_shadows_alpha_always"), kSite, kOriginal);
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(calls_of(kStateSet), (Calls{{29, 8}, {29, 129}}));
    EXPECT_EQ(run.log, "[SP] shadows: static and stored shadows drawn with the alpha test set to always\n");
  });
}

TEST_F(StablePatchShadows, TheStencilPadsAreMadeOnceAndHandedOutEachTime) {
  expect_in_child([] {
    uint32_t pads = 0;
    for (int round = 0; round < 2; ++round) {
      for (const uint32_t cell : game::kStencilShadowPads) mem::write_u32(cell, 0);
      const HandlerRun run = run_hook(find_mid_hook("sp_stencil_shadow_pads"), 0x711DF0);
      EXPECT_EQ(run.resume, game::kResumeStencilShadowPads);
      if (round == 0) pads = mem::read_u32(game::kStencilShadowPads[0]);
      ASSERT_NE(pads, 0u);
      for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(mem::read_u32(game::kStencilShadowPads[i]), pads + 0x6000 * i);
      EXPECT_EQ(run.log, round == 0 ? fmt::format("[SP] stencil shadows: three 24 KB pads allocated once at "
                                                  "0x{:08x}\n",
                                                  pads)
                                    : "");
    }
    // The block is the guest's to write, all 0x12000 bytes of it.
    EXPECT_TRUE(mem::range_ok(pads, 0x12000));
    mem::write_u32(pads + 0x12000 - 4, 1);
  });
}

TEST_F(StablePatchShadows, AShadowPointIsMovedByTheEntitysWholeMatrix) {
  constexpr uint32_t kEntity = 0x00900000, kMatrix = 0x00901000, kPoint = 0x00902000;
  // Right, up, at and position rows, each followed by a word that must not be read.
  const float rows[4][4] = {{1, 2, 3, 1e30f}, {4, 5, 6, 1e30f}, {7, 8, 9, 1e30f}, {10, 20, 30, 1e30f}};
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t k = 0; k < 4; ++k) mem::write<float>(kMatrix + 16 * r + 4 * k, rows[r][k]);
  const auto point = [&] {
    return std::vector<float>{mem::read<float>(kPoint), mem::read<float>(kPoint + 4), mem::read<float>(kPoint + 8)};
  };
  const auto run_at = [&](const std::vector<float>& p) {
    for (uint32_t k = 0; k < 3; ++k) mem::write<float>(kPoint + 4 * k, p[k]);
    return run_hook(find_mid_hook("sp_shadow_point_transform"), 0x7098B0,
                    {.registers = {{Reg::edi, kEntity}, {Reg::esi, kPoint + 4}}, .capture_log = false});
  };
  // No matrix: the game's own code runs on the point.
  EXPECT_EQ(run_at({1, 10, 100}).resume, 0x7098B0u);
  EXPECT_EQ(point(), (std::vector<float>{1, 10, 100}));
  mem::write_u32(kEntity + 0x14, kMatrix);
  struct Case {
    std::vector<float> in, out;
  };
  for (const Case& c : {Case{{1, 10, 100}, {751, 872, 993}}, Case{{0, 0, 0}, {10, 20, 30}},
                        Case{{-1, 0, 0.5f}, {12.5f, 22, 31.5f}}}) {
    const HandlerRun run = run_at(c.in);
    EXPECT_EQ(run.resume, game::kResumeShadowPointTransform);
    EXPECT_EQ(point(), c.out);
  }
}

}  // namespace
}  // namespace vl::host::native
