// The widescreen HUD: the canvas, map and HUD-offset calculations, the 640 comparisons
// against the processor's own cmp, the map clamp and the loading bar.
#include "vl/host/native/widescreen_hud.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "widescreen_test_support.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

// Checks the HUD calculations first as plain functions, then through the slots, hooks and
// redirected calls the game reaches them by. A test sets the screen with set_screen(), puts the
// game's objects, stack words or instruction bytes into guest memory, runs one hook or handler and
// reads back registers, flags and memory. Sizes turn up in two units: screen pixels, and the
// game's 640 x 448 units, which the map canvas widens with the screen's aspect. Tests that depend
// on settings or on the remembered map centre run in a child, so that nothing carries over to the
// next one.
class WidescreenHud : public NativeTest {};

constexpr uint32_t kHook = 0x00402000;
constexpr uint32_t kBlock = 0x00C00000;

TEST_F(WidescreenHud, AspectTexts) {
  const std::pair<const char*, float> cases[] = {
      {"16:9", 16.0f / 9.0f},
      {"3:2", 1.5f},
      {"21:9", 21.0f / 9.0f},
      {"2.5:1", 2.5f},
      {"16", 0},
      {"", 0},
      {":9", 0},
      {"16:", 0},
      {"16:0", 0},
      {"a:9", 0},
      {"16:9x", 0},
      {"inf:1", 0},
      {"16 :9", 0},
  };
  // 0 is the answer for a text that is not exactly two usable numbers around a colon. The canvas
  // and HUD functions take that 0 as no limit, which is how "none" works in the tables below.
  for (const auto& [text, value] : cases) EXPECT_EQ(aspect_value(text), value) << '"' << text << '"';
}

TEST_F(WidescreenHud, CanvasWidthOverScreensAndAspects) {
  struct Case {
    int32_t w, h;
    const char* aspect;
    int32_t width;
  };
  const Case cases[] = {
      {1920, 1080, "16:9", 1920}, {1920, 1080, "4:3", 1440},  {2560, 1080, "21:9", 2520}, {2560, 1080, "16:9", 1920},
      {2560, 1080, "3:2", 1620},  {2560, 1080, "none", 2560}, {2560, 0, "16:9", 2560},    {1280, 1024, "16:9", 1280},
      {1000, 1000, "4:3", 1000},                              // narrower than 4:3: the whole width
      {1921, 1080, "16:9", 1921},                             // 1920 would leave an odd margin
      {5120, 1080, "32:9", 3840}, {5120, 1080, "9:1", 3840},  // clamped to 32:9
  };
  // The width is height * aspect, but no more than the screen and no less than 4:3: 1080 * 21 / 9
  // = 2520 fits into 2560, while 1024 * 16 / 9 = 1820 does not fit into 1280 and gives the whole
  // width. Without a height the whole width is used as well.
  for (const Case& c : cases)
    EXPECT_EQ(canvas_width_at(c.w, c.h, aspect_value(c.aspect)), c.width) << c.w << "x" << c.h << " " << c.aspect;
}

TEST_F(WidescreenHud, HudOffsetKeepsTheHudInsideItsAspect) {
  struct Case {
    int32_t w, h;
    const char* aspect;
    float offset;
  };
  const Case cases[] = {
      {2560, 1080, "16:9", -320}, {1920, 1080, "16:9", 0}, {1440, 1080, "16:9", 0},
      {2560, 1080, "4:3", -560},  {2560, 1080, "none", 0}, {2560, 0, "16:9", -1280},  // 4:3 without a height
  };
  for (const Case& c : cases) {
    set_screen(c.w, c.h);
    // The offset is half of what the screen has over the HUD's width, negated: (2560 - 1920) / 2 =
    // 320. A screen narrower than the aspect gives 0. With no height the HUD's width is 0, so the
    // offset is half the screen.
    EXPECT_EQ(hud_offset_at(aspect_value(c.aspect)), c.offset) << c.w << "x" << c.h << " " << c.aspect;
  }
}

TEST_F(WidescreenHud, MapCanvasAndItsSlots) {
  expect_in_child([] {
    set_screen(1920, 1080);
    const MapCanvas m = map_canvas();
    // In 448-line units the 16:9 canvas is 853.33 wide. Its centre is half of that, and the right
    // and bottom limits lie one inset of 60 inside: 853.33 - 60 and 448 - 60.
    EXPECT_FLOAT_EQ(m.centre, 426.66666f);
    EXPECT_EQ(m.inset, 60);
    EXPECT_FLOAT_EQ(m.right, 793.3333f);
    EXPECT_EQ(m.bottom, 388);
    const std::pair<const char*, float> slots[] = {
        {"ws_map_inset", 60},
        {"ws_map_right", m.right},
        {"ws_map_bottom", 388},
        {"ws_map_cursor_left", 64},
        {"ws_map_cursor_right", m.right - 4},
        {"ws_map_cursor_bottom", 384},
        {"ws_map_left_scale", 60 / (m.centre * 2)},
        {"ws_map_right_scale", m.right / (m.centre * 2)},
        {"ws_map_top_scale", 60.0f / 448},
        {"ws_map_bottom_scale", 388.0f / 448},
        {"ws_map_speed", 14},
    };
    // The cursor limits lie 4 units inside the map's own, and the scales are the same limits as
    // fractions of the canvas width and of 448.
    for (const auto& [name, value] : slots) EXPECT_EQ(find_slot(name)(0), value) << name;

    // The centre moves from its start at 320; the map follows while the game says so.
    mem::write<float>(game::kMapCentreX, 100);
    // Reading this slot has a side effect: it remembers the centre, and moves the game's map by
    // the change when the map follows. Here the map does not follow, so only the remembered centre
    // changes.
    EXPECT_EQ(find_slot("ws_map_center")(0), m.centre);
    EXPECT_EQ(mem::read<float>(game::kMapCentreX), 100);
    set_screen(2560, 1080);  // a canvas of 1920: the same centre
    mem::write<uint8_t>(game::kMapFollowsCanvas, 1);
    // The centre was remembered by the read before, so turning the following on does not make up
    // for the earlier move from 320 to 426.67.
    EXPECT_EQ(find_slot("ws_map_center")(0), m.centre);
    EXPECT_EQ(mem::read<float>(game::kMapCentreX), 100);
    set_screen(1440, 1080);
    EXPECT_EQ(find_slot("ws_map_center")(0), 320);
    // A canvas of 1440 has its centre at 320, so the map moves by 320 - 426.67 = -106.67, from 100
    // to -6.67.
    EXPECT_FLOAT_EQ(mem::read<float>(game::kMapCentreX), 100 + (320 - m.centre));
  });
}

TEST_F(WidescreenHud, TheMapStartsWithItsOriginAtTheCanvasCentre) {
  expect_in_child([] {
    set_screen(1920, 1080);  // a canvas of 1920: the centre at 426.67 of 853.33
    // Cleared first, so that the value found afterwards can only be the one the hook stored.
    mem::write<float>(kBlock + 104, 0);
    const HandlerRun run = run_hook(find_mid_hook("ws_map_init_origin"), kHook, {.registers = {{Reg::edi, kBlock}}});
    EXPECT_EQ(run.resume, 0x5751ABu);
    EXPECT_FLOAT_EQ(mem::read<float>(kBlock + 104), 426.66666f);
  });
}

TEST_F(WidescreenHud, MapClampKeepsTheOriginInsideTheCanvas) {
  expect_in_child([] {
    set_screen(1920, 1080);  // the canvas {426.67, 60, 793.33, 388}
    struct Case {
      const char* hook;
      Reg object;
      uint32_t resume;
    };
    // The three places hold the map object in different registers. The first hook goes on at a
    // fixed address, the other two let the instruction at the hook run.
    const Case hooks[] = {{"ws_map_clamp_origin", Reg::esi, 0x578821},
                          {"ws_map_clamp_streaming", Reg::ebx, kHook},
                          {"ws_map_clamp_draw", Reg::edi, kHook}};
    for (const Case& h : hooks) {
      SCOPED_TRACE(h.hook);
      mem::write<float>(kBlock + 100, 300);  // zoom: wider than half the height, narrower than half the width
      mem::write<float>(kBlock + 104, 1000);
      mem::write<float>(kBlock + 108, 0);
      EXPECT_EQ(run_hook(find_mid_hook(h.hook), kHook, {.registers = {{h.object, kBlock}}}).resume, h.resume);
      // The zoom is half the map's size. Half the canvas is 366.67 wide, more than 300, so the map
      // cannot fill it and is centred whatever its x was.
      EXPECT_FLOAT_EQ(mem::read<float>(kBlock + 104), 426.66666f);
      // Half the canvas height is 164, less than 300, so the map must cover it down to the bottom
      // limit: the origin may not be above 388 - 300 = 88.
      EXPECT_FLOAT_EQ(mem::read<float>(kBlock + 108), 88);
    }
  });
}

// The six flags of the processor's own cmp v, 0xFFFFFFFF: CF, PF, AF, ZF, SF, OF.
std::vector<int> native_cmp_flags(uint32_t v) {
  uint64_t f;
  // AT&T order: this computes v - 0xFFFFFFFF. For v = 0 the result is 1 with a borrow, so CF and
  // AF are set and the other four are clear. The flags can only be read by way of the stack.
  asm("cmpl $-1, %k1\n\tpushfq\n\tpopq %0" : "=r"(f) : "r"(v) : "cc");
  return {int(f & 1), int(f >> 2 & 1), int(f >> 4 & 1), int(f >> 6 & 1), int(f >> 7 & 1), int(f >> 11 & 1)};
}

// The order must match native_cmp_flags(), since the two vectors are compared element by element.
std::vector<int> state_flags(const X86State& s) {
  return {s.flags.cf, s.flags.pf, s.flags.af, s.flags.zf, s.flags.sf, s.flags.of};
}

TEST_F(WidescreenHud, Width640ComparesWithAllOnesAsTheProcessorDoes) {
  constexpr uint32_t kWord = kBlock + 0x40;
  struct Form {
    std::vector<uint8_t> bytes;
    Reg reg;  // the register compared (eax for the memory form, which reads kWord)
    uint32_t length;
  };
  // 80 02 00 00 is 640 in little-endian order. The second form carries the address of kWord,
  // 0x00C00040, ahead of it, which makes it 10 bytes long.
  const Form forms[] = {
      {{0x3D, 0x80, 0x02, 0x00, 0x00}, Reg::eax, 5},
      {{0x81, 0x3D, 0x40, 0x00, 0xC0, 0x00, 0x80, 0x02, 0x00, 0x00}, Reg::eax, 10},
      {{0x81, 0xF9, 0x80, 0x02, 0x00, 0x00}, Reg::ecx, 6},
      {{0x81, 0xFF, 0x80, 0x02, 0x00, 0x00}, Reg::edi, 6},
      {{0x81, 0xFD, 0x80, 0x02, 0x00, 0x00}, Reg::ebp, 6},
  };
  for (const Form& form : forms) {
    // The hook tells the forms apart by the bytes at its own address, so the instruction has to be
    // in guest memory before it runs.
    std::memcpy(mem::ptr(kHook), form.bytes.data(), form.bytes.size());
    const bool memory = form.bytes[1] == 0x3D;
    for (const uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << "form " << std::hex << int(form.bytes[0]) << " " << int(form.bytes[1])
                                        << " value " << v);
      mem::write_u32(kWord, v);
      // For the memory form eax holds 640 instead of v, so a hook that compared the register would
      // fail, for instance at v = 0xFFFFFFFF, where ZF must be set.
      const HandlerRun run =
          run_hook(find_mid_hook("ws_width_640"), kHook, {.registers = {{form.reg, memory ? 0x280u : v}}});
      // The hook has done the comparison itself, so it must resume after the whole instruction;
      // running the original cmp would overwrite the flags.
      EXPECT_EQ(run.resume, kHook + form.length);
      EXPECT_EQ(state_flags(run.after), native_cmp_flags(v));
      EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
    }
  }
  // cmp eax, 640 with eax all ones: equal, no borrow.
  std::memcpy(mem::ptr(kHook), forms[0].bytes.data(), 5);
  const HandlerRun equal = run_hook(find_mid_hook("ws_width_640"), kHook, {.registers = {{Reg::eax, 0xFFFFFFFFu}}});
  EXPECT_EQ(equal.after.flags.zf, 1);
  EXPECT_EQ(equal.after.flags.cf, 0);

  // mov esi, 640 loads all ones.
  const uint8_t mov[] = {0xBE, 0x80, 0x02, 0x00, 0x00};
  std::memcpy(mem::ptr(kHook), mov, sizeof mov);
  const HandlerRun loaded = run_hook(find_mid_hook("ws_width_640"), kHook);
  EXPECT_EQ(loaded.after.gpr.esi.value, 0xFFFFFFFFu);
  EXPECT_EQ(loaded.resume, kHook + 5);

  // Any other instruction: nothing changes and it runs as it is.
  for (const std::vector<uint8_t>& other : {std::vector<uint8_t>{0x90, 0x00}, {0x81, 0x05}, {0x81, 0xC0}}) {
    // 0x81 is shared by several operations and the next byte selects which: 05 and C0 are
    // additions, not cmp. The hook must check both bytes before it touches anything.
    std::memcpy(mem::ptr(kHook), other.data(), other.size());
    const HandlerRun run = run_hook(find_mid_hook("ws_width_640"), kHook);
    EXPECT_EQ(run.resume, kHook);
    EXPECT_EQ(state_flags(run.after), state_flags(run.before));
    EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  }
}

TEST_F(WidescreenHud, LoadingBarFollowsThePicture) {
  constexpr uint32_t kTexture = kBlock, kRaster = kBlock + 0x100;
  struct Case {
    const char* name;
    uint32_t index;
    std::vector<uint32_t> words;  // x, y (floats), width, height
  };
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  const std::vector<uint32_t> kept = {1, 2, 3, 4};
  // Names with a number from 1 to 14 are expected to get this bar; 0, 15, no number, or text after
  // the number get the plain one. The cases cover 1, 9 and 12 and both ends just outside.
  const std::vector<uint32_t> wide = {f(111), f(984), 410, 24};
  const std::vector<uint32_t> plain = {f(150), f(1080 * 0.91071427f), 540, 24};
  const Case cases[] = {
      {"loadsc12", 2, wide}, {"loadsc1", 0, wide}, {"loadsc9", 6, wide},    {"loadsc15", 2, plain},
      {"loadsc0", 2, plain}, {"loadsc", 2, plain}, {"loadsc12x", 2, plain}, {"loadsc12", 7, kept},
  };
  set_screen(1920, 1080);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
    // All seven slots, 0 to 6, hold the same texture, so index 7 is the first one past the table
    // and must leave the stack words alone.
    for (uint32_t k = 0; k < 7; ++k) mem::write_u32(game::kLoadingScreenTextures + 4 * k, kTexture);
    mem::write_u32(game::kLoadingScreenIndex, c.index);
    // The hook follows the texture's first word to its raster for the picture's size, and reads
    // the name at +0x10.
    mem::write_u32(kTexture, kRaster);
    mem::write_cstr(kTexture + 0x10, c.name);
    mem::write<int32_t>(kRaster + 12, 1920);
    mem::write<int32_t>(kRaster + 16, 1080);
    const HandlerRun run = run_hook(find_mid_hook("ws_loading_bar"), kHook, {.words = {1, 2, 3, 4}});
    // The bar is changed only through the four stack words; the game's own instruction then runs
    // and uses them.
    EXPECT_EQ(run.resume, kHook);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 4; ++i) words.push_back(mem::read_u32(run.entry_esp + 4 * i));
    EXPECT_EQ(words, c.words);
  }
  // No texture for the index: the game's values stay.
  mem::write_u32(game::kLoadingScreenIndex, 3);
  // Slot 3 is at 3 * 4 = 12. The index is valid here, so it is the null texture that the hook has
  // to notice.
  mem::write_u32(game::kLoadingScreenTextures + 12, 0);
  const HandlerRun none = run_hook(find_mid_hook("ws_loading_bar"), kHook, {.words = {1, 2, 3, 4}});
  EXPECT_EQ(mem::read_u32(none.entry_esp), 1u);
  EXPECT_EQ(mem::read_u32(none.entry_esp + 12), 4u);
}

TEST_F(WidescreenHud, SliderAndRadioStripInTheCentredArea) {
  constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000, kRect = kBlock + 0x200;
  set_screen(1920, 1080);  // 2.25 pixels per 640-unit
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  for (const auto& [drawn, eax] : {std::pair{1000u, 1605u}, {2000u, 2000u}}) {
    GameFake& slider = fake_game_routine(kOriginal, kStdcall, 7).returns(drawn);
    // The nines mark the words the handler replaces: the left edge, the width of 100 units as 225
    // pixels, and the last one. The others must reach the game's routine as they came.
    const HandlerRun run =
        run_redirected(find_symbol("ws_display_slider"), kSite, kOriginal, {.words = {9, 2, 3, 4, 9, 6, 9}});
    ASSERT_EQ(slider.calls().size(), 1u);
    EXPECT_EQ(slider.calls()[0].args, (std::vector<uint32_t>{f(1605), 2, 3, 4, f(225), 6, 7}));
    // The game's routine may answer with less than the left edge, and the handler raises that:
    // 1000 becomes 1605, while 2000 stays.
    EXPECT_EQ(run.eax(), eax);  // at least the slider's left edge
    // The routine is stdcall with seven words, so the handler standing in for it has to pop all
    // seven.
    EXPECT_TRUE(run.returned_popping(7));
    clear_game_fakes();
  }

  mem::write<float>(kRect, 10);
  mem::write<float>(kRect + 4, 20);
  mem::write<float>(kRect + 8, 30);
  mem::write<float>(kRect + 12, 40);
  std::vector<float> scanned;
  // The rectangle is read inside the call, because the handler passes the address of its own
  // shifted copy, not kRect.
  fake_game_routine(kOriginal, kCdecl, 2).returns(0x55).does([&](X86State&, const GameCall& call) {
    for (uint32_t i = 0; i < 4; ++i) scanned.push_back(mem::read<float>(call.args[0] + 4 * i));
    EXPECT_EQ(call.args[1], 0x99u);
  });
  const HandlerRun radio =
      run_redirected(find_symbol("ws_radio_scan_rect"), kSite, kOriginal, {.words = {kRect, 0x99}});
  // The centred 4:3 area is 1440 wide and starts at (1920 - 1440) / 2 = 240. Only the two x values
  // move by it.
  EXPECT_EQ(scanned, (std::vector<float>{250, 20, 270, 40}));  // 240 to the right
  EXPECT_EQ(mem::read<float>(kRect), 10);                      // the caller's own stays
  EXPECT_EQ(radio.eax(), 0x55u);
  EXPECT_TRUE(radio.returned_popping(0));
}

TEST_F(WidescreenHud, FullScreenSpritesKeepTheirPicturesAspect) {
  constexpr uint32_t kSprite = kBlock, kTexture = kBlock + 0x20, kRaster = kBlock + 0x60, kRect = kBlock + 0x200,
                     kColour = kBlock + 0x210;
  set_screen(1920, 1080);
  mem::write_u32(kSprite, kTexture);
  mem::write_u32(kTexture, kRaster);
  mem::write<int32_t>(kRaster + 12, 640);
  mem::write<int32_t>(kRaster + 16, 480);
  mem::write_u32(kColour, 0xC8FFFFFF);  // alpha 200
  struct Case {
    const char* name;
    std::vector<float> rect;
    std::vector<std::vector<float>> bars;  // x0, y0, x1, y1, alpha
    bool placed;
  };
  const std::vector<float> full = {0, 1080, 1920, 0};
  // A 640 x 480 picture on 1080 lines is 1440 wide, which leaves 240 each side. splash over the
  // whole screen is moved into the middle and its bars take the sprite's alpha of 200. tvcorn gets
  // opaque bars around a sprite that stays where it is.
  const Case cases[] = {
      {"splash", full, {{0, 0, 240, 1080, 200}, {1680, 0, 1920, 1080, 200}}, true},
      {"tvcorn", {100, 500, 300, 100}, {{0, 0, 240, 1080, 255}, {1680, 0, 1920, 1080, 255}}, false},
      {"splash", {0, 1080, 1900, 0}, {}, false},  // not the whole screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write_cstr(kTexture + 0x10, c.name);
    for (uint32_t i = 0; i < 4; ++i) mem::write<float>(kRect + 4 * i, c.rect[i]);
    std::vector<std::vector<float>> bars;
    fake_game_routine(game::kDrawFilledRect, kCdecl, 2).does([&](X86State& s, const GameCall& call) {
      std::vector<float> bar;
      for (uint32_t i = 0; i < 4; ++i) bar.push_back(mem::read<float>(call.args[0] + 4 * i));
      bar.push_back(float(mem::read_u32(call.args[1]) >> 24));
      EXPECT_EQ(mem::read_u32(call.args[1]) & 0xFFFFFF, 0u);
      bars.push_back(bar);
      // A cdecl routine may destroy these three. The game does not expect a call at this point, so
      // the hook has to save and restore them.
      s.gpr.eax.value = s.gpr.ecx.value = s.gpr.edx.value = 0xDEAD;
    });
    const HandlerRun run = run_hook(find_mid_hook("ws_sprite_draw"), kHook,
                                    {.words = {0, kRect, kColour}, .registers = {{Reg::ecx, kSprite}}});
    EXPECT_EQ(run.resume, kHook);
    EXPECT_EQ(bars, c.bars);
    EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    const uint32_t drawn = mem::read_u32(run.entry_esp + 4);
    // The hook places the sprite by exchanging the rectangle's address in the stack word at +4;
    // the unchanged address means the sprite was not moved.
    EXPECT_EQ(drawn != kRect, c.placed);
    if (c.placed) {
      EXPECT_EQ((std::vector<float>{mem::read<float>(drawn), mem::read<float>(drawn + 4), mem::read<float>(drawn + 8),
                                    mem::read<float>(drawn + 12)}),
                (std::vector<float>{240, 1080, 1680, 0}));
    }
    clear_game_fakes();
  }
}

TEST_F(WidescreenHud, MapZoomReferenceLeavesNoTraceOfItsCall) {
  constexpr uint32_t kMap = kBlock;
  mem::write<float>(kMap + 0x64, 10);
  GameFake& reference = fake_game_routine(game::kMapZoomReference, kCdecl, 2).does([](X86State& s, const GameCall& c) {
    mem::write<float>(c.args[0], 2);
    mem::write<float>(c.args[0] + 4, 3);
    // The fake spoils all that a call can disturb: the scratch registers, the x87 stack and a
    // flag. The checks below require the hook to put each of them back.
    s.gpr.eax.value = s.gpr.ecx.value = s.gpr.edx.value = 0xDEAD;
    x87_push(s, 99);
    s.flags.zf = !s.flags.zf;
  });
  const HandlerRun run = run_hook(find_mid_hook("ws_map_zoom_reference"), kHook,
                                  {.words = std::vector<uint32_t>(0x90 / 4), .registers = {{Reg::esi, kMap}}});
  ASSERT_EQ(reference.calls().size(), 1u);
  EXPECT_EQ(reference.calls()[0].args[1], kMap + 0x70);
  EXPECT_EQ(run.resume, kHook);
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  EXPECT_EQ(run.top(), run.top_before());
  EXPECT_EQ(run.after.flags.zf, run.before.flags.zf);
  // With a zoom of 10 and the reference (2, 3), the stack receives 10 * 2 and -(10 * 3), and
  // further down the reference itself as 2 and -3.
  EXPECT_EQ(mem::read<float>(run.entry_esp + 0x2C), 20);
  EXPECT_EQ(mem::read<float>(run.entry_esp + 0x7C), -30);
  EXPECT_EQ(mem::read<float>(run.entry_esp + 0x84), 2);
  EXPECT_EQ(mem::read<float>(run.entry_esp + 0x10), -3);
}

TEST_F(WidescreenHud, MapOverviewLegendAndAreaNameHooks) {
  set_screen(1920, 1080);  // 2.25 pixels per 640-unit; a centred 4:3 area starts at 240
  mem::write<float>(game::kMapCentreX, 320);
  constexpr uint32_t kRect = kBlock, kValue = kBlock + 0x40;
  auto write_rect = [](float x0, float x1) {
    mem::write<float>(kRect, x0);
    mem::write<float>(kRect + 8, x1);
  };
  auto hook = [](const char* name, const Call& call = {}) {
    // These hooks adjust a value in place and then let the game's instruction run, so they must
    // resume at their own address.
    EXPECT_EQ(run_hook(find_mid_hook(name), kHook, call).resume, kHook) << name;
  };
  // Outside the overview the hooks change nothing.
  write_rect(0, 1440);
  // Values well away from the centre, so that a scaling applied too early would show.
  mem::write<float>(kValue, 400);
  hook("ws_map_overview_rect", {.words = {kRect}});
  hook("ws_map_overview_projection", {.registers = {{Reg::ecx, kValue}}});
  EXPECT_EQ(mem::read<float>(kRect), 0);
  EXPECT_EQ(mem::read<float>(kValue), 400);

  hook("ws_map_overview_begin");
  hook("ws_map_overview_rect", {.words = {kRect}});
  // The overview enlarges by 15 / 14 about the map's centre, 320 * 2.25 = 720 pixels: 0 goes to
  // -51.43 and 1440 to 1491.43.
  EXPECT_NEAR(mem::read<float>(kRect), -720.0f * 15 / 14 + 720, 1e-3);  // about the centre at 720 pixels
  EXPECT_NEAR(mem::read<float>(kRect + 8), 720.0f * 15 / 14 + 720, 1e-3);
  hook("ws_map_overview_projection", {.registers = {{Reg::ecx, kValue}}});
  // The projection works in units about 320, so 400 goes to 320 + 80 * 15 / 14 = 405.71.
  EXPECT_NEAR(mem::read<float>(kValue), 80.0f * 15 / 14 + 320, 1e-4);  // in 640 units
  mem::write<float>(kValue, 0);
  hook("ws_map_overview_limit_begin", {.registers = {{Reg::ecx, kValue}}});
  // The limits are tested on unscaled positions, so this hook applies the inverse, 14 / 15: 0
  // becomes 48. The end hook scales 48 back to 0; the two must be run as a pair.
  EXPECT_NEAR(mem::read<float>(kValue), -720.0f * 14 / 15 + 720, 1e-3);
  hook("ws_map_overview_limit_end", {.registers = {{Reg::ecx, kValue}}});
  EXPECT_NEAR(mem::read<float>(kValue), 0, 1e-3);
  hook("ws_map_overview_end");
  mem::write<float>(kValue, 5);
  // After the end of the overview the same hook must leave the value alone, which shows that the
  // state was switched off.
  hook("ws_map_overview_limit_end", {.registers = {{Reg::ecx, kValue}}});
  EXPECT_EQ(mem::read<float>(kValue), 5);

  write_rect(10, 20);
  hook("ws_map_legend_window", {.words = {kRect}});
  EXPECT_EQ(mem::read<float>(kRect), 250);
  EXPECT_EQ(mem::read<float>(kRect + 8), 260);
  const HandlerRun entry = run_hook(find_mid_hook("ws_map_legend_entry"), kHook, {.words = {uint32_t(-7)}});
  // The entry's x is a signed integer, not a float: -7 + 240 = 233.
  EXPECT_EQ(mem::read<int32_t>(entry.entry_esp), 233);

  std::vector<uint32_t> stack(14, 0);
  stack[13] = std::bit_cast<uint32_t>(1.5f);  // esp + 52
  const HandlerRun coop = run_hook(find_mid_hook("ws_coop_crosshair"), kHook, {.words = stack, .x87 = {4.0}});
  // The hook multiplies the top of the x87 stack by the float at esp + 52, 4 * 1.5 = 6, and
  // resumes past the 4-byte instruction it replaces.
  EXPECT_EQ(coop.resume, kHook + 4);
  EXPECT_EQ(coop.st(0), 6.0);

  for (const bool full : {false, true}) {
    expect_in_child([full] {
      use_bundle_schema({std::string("widescreen.fullscreen_map=") + (full ? "true" : "false")});
      const HandlerRun name =
          run_hook(find_mid_hook("ws_map_area_name"), kHook, {.words = {0, std::bit_cast<uint32_t>(500.0f)}});
      // With the full-screen map the name moves up by 40 of 448 units, 96.43 pixels on 1080 lines.
      EXPECT_FLOAT_EQ(mem::read<float>(name.entry_esp + 4), full ? 500 - 1080 * 40.0f / 448 : 500);
    });
  }
}

TEST_F(WidescreenHud, MapPositionsSlidersAndSubtitleSizesInPixels) {
  expect_in_child([] {
    set_screen(1920, 1080);  // the map canvas {426.67, 60, 793.33, 388}, 2.25 pixels per unit
    mem::write<float>(game::kStretchXFactor, 0.0015625f);
    const std::pair<const char*, float> pushed[] = {
        {"ws_map_left_x", 135},
        {"ws_map_right_x", 1785},
        {"ws_map_center_x", 960},
        {"ws_map_top_y", 60.0f * 1080 / 448},
        {"ws_map_bottom_y", 388.0f * 1080 / 448},
        {"ws_slider_left", 1605},
        {"ws_slider_right", 1920},
        {"ws_stretch_x", 1.5f},  // 0.5 of the screen's width by the factor
    };
    // The result comes back on the x87 stack and the one argument is popped. Across, a unit is
    // 2.25 pixels (60 gives 135); down, it is 1080 / 448. Only ws_stretch_x uses the 0.5 in its
    // expected value: 0.5 * 1920 * 0.0015625 = 1.5.
    for (const auto& [name, value] : pushed) {
      const HandlerRun run = run_handler(find_symbol(name), {.words = {std::bit_cast<uint32_t>(0.5f)}});
      EXPECT_NEAR(run.st(0), value, 1e-3) << name;
      EXPECT_TRUE(run.returned_popping(1)) << name;
    }

    // On 2560 x 1080 the HUD moves in by 320 pixels each side.
    set_screen(2560, 1080);
    constexpr uint32_t kSite = 0x00405000, kOriginal = 0x00406000;
    // The centred size loses the 320 pixels on both sides, 1000 - 640 = 360; the stats variant
    // loses 512. From 100 the result would be negative, so it is held at 1.
    const std::tuple<const char*, float, float> sizes[] = {
        {"ws_subtitle_centre_size", 1000, 360},
        {"ws_subtitle_centre_size_stats", 1000, 488},
        {"ws_subtitle_centre_size", 100, 1},  // never below 1
    };
    for (const auto& [name, v, size] : sizes) {
      GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(0x42);
      const HandlerRun run =
          run_redirected(find_symbol(name), kSite, kOriginal, {.words = {std::bit_cast<uint32_t>(v)}});
      ASSERT_EQ(original.calls().size(), 1u) << name;
      EXPECT_EQ(std::bit_cast<float>(original.calls()[0].args[0]), size) << name;
      EXPECT_EQ(run.eax(), 0x42u);
      EXPECT_TRUE(run.returned_popping(0));
      clear_game_fakes();
    }
    // Leaves the two words on the stack, as a cdecl routine would, because the caller removes its
    // own arguments.
    const HandlerRun skipped = run_handler(find_symbol("ws_skip_call"), {.words = {1, 2}});
    EXPECT_TRUE(skipped.returned_popping(0));
    EXPECT_TRUE(skipped.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
  });
}

}  // namespace
}  // namespace vl::host::native
