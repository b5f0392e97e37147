// What mission scripts put on the screen: the layouts their names give, where their
// texts, rectangles and menus are anchored on a 2560 x 1080 screen (2.25 pixels per
// 640-unit; C 560, R 800 and L 385.75 pixels), lines shrunk to fit, and the game's
// records put back after each draw.
#include "vl/host/native/widescreen_hud.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "widescreen_test_support.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000, kHook = 0x00402000;
constexpr uint32_t kScript = 0x00C00000, kOtherScript = 0x00C00100;
constexpr uint32_t kHudScaleX = 0x00C00200;  // the float the operand word points at
constexpr uint32_t kPanel = 0x00C01000;
constexpr float kT = 2.25f;  // pixels per 640-unit
constexpr float kC = 560, kR = 800, kL = 385.75f;

struct Text {
  const char* key;
  uint8_t layer;
  float x, y = 10, wrap = 600, scale = 1;
  uint8_t align_b = 0, leftwards = 0, align_a = 0;
};

uint32_t text_at(uint32_t i) { return game::kScriptTexts + 68 * i; }
uint32_t rect_at(uint32_t j) { return game::kScriptRects + 60 * j; }

void write_text(uint32_t i, const Text& t, uint8_t layout, uint32_t owner = kScript) {
  const uint32_t a = text_at(i);
  mem::write<float>(a, t.scale);
  mem::write<uint8_t>(a + 12, t.align_a);
  mem::write<uint8_t>(a + 13, t.align_b);
  mem::write<float>(a + 16, t.wrap);
  mem::write<uint8_t>(a + 35, t.layer);
  mem::write<uint8_t>(a + 36, t.leftwards);
  mem::write<float>(a + 44, t.x);
  mem::write<float>(a + 48, t.y);
  mem::write_cstr(a + 52, t.key);
  g_text_layouts[i] = layout;
  g_text_owners[i] = owner;
}

struct Box {
  uint32_t kind;
  uint8_t layer;
  float x0, y0, x1, y1;
};

void write_rect(uint32_t j, const Box& b, uint8_t layout, uint32_t owner = kScript) {
  const uint32_t a = rect_at(j);
  mem::write_u32(a, b.kind);
  mem::write<uint8_t>(a + 4, b.layer);
  mem::write<float>(a + 8, b.x0);
  mem::write<float>(a + 12, b.y0);
  mem::write<float>(a + 16, b.x1);
  mem::write<float>(a + 20, b.y1);
  g_rect_layouts[j] = layout;
  g_rect_owners[j] = owner;
}

std::vector<uint8_t> records() {
  std::vector<uint8_t> bytes(6528 + 7680);
  mem::copy_out(bytes.data(), game::kScriptTexts, 6528);
  mem::copy_out(bytes.data() + 6528, game::kScriptRects, 7680);
  return bytes;
}

class WidescreenScriptText : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    g_last_script = g_text_mark = g_rect_mark = 0;
    std::memset(g_text_layouts, 0, sizeof g_text_layouts);
    std::memset(g_text_owners, 0, sizeof g_text_owners);
    std::memset(g_rect_layouts, 0, sizeof g_rect_layouts);
    std::memset(g_rect_owners, 0, sizeof g_rect_owners);
    set_screen(2560, 1080);
    mem::write_u32(game::kHudScaleXOperand, kHudScaleX);
    mem::write<float>(kHudScaleX, 0.0015625f);
  }
};

// The text width's buffers are taken from the guest heap on first use and kept, so this
// case comes first: without them the width is 0 and the game is not called.
TEST_F(WidescreenScriptText, TextWidthWithoutItsBuffersIsZero) {
  expect_in_child([] {
    write_text(0, {"KEY", 1, 100}, kShrunk);
    const ExhaustedHeap heap;
    EXPECT_EQ(script_text_width(current_thread()->state, 0), 0);
    EXPECT_TRUE(game_calls().empty());
  });
}

TEST_F(WidescreenScriptText, ScriptNamesGiveTheirRecordsLayouts) {
  struct Case {
    const char* name;  // 8 characters at most; without a zero byte when it fills them
    uint8_t layout;
  };
  const Case cases[] = {
      {"ROULETE", 3}, {"roulette", 0}, {"BlackJ", 3}, {"wof", 1},   {"wof2", 0},    {"LOWR", 1},
      {"pool2", 1},   {"sweet6", 1},   {"tria", 2},   {"cprace", 2}, {"TORENO1", 2}, {"mtbiker", 2},
      {"otb", 4},     {"", 0},
  };
  const auto command = [](uint32_t script) {
    run_hook(find_mid_hook("ws_script_command"), kHook, {.registers = {{Reg::ecx, script}}});
  };
  // Records made before any script ran keep what they had.
  g_text_layouts[0] = 9;
  mem::write<uint16_t>(game::kScriptTextCount, 1);
  command(kScript);
  EXPECT_EQ(g_text_layouts[0], 9);
  EXPECT_EQ(g_last_script, kScript);
  uint16_t texts = 1, rects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(mem::ptr(kScript + 8), 0, 8);
    std::memcpy(mem::ptr(kScript + 8), c.name, std::strlen(c.name));
    // The script makes a text and a rectangle, then another script runs a command.
    mem::write<uint16_t>(game::kScriptTextCount, ++texts);
    mem::write<uint16_t>(game::kScriptRectCount, ++rects);
    command(kOtherScript);
    EXPECT_EQ(g_text_layouts[texts - 1], c.layout);
    EXPECT_EQ(g_text_owners[texts - 1], kScript);
    EXPECT_EQ(g_rect_layouts[rects - 1], c.layout);
    EXPECT_EQ(g_rect_owners[rects - 1], kScript);
    command(kScript);  // nothing new: the other script's name is never read
    EXPECT_EQ(g_text_owners[texts - 1], kScript);
  }
  // A new frame of records starts again from the first.
  std::memcpy(mem::ptr(kScript + 8), "otb\0\0\0\0\0", 8);
  mem::write<uint16_t>(game::kScriptTextCount, 1);
  mem::write<uint16_t>(game::kScriptRectCount, 200);  // more than the records there are
  command(kScript);
  EXPECT_EQ(g_text_layouts[0], 4);
  EXPECT_EQ(g_rect_layouts[127], 4);
  EXPECT_EQ(g_text_mark, 1u);
  EXPECT_EQ(g_rect_mark, 128u);
}

TEST_F(WidescreenScriptText, TextsAndRectanglesAreAnchoredByLayoutAndPosition) {
  const std::vector<uint8_t> before_writes = records();
  write_text(0, {"A", 1, 500}, kRight);
  write_text(1, {"B", 1, 300}, kRight);
  write_text(2, {"C", 1, 100}, kLeft);
  write_text(3, {"D", 1, 500}, kCentred);
  write_text(4, {"E", 2, 500}, kRight);                          // another layer
  write_text(5, {"F", 1, 500, 100}, kByPosition);                // inside box 0
  write_text(6, {"G", 1, 500, 10, 600, 1, 1}, kRight);          // its wrap limit stays
  write_text(7, {"", 1, 500}, kRight);                           // not used
  write_text(8, {"H", 1, 500, 100}, kByPosition, kOtherScript);  // box 0 is another script's
  write_rect(0, {2, 1, 420 * kT, 200, 600 * kT, 300}, kByPosition);
  write_rect(1, {2, 1, 200 * kT, 400, 100 * kT, 450}, kByPosition);
  write_rect(2, {2, 1, 300 * kT, 400, 350 * kT, 450}, kByPosition);
  write_rect(3, {1, 1, 100 * kT, 400, 9999, 450}, kLeft);
  write_rect(4, {0, 1, 100, 400, 200, 450}, kLeft);
  write_rect(5, {2, 2, 100, 400, 200, 450}, kLeft);
  write_rect(6, {2, 1, 500 * kT, 400, 600 * kT, 450}, kLeft);  // too far right to sit beside the radar
  const std::vector<uint8_t> before = records();
  ASSERT_NE(before, before_writes);

  std::vector<float> xs, wraps, x0s, x1s;
  GameFake& draw = fake_game_routine(kOriginal, kCdecl, 1).does([&](X86State&, const GameCall&) {
    for (uint32_t i = 0; i < 9; ++i) {
      xs.push_back(mem::read<float>(text_at(i) + 44));
      wraps.push_back(mem::read<float>(text_at(i) + 16));
    }
    for (uint32_t j = 0; j < 7; ++j) {
      x0s.push_back(mem::read<float>(rect_at(j) + 8));
      x1s.push_back(mem::read<float>(rect_at(j) + 16));
    }
  });
  const HandlerRun run = run_redirected(find_symbol("ws_draw_script_text"), kSite, kOriginal, {.words = {0x7701}});
  ASSERT_EQ(draw.calls().size(), 1u);
  EXPECT_EQ(draw.calls()[0].args[0], 1u);  // the layer's byte
  const std::vector<float> text_shift = {kR / kT, kC / kT, kL / kT, kC / kT, 0, kR / kT, kR / kT, 0, kC / kT};
  const float texts_x[] = {500, 300, 100, 500, 500, 500, 500, 500, 500};
  for (uint32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(xs[i], texts_x[i] + text_shift[i], 1e-3);
    EXPECT_NEAR(wraps[i], 600 + (i == 6 ? 0 : text_shift[i]), 1e-3);
  }
  const std::vector<float> rect_shift = {kR, kL, kC, kL, 0, 0, kC};
  const float rects_x0[] = {420 * kT, 200 * kT, 300 * kT, 100 * kT, 100, 100, 500 * kT};
  const float rects_x1[] = {600 * kT, 100 * kT, 350 * kT, 9999, 200, 200, 600 * kT};
  for (uint32_t j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(x0s[j], rects_x0[j] + rect_shift[j], 1e-3);
    EXPECT_NEAR(x1s[j], rects_x1[j] + (j == 3 ? 0 : rect_shift[j]), 1e-3);  // a single-x rectangle keeps x1
  }
  EXPECT_EQ(records(), before);
  EXPECT_TRUE(run.returned_popping(0));
}

// Fake text routines: the lookup gives the key's text, the number insertion and the width
// of the text whose index the game's text count holds while it is measured.
struct Measure {
  std::vector<float> widths;  // by text index
  std::vector<std::string> keys;
  std::vector<std::vector<uint32_t>> insertions;
  std::vector<uint32_t> measured;
};
void fake_text_routines(Measure& m) {
  fake_game_routine(game::kTextLookup, kStdcall, 1).returns(0x00C20000).does([&](X86State&, const GameCall& c) {
    EXPECT_EQ(c.ecx(), game::kGameText);
    std::vector<char> key(16);
    mem::copy_out(key.data(), c.args[0], 16);
    m.keys.emplace_back(key.begin(), key.end());
  });
  fake_game_routine(game::kInsertNumbers, kCdecl, 8).does([&](X86State&, const GameCall& c) {
    m.insertions.push_back(c.args);
  });
  fake_game_routine(game::kTextWidth, kCdecl, 3).does([&](X86State& s, const GameCall& c) {
    EXPECT_EQ(c.args[1], 1u);
    EXPECT_EQ(c.args[2], 1u);
    m.measured.push_back(c.args[0]);
    x87_push(s, m.widths.at(mem::read<uint16_t>(game::kScriptTextCount)));
  });
}

TEST_F(WidescreenScriptText, LinesShrinkToFitBeforeTheirNeighbours) {
  // Text 0 ends at its x (it extends leftwards) and is drawn first; text 1 must end 8
  // units before text 0's left end: 300 - 50 - 8 = 242, so 142 of its 284 units fit.
  write_text(0, {"NB", 1, 300, 10, 600, 1, 0, 1}, kShrunk);
  write_text(1, {"LONG", 1, 100, 10, 400, 1}, kShrunk);
  mem::write_u32(text_at(1) + 60, 11);
  mem::write_u32(text_at(1) + 64, 22);
  write_text(2, {"PL_05", 1, 100, 20, 150, 2}, kLeft);   // 49.5 units to its wrap limit
  write_text(3, {"PL_050", 1, 100, 20, 150, 2}, kLeft);  // not one of the two lines
  write_text(4, {"OTHER", 1, 100, 30, 400, 1, 0, 0, 1}, kShrunk);  // aligned: not fitted
  mem::write<uint16_t>(game::kScriptTextCount, 5);
  Measure m;
  m.widths = {50, 284, 99, 1000, 1000};
  fake_text_routines(m);
  std::vector<float> scales;
  fake_game_routine(kOriginal, kCdecl, 1).does([&](X86State&, const GameCall&) {
    for (uint32_t i = 0; i < 5; ++i) scales.push_back(mem::read<float>(text_at(i)));
  });
  run_redirected(find_symbol("ws_draw_script_text"), kSite, kOriginal, {.words = {1}});
  EXPECT_EQ(scales, (std::vector<float>{1, 0.5f, 1, 2, 1}));
  EXPECT_EQ(m.keys, (std::vector<std::string>{std::string("NB") + std::string(14, '\0'),
                                               std::string("LONG") + std::string(12, '\0'),
                                               std::string("PL_05") + std::string(11, '\0')}));
  ASSERT_EQ(m.insertions.size(), 3u);
  EXPECT_EQ(m.insertions[1][0], 0x00C20000u);
  EXPECT_EQ(std::vector<uint32_t>(m.insertions[1].begin() + 1, m.insertions[1].end() - 1),
            (std::vector<uint32_t>{11, 22, ~0u, ~0u, ~0u, ~0u}));
  EXPECT_EQ(m.insertions[1].back(), m.measured[1]);  // the text with its numbers is measured
  EXPECT_EQ(mem::read<uint16_t>(game::kScriptTextCount), 5);
}

TEST_F(WidescreenScriptText, ScriptMenusAreAnchoredWherePanelsSit) {
  struct Case {
    uint32_t m;
    uint32_t panel;  // at the menu's index
    float x;         // the panel's x, pixels
    uint8_t kept;    // the front end keeps things where the game put them
    float shift;
  };
  const Case cases[] = {
      {0, kPanel, 100 * kT, 0, kL}, {1, kPanel, 500 * kT, 0, kR}, {0, kPanel, 300 * kT, 0, kC},
      {0, kPanel, 100 * kT, 1, 0},  {1, 0, 0, 0, 0},              {2, kPanel, 100 * kT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m << " " << c.x << " " << int(c.kept));
    for (const char* entry : {"call", "tail a", "tail b"}) {
      SCOPED_TRACE(entry);
      mem::write_u32(game::kScriptMenuPanels, 0);
      mem::write_u32(game::kScriptMenuPanels + 4, 0);
      if (c.m <= 1) mem::write_u32(game::kScriptMenuPanels + 4 * c.m, c.panel);
      mem::write<float>(kPanel + 0x40C, c.x);
      mem::write<uint8_t>(game::kMapSpritesKept, c.kept);
      const std::string name = entry;
      const uint32_t routine = name == "call"     ? kOriginal
                               : name == "tail a" ? game::kScriptMenuDrawA
                                                  : game::kScriptMenuDrawB;
      float drawn_at = -1;
      GameFake& menu = fake_game_routine(routine, kCdecl, 2).does([&](X86State&, const GameCall&) {
        drawn_at = mem::read<float>(kPanel + 0x40C);
      });
      const std::vector<uint32_t> words = {c.m | 0x100, 0x05 | 0x300};
      if (name == "call") {
        const HandlerRun run = run_redirected(find_symbol("ws_script_menu_call"), kSite, kOriginal, {.words = words});
        EXPECT_TRUE(run.returned_popping(0));
      } else {
        const HandlerRun run = run_hook(find_mid_hook(name == "tail a" ? "ws_script_menu_tail_a"
                                                                         : "ws_script_menu_tail_b"),
                                        kHook, {.words = {0x00401234, words[0], words[1]}});
        EXPECT_EQ(run.resume, 0x00401234u);
        EXPECT_EQ(run.after.gpr.esp.value, run.entry_esp + 4);
      }
      ASSERT_EQ(menu.calls().size(), 1u);
      EXPECT_EQ(menu.calls()[0].args, (std::vector<uint32_t>{c.m, 5}));
      if (c.panel != 0 && c.m <= 1) {
        EXPECT_NEAR(drawn_at, c.x + c.shift, 1e-3);
      }
      EXPECT_EQ(mem::read<float>(kPanel + 0x40C), c.x);
      clear_game_fakes();
    }
  }
}

}  // namespace
}  // namespace vl::host::native
