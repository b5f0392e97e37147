// The trainer: its menu driven by the real shared input state on the kit's clock, the
// cheats it applies, and the menu it draws with the game's routines. The menu's state is
// the process's, so every case runs in a child of its own.
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input/input_state.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/host/native/trainer.hpp"

#include <bit>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Each pair is the call site handed to `run_redirected` and the routine that call would have
// reached. A fake routine sits at the second address, so a test can see that the displaced call
// still runs.
constexpr uint32_t kProcessSite = 0x401100, kProcessOriginal = 0x401800;
constexpr uint32_t kDrawSite = 0x401200, kDrawOriginal = 0x401900;
// Windows virtual-key codes, as `input::set_vk` takes them.
constexpr uint8_t kF5 = 0x74, kUp = 0x26, kDown = 0x28, kLeft = 0x25, kRight = 0x27, kEnter = 0x0D, kBackspace = 0x08;
// Nanoseconds in a millisecond, the unit the manual clock counts in.
constexpr uint64_t kMs = 1'000'000;

// The fields follow the four floats at offsets 0, 4, 8 and 12 of the record passed to the game.
// Equality is exact, so expected values have to be computed with the same grouping of float
// operations as the menu's own.
struct Rect {
  float left, bottom, right, top;
  uint32_t colour;
  bool operator==(const Rect&) const = default;
};

// One print call. The colour is the one last set before it, since the print routine takes only x,
// y and the string; `slot` is the guest address of that string.
struct Text {
  float x, y;
  std::string text;
  uint32_t colour;
  uint32_t slot;
};

// What one tr_draw call drew, and every game call it made in order.
struct Drawing {
  std::vector<Rect> rects;
  std::vector<Text> texts;
  std::vector<GameCall> calls;
  std::vector<std::string> strings() const {
    std::vector<std::string> all;
    for (const Text& t : texts) all.push_back(t.text);
    return all;
  }
  bool has(const std::string& text) const {
    for (const Text& t : texts)
      if (t.text == text) return true;
    return false;
  }
};

// The font state routines and their word counts, in the order the menu sets them.
struct FontRoutine {
  uint32_t address;
  uint32_t words;
};
// The order matters: the 1080p test compares the calls one by one against this table. `draw` also
// uses it to put a fake with the right word count at each address.
constexpr FontRoutine kFontState[] = {
    {game::kFontSetAlphaFade, 1}, {game::kFontSetBackground, 2}, {game::kFontSetProportional, 1},
    {game::kFontSetJustify, 1},   {game::kFontSetWrapX, 1},      {game::kFontSetRightWrap, 1},
    {game::kFontSetEdge, 1},      {game::kFontSetDropColour, 1}, {game::kFontSetStyle, 1},
    {game::kFontSetScale, 2},     {game::kFontSetAlignment, 1},
};

// Fixture that plays the game's side: guest memory for the state the trainer reads, fake routines
// for those it calls, and helpers that run one handler call as one frame.
class Trainer : public NativeTest {
 protected:
  // A game with a player, no menu of its own showing, and the trainer on; the cheat
  // routine flips the cheat's on byte, as the game's toggles do.
  static void game_ready(bool enabled = true) {
    use_bundle_schema({enabled ? "trainer.enabled=true" : "trainer.enabled=false"});
    mem::write_u32(game::kPlayerPed, 0x00700000);
    mem::write<uint8_t>(game::kGameMenuActive, 0);
    // Neither 0 nor 1, so a test can tell the old byte being put back from a plain write of "not
    // paused" or from the 1 the open menu writes.
    mem::write<uint8_t>(game::kUserPause, 0x42);
    mem::write<int32_t>(game::kScreenWidth, 1920);
    mem::write<int32_t>(game::kScreenHeight, 1080);
    // The value 0x1234 in eax shows that the displaced routine ran and that its result reached the
    // caller.
    fake_game_routine(kProcessOriginal, kCdecl, 0).returns(0x1234);
    fake_game_routine(kDrawOriginal, kCdecl, 0);
    fake_game_routine(game::kApplyCheat, kCdecl, 1).does([](X86State&, const GameCall& call) {
      // A cheat's number is also the index of its on byte: cheat 61 flips the byte at
      // `kCheatStates + 61`.
      const uint32_t on = game::kCheatStates + call.args[0];
      mem::write<uint8_t>(on, mem::read<uint8_t>(on) == 0 ? 1 : 0);
    });
  }

  static HandlerRun process() { return run_redirected(find_symbol("tr_process"), kProcessSite, kProcessOriginal); }

  // One frame with the key down, then one with it up.
  static void tap(uint8_t vk, int times = 1) {
    // The frame with the key up is needed: without it the next press would be a held key and not a
    // new edge. The clock stands still meanwhile, so a tap cannot set off the held-key repeat.
    for (int i = 0; i < times; ++i) {
      input::set_vk(vk, true);
      process();
      input::set_vk(vk, false);
      process();
    }
  }

  static void press_pad(input::PadButton button, bool down) {
    // Replaces the pad's whole state, so one button at most is down and a release clears them all.
    input::set_device_pad({.connected = true, .buttons = down ? 1u << uint32_t(button) : 0u});
  }
  static void tap_pad(input::PadButton button) {
    press_pad(button, true);
    process();
    press_pad(button, false);
    process();
  }

  // tr_draw with the drawing routines recorded.
  static Drawing draw() {
    // The call record keeps growing over a test, so the length before the run marks where this
    // drawing's calls begin.
    const size_t earlier = game_calls().size();
    Drawing d;
    // The recorders hold this call's `d` and `colour` by reference. They are therefore registered
    // anew for each drawing and must not run once `draw` has returned.
    fake_game_routine(game::kDrawFilledRect, kCdecl, 2).does([&](X86State&, const GameCall& call) {
      const uint32_t r = call.args[0];
      d.rects.push_back({mem::read<float>(r), mem::read<float>(r + 4), mem::read<float>(r + 8),
                         mem::read<float>(r + 12), mem::read_u32(call.args[1])});
    });
    uint32_t colour = 0;
    fake_game_routine(game::kFontSetColour, kCdecl, 1).does([&](X86State&, const GameCall& call) {
      colour = call.args[0];
    });
    // The read limit of 200 is well above the menu's text length, so a string with a missing
    // terminator would show up as too long.
    fake_game_routine(game::kFontPrint, kCdecl, 3).does([&](X86State&, const GameCall& call) {
      d.texts.push_back({as_float(call.args[0]), as_float(call.args[1]), mem::read_cstr(call.args[2], 200), colour,
                         call.args[2]});
    });
    for (const FontRoutine& f : kFontState) fake_game_routine(f.address, kCdecl, f.words);
    fake_game_routine(game::kFlush2d, kCdecl, 0);
    const HandlerRun run = run_redirected(find_symbol("tr_draw"), kDrawSite, kDrawOriginal);
    EXPECT_TRUE(run.returned_popping(0));
    const std::vector<GameCall> calls = game_calls();
    d.calls.assign(calls.begin() + std::ptrdiff_t(earlier), calls.end());
    return d;
  }

  // Moves to an absolute time after the clock's start: `at_ms(2500)` following `at_ms(2499)`
  // advances by 1,000,000 ns. The difference is unsigned, so a time before the present one would
  // wrap to a huge step.
  void at_ms(uint64_t ms) { clock.advance(ManualClock::kStart + ms * kMs - clock.steady_ns()); }
};

// The white row of the drawing: the chosen item's label.
std::string chosen_label(const Drawing& d) {
  // The category's title, text 1, is passed over by its wording because it may be white too. With
  // nothing drawn the loop body is not entered, so `at(1)` is not reached and the result is empty.
  for (const Text& t : d.texts)
    if (t.colour == 0xFFFFFFFF && t.text != d.texts.at(1).text) return t.text;
  return "";
}

TEST_F(Trainer, HeldDownRepeatsAfter380MsThenEvery70MsAndWraps) {
  expect_in_child([this] {
    game_ready();
    tap(kF5);
    tap(kRight);  // "Wanted level": four items
    ASSERT_EQ(draw().texts.at(1).text, "Wanted level");
    input::set_vk(kDown, true);
    std::vector<uint64_t> moves;
    std::string chosen = chosen_label(draw());
    // The key is already down, so the frame at 0 sees the edge and moves at once. Steps of 10 ms
    // land exactly on 380 and then on 450 and 520, so a repeat that came early or late would be
    // recorded under another time.
    for (uint64_t t = 0; t < 590; t += 10) {  // the next repeat would be at 590
      at_ms(t);
      process();
      const std::string now = chosen_label(draw());
      if (now != chosen) moves.push_back(t);
      chosen = now;
    }
    EXPECT_EQ(moves, (std::vector<uint64_t>{0, 380, 450, 520}));
    EXPECT_EQ(chosen, "Never wanted");  // the fourth move wrapped from the last item to the first
  });
}

TEST_F(Trainer, AChosenRowBeyondSixteenScrollsAndShowsItsPosition) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    tap(kRight, 3);
    tap(kDown, 16);
    // Three steps right from "Player" reach the fourth category. Sixteen steps down choose the
    // 17th item, one more than the 16 rows hold, so the window moves by one. Row texts start at
    // index 3, after the title and the two bar texts.
    const Drawing d = draw();
    ASSERT_EQ(d.texts.at(1).text, "Vehicles");
    // Scroll 1: the rows are items 2 to 17, the chosen one (17) last.
    EXPECT_EQ(d.texts.at(3).text, "Hunter");
    EXPECT_EQ(d.texts.at(3 + 15).text, "Dozer");
    EXPECT_EQ(d.texts.at(3 + 15).colour, 0xFFFFFFFFu);
    EXPECT_TRUE(d.has("17 of 19"));
    // Up from the first visible row scrolls back by one.
    tap(kUp, 16);
    // From item 17, fifteen presses climb to item 2, the top row of the scrolled window; the
    // sixteenth chooses item 1 and brings the scroll back to 0.
    const Drawing top = draw();
    EXPECT_EQ(top.texts.at(3).text, "Rhino");
    EXPECT_EQ(top.texts.at(3).colour, 0xFFFFFFFFu);
    EXPECT_TRUE(top.has("1 of 19"));
  });
}

TEST_F(Trainer, LeftAndRightWrapAroundTheCategoriesAndStartAtTheFirstItem) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    // Leaves the first item before changing category, so a row carried over to the new category
    // would show as a wrong chosen label.
    tap(kDown, 2);
    tap(kLeft);
    const Drawing world = draw();
    EXPECT_EQ(world.texts.at(1).text, "World");
    EXPECT_EQ(world.texts.at(2).text, "7/7");
    EXPECT_EQ(chosen_label(world), "Sunny weather");
    tap(kDown, 3);
    tap_pad(input::PadButton::right);
    const Drawing player = draw();
    EXPECT_EQ(player.texts.at(1).text, "Player");
    EXPECT_EQ(player.texts.at(2).text, "1/7");
    EXPECT_EQ(chosen_label(player), "Health, armour and 250,000");
  });
}

TEST_F(Trainer, EnterAppliesTheCheatLogsItAndFlashesItFor2Point5Seconds) {
  expect_in_child([this] {
    game_ready();
    tap(kF5);
    tap(kDown);
    input::set_vk(kEnter, true);
    const HandlerRun applied = process();
    const std::vector<GameCall> calls = game_calls();
    // Guards the `size() - 2` below. The displaced call comes last, which puts the cheat call just
    // before it.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].address, game::kApplyCheat);
    EXPECT_EQ(calls[calls.size() - 2].args, std::vector<uint32_t>{61});
    EXPECT_EQ(applied.log, "[TRAINER] Infinite health: on\n");
    EXPECT_EQ(applied.eax(), 0x1234u);  // the displaced call ran after it
    EXPECT_EQ(mem::read<uint8_t>(game::kCheatStates + 61), 1);
    // The footer's two lines are the last texts drawn; this is the upper one, which the flash
    // message replaces.
    const auto footer = [](const Drawing& d) { return d.texts.at(d.texts.size() - 2); };
    // Enter went down at 0 ms, so 2499 is the last millisecond of the flash and 2500 the first
    // without it.
    at_ms(2499);
    const Text flash = footer(draw());
    EXPECT_EQ(flash.text, "Infinite health: on");
    EXPECT_EQ(flash.colour, 0xFF63C0E2u);
    at_ms(2500);
    EXPECT_EQ(footer(draw()).text, "Up/Down: choose   Enter: apply");
    // Held, Enter does not apply again; pad A does, and turns it off.
    EXPECT_EQ(process().log, "");
    // Enter is let go and A pressed before the same frame, and A still counts as a press of its
    // own. The cheat's byte goes from 1 back to 0, hence "off".
    input::set_vk(kEnter, false);
    press_pad(input::PadButton::a, true);
    EXPECT_EQ(process().log, "[TRAINER] Infinite health: off\n");
    EXPECT_EQ(footer(draw()).text, "Infinite health: off");
  });
}

TEST_F(Trainer, AnAppliedCheatThatIsNoToggleIsCalledWithoutALine) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    tap(kLeft);  // "World": "Sunny weather" is cheat 6
    input::set_vk(kEnter, true);
    const HandlerRun run = process();
    EXPECT_EQ(run.log, "");
    const std::vector<GameCall> calls = game_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].address, game::kApplyCheat);
    EXPECT_EQ(calls[calls.size() - 2].args, std::vector<uint32_t>{6});
    EXPECT_EQ(calls.back().address, kProcessOriginal);
    // With no on or off state to report, the footer says "done" and nothing is logged, even though
    // the fake routine flips a byte for this cheat as well.
    const Drawing d = draw();
    EXPECT_EQ(d.texts.at(d.texts.size() - 2).text, "Sunny weather: done");
  });
}

TEST_F(Trainer, F5DoesNothingWhileTheGamesMenuShows) {
  expect_in_child([] {
    game_ready();
    mem::write<uint8_t>(game::kGameMenuActive, 1);
    tap(kF5);
    // The byte still holds the value from `game_ready`, so the ignored key neither opened the menu
    // nor paused the game.
    EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), 0x42);
    EXPECT_TRUE(draw().texts.empty());
    // Once the game's menu is gone the next F5 opens.
    mem::write<uint8_t>(game::kGameMenuActive, 0);
    tap(kF5);
    EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), 1);
  });
}

TEST_F(Trainer, ClosingByAKeyPutsThePauseByteBackAndLosingThePlayerDoesNot) {
  struct Close {
    const char* what;
    std::function<void()> close;
    // Opening the menu writes 1 over the 0x42. A close by key puts 0x42 back; the last two cases
    // end the menu but leave the 1 in place.
    uint8_t pause_after;
  };
  const Close closes[] = {
      {"F5", [] { tap(kF5); }, 0x42},
      {"Backspace", [] { tap(kBackspace); }, 0x42},
      {"pad B", [] { tap_pad(input::PadButton::b); }, 0x42},
      {"no player",
       [] {
         mem::write_u32(game::kPlayerPed, 0);
         process();
       },
       1},
      {"the game's menu",
       [] {
         mem::write<uint8_t>(game::kGameMenuActive, 1);
         process();
       },
       1},
  };
  // The menu's state lives in the process, so each way of closing gets its own child and starts
  // from a closed menu.
  for (const Close& c : closes) {
    SCOPED_TRACE(c.what);
    expect_in_child([&] {
      game_ready();
      tap(kF5);
      EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), 1);
      EXPECT_FALSE(draw().texts.empty());
      c.close();
      EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), c.pause_after);
      EXPECT_TRUE(draw().texts.empty());
    });
  }
}

TEST_F(Trainer, SwitchedOffNeitherHandlerReadsInputOrDraws) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    // The menu is open at this point. Switching the trainer off hides it without closing it, which
    // is why the pause byte is still 1 further down.
    use_bundle_schema({"trainer.enabled=false"});
    const Drawing off = draw();
    ASSERT_EQ(off.calls.size(), 1u);  // the displaced call only
    EXPECT_EQ(off.calls[0].address, kDrawOriginal);
    // F5 goes down while the trainer is off: unread, so it is still an edge afterwards.
    input::set_vk(kF5, true);
    const HandlerRun run = process();
    EXPECT_EQ(run.eax(), 0x1234u);
    EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), 1);
    use_bundle_schema({"trainer.enabled=true"});
    process();  // the F5 edge closes the menu
    EXPECT_EQ(mem::read<uint8_t>(game::kUserPause), 0x42);
  });
}

TEST_F(Trainer, DrawsTheMenuAt1080pInTheGamesOrder) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    const Drawing d = draw();
    // The menu is laid out for a screen 448 units high, so one unit is about 2.41 pixels here.
    const float j = 1080.0f / 448.0f;
    // In units: left edge 24, top 36, right edge 274, row height 13, and the title's lower edge
    // 58.
    const float k = 24 * j, l = 36 * j, m = 250 * j + k, n = 13 * j, o = l + 22 * j;
    // The rows start at 80 units, and fifteen rows of 13 end at 275; the panel's bottom is then at
    // 309. The odd brackets fix the order of the float additions, which the exact comparison
    // depends on.
    const float p = 4 * j + (o + 18 * j), q = 30 * j + (4 * j + (15.0f * n + p));
    // The game's rectangle record is left, bottom, right, top.
    const std::vector<Rect> rects = {
        {k, q, m, l, 0xBE000000},           {k, o, m, l, 0xEB522C14},
        {k, o + 18 * j, m, o, 0xDC301A0C},  {k + 2 * j, p + n, m - 2 * j, p, 0xD2A86836},
        {k, q - 29 * j, m, q - 30 * j, 0xC8505050},
    };
    EXPECT_EQ(d.rects, rects);

    // The displaced call, five rectangles and eleven font settings take up indices 0 to 16, so the
    // settings begin at 6.
    ASSERT_GT(d.calls.size(), 17u);
    EXPECT_EQ(d.calls[0].address, kDrawOriginal);
    for (size_t i = 1; i <= 5; ++i) EXPECT_EQ(d.calls[i].address, game::kDrawFilledRect) << i;
    // Float arguments are recorded as raw 32-bit words, so expected floats are compared by their
    // bits.
    const auto word = [](float v) { return std::bit_cast<uint32_t>(v); };
    const std::vector<std::vector<uint32_t>> font_args = {
        {word(255.0f)}, {0, 0}, {1}, {0}, {word(1920.0f)}, {0}, {1}, {0xFF000000}, {2},
        {word(0.55f * j), word(1.05f * j)}, {1}};
    for (size_t i = 0; i < std::size(kFontState); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d.calls[6 + i].address, kFontState[i].address);
      EXPECT_EQ(d.calls[6 + i].args, font_args[i]);
    }
    EXPECT_EQ(d.calls.back().address, game::kFlush2d);

    const float x = k + 8 * j, xr = m - 8 * j, f = 4 * j + q;
    // That puts the title and bar at 0 to 2, the rows at 3 to 17, the toggles' states at 18 to 26
    // and the footer at 27 and 28. The states come after all the rows, not beside their labels.
    ASSERT_EQ(d.texts.size(), 3u + 15 + 9 + 2);  // title and bar, rows, toggles' states, footer
    EXPECT_EQ(d.texts[0].text, "Trainer");
    EXPECT_EQ(d.texts[0].colour, 0xFF63C0E2u);
    EXPECT_EQ(d.texts[0].x, x);
    EXPECT_EQ(d.texts[0].y, l + 3 * j);
    EXPECT_EQ(d.texts[2].x, xr);
    EXPECT_EQ(d.texts[2].colour, 0xFFAAAAAAu);
    EXPECT_EQ(d.texts[3].text, "Health, armour and 250,000");
    EXPECT_EQ(d.texts[3].y, 1.5f * j + (0.0f * n + p));
    EXPECT_EQ(d.texts[4].colour, 0xFFCDCDCDu);
    EXPECT_EQ(d.texts[4].y, 1.5f * j + (1.0f * n + p));
    EXPECT_EQ(d.texts[18].text, "OFF");  // "Infinite health", the first toggle
    EXPECT_EQ(d.texts[18].x, xr);
    EXPECT_EQ(d.texts[18].y, d.texts[4].y);
    EXPECT_EQ(d.texts[18].colour, 0xFF969696u);
    EXPECT_EQ(d.texts[27].text, "Up/Down: choose   Enter: apply");
    EXPECT_EQ(d.texts[27].y, f);
    EXPECT_EQ(d.texts[28].text, "Left/Right: category   F5: close");
    EXPECT_EQ(d.texts[28].y, f + 12 * j);
    // Every text in a slot of its own.
    std::set<uint32_t> slots;
    for (const Text& t : d.texts) slots.insert(t.slot);
    EXPECT_EQ(slots.size(), d.texts.size());
    // Each text group sets style, scale and alignment first (the rows: 1, 0.34J x 0.76J).
    const auto at = [&](uint32_t address, size_t from) {
      // Finds the first call to the address at or after `from`; the number of calls stands for
      // "not found".
      for (size_t i = from; i < d.calls.size(); ++i)
        if (d.calls[i].address == address) return i;
      return d.calls.size();
    };
    // The opening settings have their scale call at index 15, so a search from 16 finds the next
    // group's, and the one after that belongs to the rows.
    const size_t rows = at(game::kFontSetScale, at(game::kFontSetScale, 16) + 1);
    EXPECT_EQ(d.calls[rows].args, (std::vector<uint32_t>{word(0.34f * j), word(0.76f * j)}));
    EXPECT_EQ(d.calls[rows - 1].address, game::kFontSetStyle);
    EXPECT_EQ(d.calls[rows - 1].args, std::vector<uint32_t>{1});
  });
}

TEST_F(Trainer, ASwitchedOnCheatShowsOnInItsRow) {
  expect_in_child([] {
    game_ready();
    mem::write<uint8_t>(game::kCheatStates + 62, 1);  // "Infinite lung capacity"
    tap(kF5);
    const Drawing d = draw();
    // This is the third item and the second toggle, so its label is text 5 and its state text 19;
    // the equal y ties the two together.
    EXPECT_EQ(d.texts.at(19).text, "ON");
    EXPECT_EQ(d.texts.at(19).colour, 0xFF78D278u);
    EXPECT_EQ(d.texts.at(19).y, d.texts.at(5).y);
  });
}

TEST_F(Trainer, WithoutItsGuestBlocksTheMenuDrawsNothingUntilTheyCanBeHad) {
  expect_in_child([] {
    game_ready();
    tap(kF5);
    ExhaustedHeap heap;
    const Drawing none = draw();
    ASSERT_EQ(none.calls.size(), 1u);  // the displaced call only
    EXPECT_EQ(none.calls[0].address, kDrawOriginal);
    // Three blocks are wanted: 16 bytes for a rectangle's four floats, 4 for its colour, and one
    // block for all the text slots. The menu stayed open, so the next drawing tries again and
    // succeeds.
    heap.give_back(16);
    heap.give_back(4);
    heap.give_back(trainer::Painter::kTextSlots * trainer::Painter::kSlotBytes);
    const Drawing menu = draw();
    EXPECT_EQ(menu.rects.size(), 5u);
    EXPECT_EQ(menu.texts.size(), 29u);
  });
}

// Painter::text called directly by a handler: its arguments are the number of texts.
Memory* paints_texts(X86State& state, uint32_t, Memory* memory) {
  trainer::Painter painter(state, 1.0f);
  const uint32_t count = arg_word(state, 1);
  // Only the first text is too long, so one run tests both the cut and the limit on the number of
  // texts.
  for (uint32_t i = 0; i < count; ++i) painter.text(float(i), 2.0f, i == 0 ? std::string(120, 'a') : "t", i);
  return_popping(state, 0);
  return memory;
}

TEST_F(Trainer, APainterDrawsAt48TextsCutTo95Bytes) {
  std::vector<std::string> printed;
  fake_game_routine(game::kFontSetColour, kCdecl, 1);
  fake_game_routine(game::kFontPrint, kCdecl, 3).does([&](X86State&, const GameCall& call) {
    printed.push_back(mem::read_cstr(call.args[2], 200));
    // Byte 95 has to be the terminator for the cut text, and it must be zero in the slots of the
    // short ones too.
    EXPECT_EQ(mem::read<uint8_t>(call.args[2] + 95), 0);
  });
  run_handler(paints_texts, {.words = {49}});
  ASSERT_EQ(printed.size(), 48u);  // the 49th is dropped
  EXPECT_EQ(printed[0], std::string(95, 'a'));
}

TEST(TrainerRegistry, TheHandlersAreFunctionHandlersOnly) {
  EXPECT_EQ(find_symbol("tr_draw"), tr_draw);
  EXPECT_EQ(find_symbol("tr_process"), tr_process);
  EXPECT_EQ(find_mid_hook("tr_draw"), nullptr);
  EXPECT_EQ(find_slot("tr_draw"), nullptr);
}

TEST(TrainerMenu, HoldsSevenCategoriesOf88Items) {
  size_t items = 0, toggles = 0;
  for (const trainer::Category& c : trainer::kCategories) {
    items += c.count;
    // `toggle` adds 1 or 0, so this counts the items that have an on or off state.
    for (size_t i = 0; i < c.count; ++i) toggles += c.items[i].toggle;
  }
  EXPECT_EQ(items, 88u);
  // One term for each of the seven categories, 46 in all.
  EXPECT_EQ(toggles, 9u + 1 + 2 + 0 + 16 + 15 + 3);
  EXPECT_EQ(trainer::kCategories[5].items[9].text(), "Themed pedestrians everywhere");
  EXPECT_EQ(trainer::kCategories[5].items[9].cheat, 39);
}

}  // namespace
}  // namespace vl::host::native
