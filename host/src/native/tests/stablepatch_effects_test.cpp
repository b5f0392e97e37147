// StablePatch's effects: skinned atomics left on their skin pipeline, the post effects
// started again after a video mode change, and the photo's surface unlocked and released
// through its vtable.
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

class StablePatchEffects : public NativeTest {};

// An atomic whose pipeline (at +108) has the plugin id at +44.
constexpr uint32_t kAtomic = 0x00A10000, kPipeline = 0x00A10200;

TEST_F(StablePatchEffects, OnlyASkinnedAtomicKeepsItsPipeline) {
  struct Case {
    const char* name;
    uint32_t pipeline;
    uint32_t plugin;
    bool skipped;
  };
  const Case cases[] = {
      {"no pipeline", 0, 278, false},
      {"the skin pipeline", kPipeline, 278, true},
      {"another plugin's", kPipeline, 277, false},
      {"the skin id in a higher byte", kPipeline, 278 << 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child([&] {
      mem::write_u32(kAtomic + 108, c.pipeline);
      mem::write_u32(kPipeline + 44, c.plugin);
      const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(0x0B1D);
      const HandlerRun run = run_redirected(find_symbol("sp_building_pipeline_skip_skinned"), kSite, kOriginal,
                                            {.words = {kAtomic}});
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(original.calls().size(), c.skipped ? 0u : 1u);
      EXPECT_EQ(run.eax(), c.skipped ? kAtomic : 0x0B1Du);
      EXPECT_EQ(run.log, c.skipped ? "[SP] pipelines: a skinned atomic keeps its skin pipeline\n" : "");
      if (c.skipped) {
        EXPECT_EQ(run_redirected(find_symbol("sp_building_pipeline_skip_skinned"), kSite, kOriginal,
                                 {.words = {kAtomic}}).log, "");
      }
    });
  }
}

TEST_F(StablePatchEffects, AfterAModeChangeTheBackBufferVerticesAreSetUpAndTheHeatHazeStartsAgain) {
  expect_in_child([] {
    mem::write_u32(game::kScreenWidth, 1920);
    mem::write_u32(game::kScreenHeight, 1080);
    mem::write_u32(game::kHeatHazeState, 2);
    const GameFake& setup =
        fake_game_routine(game::kPostFxBackBufferVertices, kCdecl, 0).does([](X86State& state, const GameCall&) {
          EXPECT_EQ(mem::read_u32(game::kHeatHazeState), 0xFFFFFFFFu);  // reset before the set-up
          state.gpr.eax.value = state.gpr.ecx.value = state.gpr.edx.value = 0x0BAD0BAD;
        });
    const HandlerRun run = run_hook(find_mid_hook("sp_video_mode_post_fx"), 0x745C70);
    EXPECT_EQ(run.resume, 0x745C70u);
    EXPECT_EQ(setup.calls().size(), 1u);
    EXPECT_EQ(mem::read_u32(game::kHeatHazeState), 0xFFFFFFFFu);
    EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
    EXPECT_EQ(run.log,
              "[SP] post effects: back buffer vertices set up after the mode change (1920x1080), heat haze "
              "reinitialises\n");
    // The next mode change does the same, quietly.
    mem::write_u32(game::kScreenWidth, 800);
    mem::write_u32(game::kHeatHazeState, 0);
    EXPECT_EQ(run_hook(find_mid_hook("sp_video_mode_post_fx"), 0x745C70).log, "");
    EXPECT_EQ(setup.calls().size(), 2u);
    EXPECT_EQ(mem::read_u32(game::kHeatHazeState), 0xFFFFFFFFu);
  });
}

// A Direct3D 9 surface in guest memory: its vtable's UnlockRect (+56) and Release (+8),
// both stdcall on the surface, and a reference count that Release lowers.
constexpr uint32_t kSurface = 0x00A20000, kVtable = 0x00A20100, kUnlock = 0x00402000, kRelease = 0x00402100;

TEST_F(StablePatchEffects, ThePhotosSurfaceIsUnlockedThenReleasedThroughItsVtable) {
  expect_in_child([] {
    mem::write_u32(kSurface, kVtable);
    mem::write_u32(kVtable + 56, kUnlock);
    mem::write_u32(kVtable + 8, kRelease);
    uint32_t references = 3;
    std::vector<std::string> order;
    fake_game_routine(kUnlock, kStdcall, 1).does([&](X86State& state, const GameCall&) {
      order.push_back("unlock");
      state.gpr.eax.value = 0;
    });
    fake_game_routine(kRelease, kStdcall, 1).does([&](X86State& state, const GameCall&) {
      order.push_back("release");
      state.gpr.eax.value = --references;
    });
    auto grab = [](uint32_t surface) {
      return run_hook(find_mid_hook("sp_grab_screen_release_surface"), 0x7460A0,
                      {.words = {0x5EED, surface}, .registers = {{Reg::eax, 1}}});
    };
    const HandlerRun first = grab(kSurface);
    EXPECT_EQ(first.resume, 0x7460A0u);
    EXPECT_EQ(first.eax(), 1u);
    EXPECT_TRUE(first.kept({Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
    EXPECT_EQ(order, (std::vector<std::string>{"unlock", "release"}));
    for (const GameCall& call : game_calls()) EXPECT_EQ(call.args, std::vector<uint32_t>{kSurface});
    EXPECT_EQ(first.log,
              "[SP] photo: psGrabScreen unlocks and releases the back buffer surface\n"
              "[SP] photo: back buffer surface 0x00a20000 released, 2 references left\n");
    // Every release is reported.
    EXPECT_EQ(grab(kSurface).log, "[SP] photo: back buffer surface 0x00a20000 released, 1 references left\n");
    // No surface: nothing is called.
    order.clear();
    const HandlerRun none = grab(0);
    EXPECT_EQ(none.log, "");
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(none.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  });
}

}  // namespace
}  // namespace vl::host::native
