/*
 * Draws the trainer's rectangles and texts by copying their data into guest memory and calling the
 * game's own routines with the addresses. The blocks are shared by all painters and kept, while
 * each painter counts its own texts against the number of slots.
 */
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/trainer.hpp"

#include <bit>

namespace vl::host::native::trainer {
namespace {

constexpr uint32_t kRectBytes = 16;
constexpr uint32_t kColourBytes = 4;

// The guest blocks every Painter shares, each taken once it can be had and kept.
struct Blocks {
  uint32_t rect_buffer = 0;
  uint32_t color_buffer = 0;
  uint32_t text_pool = 0;
};

Blocks& blocks() {
  static Blocks b;
  return b;
}

uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }

}  // namespace

Painter::Painter(X86State& state, float scale) : state_(state), scale_(scale) {
  Blocks& b = blocks();
  // A block still missing leaves this painter not ready, and a later painter tries again.
  ready_ = kept_block(b.rect_buffer, kRectBytes) != 0 && kept_block(b.color_buffer, kColourBytes) != 0 &&
           kept_block(b.text_pool, kTextSlots * kSlotBytes) != 0;
}

void Painter::rect(float x0, float y0, float x1, float y1, uint32_t colour) {
  if (!ready_) return;
  const Blocks& b = blocks();
  // The game's rectangle record: left, bottom, right, top.
  mem::write<float>(b.rect_buffer, x0);
  mem::write<float>(b.rect_buffer + 4, y1);
  mem::write<float>(b.rect_buffer + 8, x1);
  mem::write<float>(b.rect_buffer + 12, y0);
  mem::write_u32(b.color_buffer, colour);
  call_game(state_, game::kDrawFilledRect, {b.rect_buffer, b.color_buffer}, kCdecl);
}

void Painter::text(float x, float y, std::string_view text, uint32_t colour) {
  if (!ready_ || texts_ >= kTextSlots) return;
  // Each text gets its own slot, because the game may still read it after the print call, until
  // the 2D flush.
  const uint32_t slot = blocks().text_pool + kSlotBytes * texts_++;
  // Cut to leave room for the ending zero.
  mem::write_cstr(slot, text.substr(0, kSlotBytes - 1));
  call_game(state_, game::kFontSetColour, {colour}, kCdecl);
  call_game(state_, game::kFontPrint, {word(x), word(y), slot}, kCdecl);
}

}  // namespace vl::host::native::trainer
