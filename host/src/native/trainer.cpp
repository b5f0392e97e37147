// The trainer's two handlers and its menu state. The menu is available while the game's
// own menu is not showing and there is a player; opening it holds the game's pause byte
// at 1 and closing it by a key puts the byte back.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/trainer.hpp"
#include "vl/host/native/trainer_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <string>

namespace vl::host::native {
namespace {

using trainer::Category;
using trainer::Item;
using trainer::kCategories;
using trainer::kCategoryCount;
using trainer::MenuInput;
using trainer::Painter;

constexpr int kVisibleRows = 16;
constexpr uint64_t kFlashNs = 2'500'000'000;

// Category, item and scroll outlive a close, so the menu reopens where it was left. The item stays
// below its category's count, and scroll <= item < scroll + 16 holds after each move, which lets
// draw_menu index the rows without a check.
struct TrainerState {
  bool open = false;
  uint8_t saved_pause = 0;  // the game's pause byte when the menu opened
  int category = 0;
  int item = 0;
  int scroll = 0;    // the first visible row
  int pending = -1;  // the item to apply; -1: none
  const Item* last_applied = nullptr;
  uint64_t flash_deadline = 0;  // steady-clock ns
};

TrainerState g_trainer;

bool enabled() { return setting_flag(Family::trainer, "trainer.enabled"); }

const Category& current_category() { return kCategories[g_trainer.category]; }

bool cheat_on(const Item& item) { return mem::read<uint8_t>(game::kCheatStates + item.cheat) != 0; }

bool menu_available() {
  return mem::read<uint8_t>(game::kGameMenuActive) == 0 && mem::read_u32(game::kPlayerPed) != 0;
}

// Moves the window just far enough. In a list of 19, going up from item 0 wraps to 18, so scroll
// becomes 18 - 15 = 3; going down again wraps to 0 and scroll follows to 0.
void keep_item_visible(TrainerState& t) {
  if (t.item < t.scroll) t.scroll = t.item;
  if (t.item >= t.scroll + kVisibleRows) t.scroll = t.item - (kVisibleRows - 1);
}

// The count is added first because % keeps the sign of a negative number: from category 0 a step
// of -1 gives (0 + 7 - 1) % 7 = 6. Item and scroll restart, since the next category may be
// shorter.
void choose_category(TrainerState& t, int step) {
  t.category = (t.category + int(kCategoryCount) + step) % int(kCategoryCount);
  t.item = 0;
  t.scroll = 0;
}

void navigate(TrainerState& t, const MenuInput& in) {
  const int count = int(current_category().count);
  if (in.up || in.pad(trainer::kPadUp)) {
    t.item = (t.item + count - 1) % count;
    keep_item_visible(t);
  }
  if (in.down || in.pad(trainer::kPadDown)) {
    t.item = (t.item + count + 1) % count;
    keep_item_visible(t);
  }
  if (in.left || in.pad(trainer::kPadLeft)) choose_category(t, -1);
  if (in.right || in.pad(trainer::kPadRight)) choose_category(t, 1);
  // Tested last, so Enter pressed along with Left or Right takes the first item of the new
  // category. It only notes the item; process_input applies it.
  if (in.enter || in.pad(trainer::kPadA)) t.pending = t.item;
}

void apply_pending(X86State& state, TrainerState& t, uint64_t now) {
  const Category& category = current_category();
  const Item& item = category.items[std::min(size_t(t.pending), category.count - 1)];
  t.pending = -1;
  call_game(state, game::kApplyCheat, {item.cheat}, kCdecl);
  // Points into the constant category tables, so it stays valid after the category changes.
  t.last_applied = &item;
  t.flash_deadline = now + kFlashNs;
  if (item.toggle != 0) log_line(Family::trainer, "{}{}", item.text(), cheat_on(item) ? ": on" : ": off");
}

void process_input(X86State& state) {
  TrainerState& t = g_trainer;
  const uint64_t now = steady_ns();
  const MenuInput in = trainer::read_menu_input(now);  // every frame, so edges and repeats stay right
  const bool available = menu_available();
  // Closing because the menu became unavailable leaves the pause byte as it is; the saved value
  // goes back only in the key branch below.
  if (t.open && !available) {
    t.open = false;
  } else if (!t.open) {
    if (in.f5 && available) {
      // Saved before the 1 is written, so a byte that was already 1 is still 1 after the menu
      // closes.
      t.saved_pause = mem::read<uint8_t>(game::kUserPause);
      mem::write<uint8_t>(game::kUserPause, 1);
      t.open = true;
    }
  } else if (in.f5 || in.backspace || in.pad(trainer::kPadB)) {
    t.open = false;
    mem::write<uint8_t>(game::kUserPause, t.saved_pause);
  } else {
    navigate(t, in);
  }
  if (t.pending >= 0) apply_pending(state, t, now);
}

// ---- Drawing ----

constexpr uint32_t kWhite = 0xFFFFFFFF, kTitleColour = 0xFF63C0E2, kHintColour = 0xFFAAAAAA,
                   kUnchosenColour = 0xFFCDCDCD, kOnColour = 0xFF78D278, kDimColour = 0xFF969696;

uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }

void font(X86State& state, uint32_t routine, std::initializer_list<uint32_t> words) {
  call_game(state, routine, words, kCdecl);
}

void font_group(X86State& state, uint32_t style, float scale_x, float scale_y, uint32_t alignment) {
  font(state, game::kFontSetStyle, {style});
  font(state, game::kFontSetScale, {word(scale_x), word(scale_y)});
  font(state, game::kFontSetAlignment, {alignment});
}

// The sizes are for a screen 448 units high, multiplied by j, the painter's scale. With j = 1 and
// 16 rows, the panel runs from x 24 to 274 and from y 36 to 322, and its first row is at 80.
// Rectangles go first so that the texts lie over them.
void draw_menu(X86State& state, Painter& p, float width) {
  const TrainerState& t = g_trainer;
  const Category& category = current_category();
  const float j = p.scale();
  const int n = int(category.count), v = std::min(n, kVisibleRows);

  const float k = 24 * j, l = 36 * j, m = 250 * j + k, row = 13 * j, o = l + 22 * j;
  const float first_row = 4 * j + (o + 18 * j);
  const float q = 30 * j + (4 * j + (float(v) * row + first_row));
  const float x = k + 8 * j, xr = m - 8 * j, footer = 4 * j + q;

  p.rect(k, l, m, q, 0xBE000000);
  p.rect(k, l, m, o, 0xEB522C14);
  p.rect(k, o, m, o + 18 * j, 0xDC301A0C);
  // The row within the window, not in the list: item 18 with scroll 3 is row 15, at 15 * 13 + 80 =
  // 275 when j is 1.
  const float chosen_y = float(t.item - t.scroll) * row + first_row;
  p.rect(k + 2 * j, chosen_y, m - 2 * j, chosen_y + row, 0xD2A86836);
  p.rect(k, q - 30 * j, m, q - 29 * j, 0xC8505050);

  font(state, game::kFontSetAlphaFade, {word(255.0f)});
  font(state, game::kFontSetBackground, {0, 0});
  font(state, game::kFontSetProportional, {1});
  font(state, game::kFontSetJustify, {0});
  font(state, game::kFontSetWrapX, {word(width)});
  font(state, game::kFontSetRightWrap, {0});
  font(state, game::kFontSetEdge, {1});
  font(state, game::kFontSetDropColour, {0xFF000000});
  font_group(state, 2, 0.55f * j, 1.05f * j, 1);
  p.text(x, l + 3 * j, "Trainer", kTitleColour);

  font_group(state, 1, 0.36f * j, 0.82f * j, 1);
  p.text(x, o + 3 * j, category.text(), kWhite);
  font(state, game::kFontSetAlignment, {2});
  p.text(xr, o + 3 * j, fmt::format("{}/{}", t.category + 1, kCategoryCount), kHintColour);

  font_group(state, 1, 0.34f * j, 0.76f * j, 1);
  const auto row_y = [&](int i) { return 1.5f * j + (float(i) * row + first_row); };
  for (int i = 0; i < v; ++i) {
    const int index = t.scroll + i;
    p.text(x, row_y(i), category.items[index].text(), index == t.item ? kWhite : kUnchosenColour);
  }
  // A second pass over the same rows, since alignment is a state of the game's font and holds for
  // the texts printed after it.
  font(state, game::kFontSetAlignment, {2});
  for (int i = 0; i < v; ++i) {
    const Item& item = category.items[t.scroll + i];
    if (item.toggle == 0) continue;
    const bool on = cheat_on(item);
    p.text(xr, row_y(i), on ? "ON" : "OFF", on ? kOnColour : kDimColour);
  }

  if (n > kVisibleRows) {
    font_group(state, 1, 0.3f * j, 0.66f * j, 2);
    p.text(xr, footer + 12 * j, fmt::format("{} of {}", t.item + 1, n), kDimColour);
  }
  font_group(state, 1, 0.3f * j, 0.66f * j, 1);
  if (t.last_applied != nullptr && steady_ns() < t.flash_deadline) {
    const Item& item = *t.last_applied;
    // The cheat's state is read again on each frame, so the message follows a later change while
    // it is shown.
    const char* outcome = item.toggle == 0 ? ": done" : (cheat_on(item) ? ": on" : ": off");
    p.text(x, footer, fmt::format("{}{}", item.text(), outcome), kTitleColour);
  } else {
    p.text(x, footer, "Up/Down: choose   Enter: apply", kHintColour);
  }
  p.text(x, footer + 12 * j, "Left/Right: category   F5: close", kHintColour);

  // The texts are drawn now, while their pool slots still hold them.
  font(state, game::kFlush2d, {});
}

}  // namespace

// Input is handled before the game's own routine runs, so a changed pause byte or cheat is in
// place for it. The original is called with the trainer off as well.
Memory* tr_process(X86State& state, uint32_t, Memory* memory) {
  if (enabled()) process_input(state);
  call_original(state, {}, kCdecl);
  return_popping(state, 0);
  return memory;
}

// The game's drawing runs first, so the menu comes out on top. The size is read as signed and must
// be at least 1 both ways, which rules out zero and negative sizes; a height of 1080 gives a scale
// of 2.41.
Memory* tr_draw(X86State& state, uint32_t, Memory* memory) {
  const bool on = enabled();
  call_original(state, {}, kCdecl);
  const auto w = int32_t(mem::read_u32(game::kScreenWidth)), h = int32_t(mem::read_u32(game::kScreenHeight));
  if (on && g_trainer.open && w >= 1 && h >= 1) {
    Painter painter(state, float(h) / 448.0f);
    if (painter.ready()) draw_menu(state, painter, float(w));
  }
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
