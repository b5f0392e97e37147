// Resolution scaling of the 2D elements that the game lays out in pixels of a 640 x 448
// design. The screen's size and the game's scale constants are read from its memory on
// every call; the arithmetic is single precision, each product formed left to right.
#include "vl/host/native/stablepatch_scaling.hpp"

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <string_view>

namespace vl::host::native {
namespace {

using sp::operand_constant;

// The screen in units of the game's own 2D scale.
float scale_w() { return sp::scale_x() * width(); }
float scale_h() { return sp::scale_y() * height(); }
// The map's scale to screen units.
float map_scale_x() { return operand_constant(game::kMapScaleXOperand) * width(); }
// Unlike scale_h, the constant comes from an instruction operand of the map code, so the map's
// scale can differ from the general 2D scale.
float map_scale_y() { return operand_constant(game::kMapScaleYOperand) * height(); }

// Arguments count from 1: on entry the word at ESP is the return address, so argument 1 lies at
// ESP + 4 and argument 2 at ESP + 8. This holds only while ESP is still as the game's call left
// it.
uint32_t arg_address(const X86State& state, uint32_t n) { return state.gpr.esp.value + 4 * n; }
// Overwrites the caller's stack slot in place, which is how the game's routine comes to see the
// new value after tail().
void set_arg(const X86State& state, uint32_t n, float value) { mem::write<float>(arg_address(state, n), value); }
// The slot must hold a float; an integer or pointer argument would be multiplied as a bit pattern.
void scale_arg(const X86State& state, uint32_t n, float factor) { set_arg(state, n, arg_float(state, n) * factor); }

// The end every argument-changing member shares: the game's routine runs with them.
Memory* tail(X86State& state, Memory* memory) {
  jump_to_original(state);
  return memory;
}

// The line of a member that scales by the screen: what it scales, and by how much.
void log_scales(std::string_view what, float sw, float sh) {
  log_line(Family::stablepatch, "{} scaled by {:.3f} x {:.3f}", what, double(sw), double(sh));
}

// For members that replace a load in the middle of a game routine: the value is left on the x87
// stack and the returned address is where the game continues.
uint32_t push_constant(X86State& state, double value, uint32_t resume) {
  x87_push(state, value);
  return resume;
}

}  // namespace

Memory* sp_corona_flare_scale(X86State& state, uint32_t, Memory* memory) {
  const float sw = scale_w(), sh = scale_h();
  scale_arg(state, 3, sw);
  scale_arg(state, 4, sh);
  static OnceFlag reached;
  if (reached.first()) log_scales("corona flares: sprite size", sw, sh);
  return tail(state, memory);
}

Memory* sp_credits_set_scale(X86State& state, uint32_t, Memory* memory) {
  scale_arg(state, 1, scale_w());
  scale_arg(state, 2, scale_h());
  return tail(state, memory);
}

// Only the vertical argument is changed here; the horizontal scale is computed just for the log
// line.
Memory* sp_credits_print(X86State& state, uint32_t, Memory* memory) {
  const float sw = scale_w(), sh = scale_h();
  scale_arg(state, 2, sh);
  static OnceFlag reached;
  if (reached.first()) log_scales("credits: text", sw, sh);
  return tail(state, memory);
}

// Turns an offset of one unit into one of scale_w() units: at a scale of 2.0, an argument of 99
// becomes 99 + 1 - 2 = 98. The second argument is simply multiplied.
Memory* sp_credits_print_shadow(X86State& state, uint32_t, Memory* memory) {
  set_arg(state, 1, (arg_float(state, 1) + 1.0f) - scale_w());
  scale_arg(state, 2, scale_h());
  return tail(state, memory);
}

// The factor falls as the screen grows: 1.0 at 480 lines, 0.5 at 960.
Memory* sp_underwater_ripple_frequency(X86State& state, uint32_t, Memory* memory) {
  scale_arg(state, 6, 480.0f / height());
  static OnceFlag reached;
  sp::log_once(reached, "post effects: underwater ripple frequency scaled to 480 lines");
  return tail(state, memory);
}

// The flag belongs to the function, not to the call site, so only the first site reached is
// logged.
Memory* sp_crosshair_sprite_scale(X86State& state, uint32_t, Memory* memory) {
  const float sw = scale_w(), sh = scale_h();
  scale_arg(state, 4, sw);
  scale_arg(state, 5, sh);
  static OnceFlag reached;
  if (reached.first()) log_scales(fmt::format("crosshairs: sprite at 0x{:08x}", redirect_site()), sw, sh);
  return tail(state, memory);
}

// The game clamps the point to the map in screen units: it gets the point scaled and
// gives it back in map units.
Memory* sp_map_limit_scaled(X86State& state, uint32_t, Memory* memory) {
  // Both arguments are addresses of floats that the game's routine changes in place, so the
  // conversion has to happen in that memory on both sides of the call. Dividing by the same
  // factors afterwards brings an unclamped point back to its value, apart from rounding.
  const uint32_t x = arg_word(state, 1), y = arg_word(state, 2);
  const float mx = map_scale_x(), my = map_scale_y();
  mem::write<float>(x, mem::read<float>(x) * mx);
  mem::write<float>(y, mem::read<float>(y) * my);
  state.gpr.eax.value = call_original(state, {x, y}, kCdecl);
  mem::write<float>(x, mem::read<float>(x) / mx);
  mem::write<float>(y, mem::read<float>(y) / my);
  static OnceFlag reached;
  sp::log_once(reached, "map: LimitToMap gets scaled coordinates and returns unscaled ones");
  return_popping(state, 0);
  return memory;
}

// The caller's wrap position is discarded, whatever it was.
Memory* sp_wrap_full_width(X86State& state, uint32_t, Memory* memory) {
  set_arg(state, 1, width());
  return tail(state, memory);
}

// Measured from the left edge, so a plain product is enough; the right-hand wrap needs the
// distance from the other edge.
Memory* sp_wrap_menu_left(X86State& state, uint32_t, Memory* memory) {
  scale_arg(state, 1, map_scale_x());
  return tail(state, memory);
}

// Scales the distance to the right edge and keeps the edge itself fixed. With a width of 1280 and
// a map scale of 2, a wrap at 1270 becomes (1270 - 1280) * 2 + 1280 = 1260. The fused multiply-add
// rounds once, so splitting it could change the last bit.
Memory* sp_wrap_menu_right(X86State& state, uint32_t, Memory* memory) {
  set_arg(state, 1, std::fmaf(arg_float(state, 1) - width(), map_scale_x(), width()));
  static OnceFlag reached;
  sp::log_once(reached, "line wraps: menu text wraps scale to resolution");
  return tail(state, memory);
}

// Same right-edge formula as sp_wrap_menu_right, with the factor taken from a different operand.
Memory* sp_wrap_replay_right(X86State& state, uint32_t, Memory* memory) {
  const float factor = operand_constant(game::kReplayWrapOperand) * width();
  set_arg(state, 1, std::fmaf(arg_float(state, 1) - width(), factor, width()));
  return tail(state, memory);
}

// The game's routine runs first and the centre size is set after it, so this has to be a real call
// rather than tail(). The width travels as its bit pattern because arguments are passed as 32-bit
// words.
Memory* sp_radio_name_centre_size(X86State& state, uint32_t, Memory* memory) {
  call_original_passing(state, 1);
  call_game(state, game::kFontSetCentreSize, {std::bit_cast<uint32_t>(width())}, kCdecl);
  static OnceFlag reached;
  sp::log_once(reached, "radio: the station name's centre size is reset to the screen width");
  return_popping(state, 0);
  return memory;
}

// The argument is replaced, not scaled: the operand holds an array's address and the float 4 bytes
// in is the slide position. A slide of 320 at width 1280 gives 640.
Memory* sp_sliding_mission_title(X86State& state, uint32_t, Memory* memory) {
  const float slide = sp::float_at(sp::dword_at(game::kMissionTitleSlideOperand) + 4);
  set_arg(state, 1, slide * width() / 640.0f);
  static OnceFlag reached;
  sp::log_once(reached, "sliding texts: the mission title slides in");
  return tail(state, memory);
}

// The result is negative for a positive constant; with a constant of 1/640, a width of 1280 would
// give -1000.
Memory* sp_sliding_mission_title_wrap(X86State& state, uint32_t, Memory* memory) {
  set_arg(state, 1, width() * -500.0f * operand_constant(game::kMissionTitleWrapOperand));
  return tail(state, memory);
}

// Dividing by -640 turns the addition into a shift the other way: an operand of 64 at width 1280
// moves the argument by -128.
Memory* sp_sliding_odd_job_text(X86State& state, uint32_t, Memory* memory) {
  set_arg(state, 1, arg_float(state, 1) + operand_constant(game::kOddJobSlideOperand) * width() / -640.0f);
  static OnceFlag reached;
  sp::log_once(reached, "sliding texts: the odd job text slides in");
  return tail(state, memory);
}

uint32_t sp_credits_fixed_height(X86State& state, uint32_t) {
  static OnceFlag reached;
  sp::log_once(reached, "credits: lines are placed on a fixed 448-unit screen height");
  return push_constant(state, 448.0, game::kResumeCreditsHeight);
}

// The height is handed over as an integer in ECX, not on the x87 stack as in
// sp_credits_fixed_height.
uint32_t sp_credits_end_fixed_height(X86State& state, uint32_t) {
  state.gpr.ecx.value = 448;
  return game::kResumeCreditsEndHeight;
}

uint32_t sp_big_message_fixed_width(X86State& state, uint32_t) {
  static OnceFlag reached;
  sp::log_once(reached, "big message: the slide-out threshold is 620 of a 640-unit screen width");
  return push_constant(state, 620.0, game::kResumeBigMessageWidth);
}

// The incoming value is ignored.
float sp_credits_top_margin(float) { return 1.0f; }
float sp_credits_bottom_margin(float value) { return -value; }
float sp_crosshair_triangle(float value) { return value * scale_h(); }
float sp_map_cursor_x(float value) { return value * map_scale_x(); }
float sp_map_cursor_y(float value) { return value * map_scale_y(); }
// The brackets make the factor first, then apply it to the value; regrouping could change the
// rounding.
float sp_text_padding_x(float value) { return value * (operand_constant(game::kTextPaddingXOperand) * width()); }
float sp_text_padding_y(float value) { return value * (operand_constant(game::kTextPaddingYOperand) * height()); }

}  // namespace vl::host::native
