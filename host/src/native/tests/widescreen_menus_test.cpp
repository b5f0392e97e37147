// The front-end menus on the canvas, with a fake at the displaced menu routine and the
// Direct3D 9 recorder; the calls that need the real screen; the scoped 2D offsets of HUD
// elements and menu pages; and the menus of mission scripts.
#include "vl/host/native/widescreen_hud.hpp"

#include <bit>
#include <string>
#include <vector>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_d3d9.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "widescreen_test_support.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000;
constexpr uint32_t kMenu = 0x00C00000;
constexpr uint32_t kEngine = 0x00C10000;  // the render engine; its first word: 2D drawing pending
constexpr uint32_t kHook = 0x00402000;

class WidescreenMenus : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    g_canvas = {};
  }

  // A shown menu on its first page with its three mouse x values.
  static void write_menu(uint8_t shown = 1, uint8_t page = 0) {
    mem::write<uint8_t>(kMenu + 0x5C, shown);
    mem::write<uint8_t>(kMenu + 0x15D, page);
    mem::write<int32_t>(kMenu + 0xBC, 1000);
    mem::write<int32_t>(kMenu + 0xE0, 1100);
    mem::write<int32_t>(kMenu + 0x1AF8, 1200);
  }
  static std::vector<int32_t> mouse() {
    return {mem::read<int32_t>(kMenu + 0xBC), mem::read<int32_t>(kMenu + 0xE0), mem::read<int32_t>(kMenu + 0x1AF8)};
  }

  // 2D drawing pending, and the 2D offset the device held at each flush.
  std::vector<float>& pending_2d() {
    flushed_at_.clear();
    mem::write_u32(game::kRenderEngine, kEngine);
    mem::write_u32(kEngine, 1);
    fake_game_routine(game::kFlush2d, kCdecl, 0).does([this](X86State&, const GameCall&) {
      flushed_at_.push_back(d3d9.offset());
    });
    return flushed_at_;
  }

 private:
  std::vector<float> flushed_at_;
};

// What the displaced menu routine saw.
struct Inside {
  int32_t width = 0;
  float offset = 0;
  MaskWidening widening;
  std::vector<int32_t> mouse;
  uint32_t ecx = 0;
};

// An operand slot bound to ws_menu_scaled_width (W / H x 480), so that a test sees when
// the slots were refreshed and with which width.
constexpr uint32_t kSlotSite = 0x00403000;
void bind_width_slot() {
  const uint8_t fld[] = {0xD9, 0x05, 0x10, 0x30, 0x40, 0x00};  // fld dword [0x403010]
  mem::copy_in(kSlotSite, fld, sizeof fld);
  const ManifestRun run = apply_manifest(
      "- addr: 0x00403000\n  kind: operand_slot\n  source: widescreen\n  group: menu\n"
      "  target: ws_menu_scaled_width\n");
  ASSERT_TRUE(run.applied) << run.applied.error();
}
float width_slot() { return mem::read<float>(operand_slot_of(kSlotSite)); }

TEST_F(WidescreenMenus, AMenuOnAWideScreenDrawsOnTheCanvas) {
  expect_in_child([this] {
    set_screen(2560, 1080);
    bind_width_slot();
    write_menu();
    const std::vector<float>& flushes = pending_2d();
    d3d9.reset(7);  // the offset before the menu
    Inside inside;
    float slot_inside = 0;
    fake_game_routine(kOriginal, kStdcall, 0).returns(0x77).does([&](X86State&, const GameCall& call) {
      inside = {mem::read<int32_t>(game::kScreenWidth), d3d9.offset(), d3d9.widening(), mouse(), call.ecx()};
      slot_inside = width_slot();
    });
    const HandlerRun run =
        run_redirected(find_symbol("ws_menu_draw_call"), kSite, kOriginal, {.registers = {{Reg::ecx, kMenu}}});
    EXPECT_EQ(inside.width, 1920);
    EXPECT_EQ(inside.offset, 320);
    EXPECT_EQ(inside.widening, (MaskWidening{320, 1920, 1080}));
    EXPECT_EQ(inside.mouse, (std::vector<int32_t>{680, 780, 880}));
    EXPECT_EQ(inside.ecx, kMenu);
    EXPECT_FLOAT_EQ(slot_inside, 1920.0f / 1080 * 480);
    // The drawing before the menu is flushed unshifted, the menu's own shifted.
    EXPECT_EQ(flushes, (std::vector<float>{7, 320}));

    EXPECT_EQ(mem::read<int32_t>(game::kScreenWidth), 2560);
    EXPECT_EQ(d3d9.offset(), 7);
    EXPECT_EQ(d3d9.widening(), MaskWidening{});
    EXPECT_FLOAT_EQ(width_slot(), 2560.0f / 1080 * 480);
    EXPECT_EQ(mouse(), (std::vector<int32_t>{1000, 1100, 1200}));
    EXPECT_EQ(g_canvas.active, 0u);
    EXPECT_EQ(run.eax(), 0x77u);
    EXPECT_TRUE(run.returned_popping(0));
  });
}

TEST_F(WidescreenMenus, OtherwiseTheMenuRoutineIsOnlyCalled) {
  struct Case {
    const char* what;
    int32_t w;
    uint8_t shown, page;
    bool fullscreen_map;
    uint32_t active;
  };
  const Case cases[] = {
      {"a screen of the menu aspect", 1920, 1, 0, false, 0},
      {"a hidden menu", 2560, 0, 0, false, 0},
      {"the map page with the full-screen map", 2560, 1, 5, true, 0},
      {"a menu draw on the canvas already", 2560, 1, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_in_child([&] {
      use_bundle_schema({std::string("widescreen.fullscreen_map=") + (c.fullscreen_map ? "true" : "false")});
      set_screen(c.w, 1080);
      write_menu(c.shown, c.page);
      g_canvas.active = c.active;
      pending_2d();
      Inside inside;
      GameFake& menu = fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State&, const GameCall& call) {
        inside = {mem::read<int32_t>(game::kScreenWidth), 0, {}, mouse(), call.ecx()};
      });
      const HandlerRun run =
          run_redirected(find_symbol("ws_menu_input_call"), kSite, kOriginal, {.registers = {{Reg::ecx, kMenu}}});
      EXPECT_EQ(menu.calls().size(), 1u);
      EXPECT_EQ(inside.width, c.w);
      EXPECT_EQ(inside.mouse, (std::vector<int32_t>{1000, 1100, 1200}));
      EXPECT_EQ(inside.ecx, kMenu);
      EXPECT_TRUE(d3d9.calls().empty());
      EXPECT_EQ(game_calls().size(), 1u);  // no flush
      EXPECT_TRUE(run.returned_popping(0));
    });
  }
  // The map page without the full-screen map is drawn on the canvas.
  set_screen(2560, 1080);
  write_menu(1, 5);
  int32_t width = 0;
  fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State&, const GameCall&) {
    width = mem::read<int32_t>(game::kScreenWidth);
  });
  run_redirected(find_symbol("ws_menu_draw_call"), kSite, kOriginal, {.registers = {{Reg::ecx, kMenu}}});
  EXPECT_EQ(width, 1920);
}

// A video-mode call inside a menu (made by the menu routine through its own redirected
// call site) sees the real screen; the canvas is built again from the width it leaves.
TEST_F(WidescreenMenus, CallsInsideAMenuSeeTheRealScreen) {
  constexpr uint32_t kModeSite = 0x00407000, kModeOriginal = 0x00408000;
  constexpr uint32_t kMouseSite = 0x00407100, kMouseOriginal = 0x00408100;
  set_screen(2560, 1080);
  write_menu();
  register_redirect(kModeSite, kModeOriginal, find_symbol("ws_menu_video_mode"));
  register_redirect(kMouseSite, kMouseOriginal, find_symbol("ws_menu_centre_mouse"));
  Inside in_mode, in_mouse, after_mode;
  GameFake& mode = fake_game_routine(kModeOriginal, kCdecl, 1).does([&](X86State& s, const GameCall&) {
    in_mode = {mem::read<int32_t>(game::kScreenWidth), d3d9.offset(), d3d9.widening(), {}, 0};
    // A nested call of the real screen's keeps it.
    call_guest(s, alias_of(kMouseSite), {}, false);
    mem::write<int32_t>(game::kScreenWidth, 3440);
    s.gpr.eax.value = 0x31;
  });
  fake_game_routine(kMouseOriginal, kCdecl, 0).does([&](X86State&, const GameCall&) {
    in_mouse = {mem::read<int32_t>(game::kScreenWidth), d3d9.offset(), d3d9.widening(), {}, 0};
  });
  uint32_t mode_eax = 0;
  fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State& s, const GameCall&) {
    mode_eax = call_guest(s, alias_of(kModeSite), {4}, false);
    after_mode = {mem::read<int32_t>(game::kScreenWidth), d3d9.offset(), d3d9.widening(), mouse(), 0};
  });
  run_redirected(find_symbol("ws_menu_draw_call"), kSite, kOriginal, {.registers = {{Reg::ecx, kMenu}}});
  ASSERT_EQ(mode.calls().size(), 1u);
  EXPECT_EQ(mode.calls()[0].args, std::vector<uint32_t>{4});
  EXPECT_EQ(mode_eax, 0x31u);
  for (const Inside& real : {in_mode, in_mouse}) {
    EXPECT_EQ(real.width, 2560);
    EXPECT_EQ(real.offset, 0);
    EXPECT_EQ(real.widening, MaskWidening{});
  }
  EXPECT_EQ(after_mode.width, 1920);  // the canvas of 3440 x 1080
  EXPECT_EQ(after_mode.offset, 760);
  EXPECT_EQ(after_mode.widening, (MaskWidening{760, 1920, 1080}));
  EXPECT_EQ(mem::read<int32_t>(game::kScreenWidth), 3440);
  EXPECT_EQ(d3d9.offset(), 0);
  EXPECT_EQ(g_canvas.depth, 0u);
  EXPECT_EQ(g_canvas.active, 0u);

  // Outside a menu the call is only made.
  d3d9.reset();
  clear_game_fakes();
  GameFake& alone = fake_game_routine(kMouseOriginal, kCdecl, 0).returns(0x42);
  const HandlerRun run = run_redirected(find_symbol("ws_menu_centre_mouse"), kMouseSite, kMouseOriginal);
  EXPECT_EQ(alone.calls().size(), 1u);
  EXPECT_EQ(run.eax(), 0x42u);
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_TRUE(d3d9.calls().empty());
  EXPECT_EQ(mem::read<int32_t>(game::kScreenWidth), 3440);
}

// A guest unwind (any exception) out of the menu routine, or out of a call of the real
// screen's inside it, leaves the real screen behind.
TEST_F(WidescreenMenus, AnExceptionLeavesTheRealScreen) {
  struct Thrown {};
  constexpr uint32_t kModeSite = 0x00407000, kModeOriginal = 0x00408000;
  register_redirect(kModeSite, kModeOriginal, find_symbol("ws_menu_video_mode"));
  fake_game_routine(kModeOriginal, kCdecl, 1).does([](X86State&, const GameCall&) { throw Thrown{}; });
  for (const bool in_mode_call : {false, true}) {
    SCOPED_TRACE(in_mode_call ? "from the video-mode call" : "from the menu routine");
    expect_in_child([&] {
      set_screen(2560, 1080);
      bind_width_slot();
      write_menu();
      pending_2d();
      d3d9.reset(7);
      fake_game_routine(kOriginal, kStdcall, 0).does([&](X86State& s, const GameCall&) {
        if (in_mode_call) call_guest(s, alias_of(kModeSite), {4}, false);
        throw Thrown{};
      });
      EXPECT_THROW(run_redirected(find_symbol("ws_menu_draw_call"), kSite, kOriginal,
                                  {.registers = {{Reg::ecx, kMenu}}, .capture_log = false}),
                   Thrown);
      EXPECT_EQ(mem::read<int32_t>(game::kScreenWidth), 2560);
      EXPECT_FLOAT_EQ(width_slot(), 2560.0f / 1080 * 480);
      EXPECT_EQ(d3d9.offset(), 7);
      EXPECT_EQ(d3d9.widening(), MaskWidening{});
      EXPECT_EQ(mouse(), (std::vector<int32_t>{1000, 1100, 1200}));
      EXPECT_EQ(g_canvas.active, 0u);
      EXPECT_EQ(g_canvas.depth, 0u);
    });
  }
}

TEST_F(WidescreenMenus, HudElementsAndMenuPagesDrawWithAScopedOffset) {
  struct Case {
    const char* handler;
    int32_t w;
    std::vector<float> flushes;  // the offset at each flush; the second one is the element's
    float offset;                // inside the call
  };
  const Case cases[] = {
      {"ws_hud_element_left", 2560, {7, 320}, 320},   {"ws_hud_element_right", 2560, {7, -320}, -320},
      {"ws_hud_element_left", 1920, {}, 7},           {"ws_hud_element_right", 1920, {}, 7},
      {"ws_menu_page", 2560, {7, 560}, 560},          {"ws_menu_page", 1440, {7, 0}, 0},  // scoped even at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.handler << " on " << c.w);
    set_screen(c.w, 1080);
    write_menu();
    const std::vector<float>& flushes = pending_2d();
    d3d9.reset(7);
    float offset = -1;
    uint32_t ecx = 0;
    fake_game_routine(kOriginal, kCdecl, 0).returns(0x55).does([&](X86State&, const GameCall& call) {
      offset = d3d9.offset();
      ecx = call.ecx();
    });
    const HandlerRun run =
        run_redirected(find_symbol(c.handler), kSite, kOriginal, {.registers = {{Reg::ecx, kMenu}}});
    // C on a 4:3 screen is a few millionths off 0 (its first step is fused).
    EXPECT_NEAR(offset, c.offset, 1e-4);
    ASSERT_EQ(flushes.size(), c.flushes.size());
    for (size_t i = 0; i < flushes.size(); ++i) EXPECT_NEAR(flushes[i], c.flushes[i], 1e-4);
    EXPECT_EQ(d3d9.offset(), 7);
    if (std::string(c.handler) == "ws_menu_page") {
      EXPECT_EQ(ecx, kMenu);
    }
    EXPECT_EQ(run.eax(), 0x55u);
    EXPECT_TRUE(run.returned_popping(0));
    clear_game_fakes();
  }
}

TEST_F(WidescreenMenus, MenuMouseStaysInsideTheRealScreen) {
  struct Case {
    uint32_t active, depth;
    int32_t v, x;
  };
  const Case cases[] = {
      {1, 0, 100, 100}, {1, 0, 3000, 2240}, {1, 0, -320, -320}, {1, 0, -321, -320},
      {0, 0, 3000, 55}, {1, 1, 3000, 55},  // off the canvas, or on the real screen: untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.active << " " << c.depth << " " << c.v);
    g_canvas = {c.active, c.depth, 2560, 320.75f};
    mem::write<int32_t>(kMenu + 0xBC, 55);
    mem::write<int32_t>(kMenu + 0xE0, c.v);
    EXPECT_EQ(run_hook(find_mid_hook("ws_menu_mouse_range"), kHook, {.registers = {{Reg::esi, kMenu}}}).resume, kHook);
    EXPECT_EQ(mem::read<int32_t>(kMenu + 0xBC), c.x);
  }
  g_canvas = {};
}

// The menu tail hook draws the menu on the canvas and returns from the function it sits in.
TEST_F(WidescreenMenus, MenuTailHookReturnsFromItsFunction) {
  set_screen(2560, 1080);
  write_menu();
  int32_t width = 0;
  GameFake& draw = fake_game_routine(game::kMenuDraw, kStdcall, 0).does([&](X86State&, const GameCall&) {
    width = mem::read<int32_t>(game::kScreenWidth);
  });
  const HandlerRun run = run_hook(find_mid_hook("ws_menu_draw_tail"), kHook,
                                  {.words = {0x00401234, 9}, .registers = {{Reg::ecx, kMenu}}});
  ASSERT_EQ(draw.calls().size(), 1u);
  EXPECT_EQ(draw.calls()[0].ecx(), kMenu);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(run.resume, 0x00401234u);
  EXPECT_EQ(run.after.gpr.esp.value, run.entry_esp + 4);
  EXPECT_EQ(mem::read<int32_t>(game::kScreenWidth), 2560);
}

// Without a device bound, the hooks answer as a runtime without one.
TEST_F(WidescreenMenus, WithoutADeviceThereIsNoOffset) {
  set_direct3d9_hooks(nullptr);
  d3d9::set_offset_2d_x(320);
  d3d9::set_mask_widening(320, 1920, 1080);
  EXPECT_EQ(d3d9::offset_2d_x(), 0);
  EXPECT_TRUE(d3d9.calls().empty());
}

}  // namespace
}  // namespace vl::host::native
