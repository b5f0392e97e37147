// The cheat trainer: an in-game menu drawn over the game with its own 2D and font
// routines. tr_process reads the keys and the gamepad and applies the chosen cheat through
// the game's cheat routine; tr_draw draws the menu. Both run the call they displace, and
// both do nothing else while "trainer.enabled" is off (read on every call).
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl::host::native {

Memory* tr_process(X86State& state, uint32_t pc, Memory* memory);
Memory* tr_draw(X86State& state, uint32_t pc, Memory* memory);

namespace trainer {

// One menu item: the game's cheat number, its label, and whether the cheat stays on or off
// (its state is the game's byte at game::kCheatStates + cheat, non-zero = on).
struct Item {
  uint8_t cheat;
  const char* label;
  size_t label_length;
  uint8_t toggle;

  template <size_t N>
  constexpr Item(uint8_t number, const char (&text)[N], bool is_toggle)
      : cheat(number), label(text), label_length(N - 1), toggle(is_toggle ? 1 : 0) {}
  std::string_view text() const { return {label, label_length}; }
};

struct Category {
  const char* name;
  size_t name_length;
  const Item* items;
  size_t count;

  template <size_t N, size_t M>
  constexpr Category(const char (&text)[N], const Item (&list)[M])
      : name(text), name_length(N - 1), items(list), count(M) {}
  std::string_view text() const { return {name, name_length}; }
};

inline constexpr size_t kCategoryCount = 7;
extern const Category kCategories[kCategoryCount];

// Draws for one tr_draw call with the game's filled-rectangle and font routines, from
// guest blocks taken on first use and kept: the rectangle, its colour, and 48 text slots
// of 96 bytes, so every text stays valid until the game flushes its 2D drawing. While the
// blocks cannot be had it draws nothing.
class Painter {
 public:
  static constexpr uint32_t kTextSlots = 48;
  static constexpr uint32_t kSlotBytes = 96;

  Painter(X86State& state, float scale);

  bool ready() const { return ready_; }
  float scale() const { return scale_; }

  // The rectangle from (x0, y0) to (x1, y1) in the colour (A << 24 | B << 16 | G << 8 | R).
  void rect(float x0, float y0, float x1, float y1, uint32_t colour);
  // The text's first 95 bytes at (x, y); the 49th and later texts of one Painter are
  // dropped.
  void text(float x, float y, std::string_view text, uint32_t colour);

 private:
  X86State& state_;
  float scale_;
  uint32_t texts_ = 0;
  bool ready_ = false;
};

}  // namespace trainer
}  // namespace vl::host::native
