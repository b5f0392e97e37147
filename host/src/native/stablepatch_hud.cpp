// The HUD, text and units fixes. The units setting is read on every call (a change takes
// effect at once); the zone colour setting once, on first use.
#include "vl/host/native/stablepatch_hud.hpp"

#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/platform/locale.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vl::host::native {
namespace {

constexpr uint32_t kTextureFilterState = 9;
constexpr uint32_t kBilinearFilter = 2;
constexpr size_t kLoggedTextBytes = 64;
constexpr int32_t kLoadingScreens = 6;

// The splash shown with the last loading screen: the one after the screen that came last.
int32_t g_splash_for_last = 0;

// "metric" and "imperial" decide by themselves; any other value follows the system locale. Only
// the first answer is logged, so a later change of the setting takes effect without a new line.
uint32_t is_metric() {
  const std::string& units = setting_choice(Family::stablepatch, "stablepatch.units");
  const bool metric = units == "metric" || (units != "imperial" && platform::locale_uses_metric());
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "units: {} (stablepatch.units = {})", metric ? "metric" : "imperial", units);
  return metric ? 1 : 0;
}

// Whether the zone grid's cell at (x, y) is unlocked; a position outside the grid reads
// nothing and counts as unlocked. The index is the game's own: base + ix * nx - iy.
uint32_t zone_locked_or_unlocked(float x, float y) {
  const float cx = sp::operand_constant(game::kZoneHalfWidthOperand);
  const float dx = sp::operand_constant(game::kZoneDensityXOperand);
  const float cy = sp::operand_constant(game::kZoneHalfHeightOperand);
  const float dy = sp::operand_constant(game::kZoneDensityYOperand);
  const uint32_t base = sp::dword_at(game::kZoneLockTableOperand);
  // The cell counts come from the same constants as the position's cell. If cx were 3000 and dx
  // 0.1, nx would be 600 and x = 0 would fall in column 300.
  const int32_t ix = float_to_int((x + cx) * dx), nx = float_to_int(cx * 2.0f * dx);
  const int32_t iy = float_to_int((y + cy) * dy), ny = float_to_int(cy * 2.0f * dy);
  // Both indexes are tested before the table is read, because an index outside the grid would
  // address unrelated memory.
  if (ix < 0 || ix >= nx || iy < 0 || iy >= ny) {
    static OnceFlag outside;
    sp::log_once(outside, "zones: position outside the map counts as unlocked");
    return 1;
  }
  // The unsigned arithmetic wraps modulo 2^32, so subtracting iy gives the right address. Any
  // nonzero byte is turned into 1.
  return sp::byte_at(base + uint32_t(ix) * uint32_t(nx) - uint32_t(iy)) != 0 ? 1 : 0;
}

void write_rgba(uint32_t address, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  mem::write<uint8_t>(address, r);
  mem::write<uint8_t>(address + 1, g);
  mem::write<uint8_t>(address + 2, b);
  mem::write<uint8_t>(address + 3, a);
}

// A colour channel between the base's and the gang's, by the gang's strength t (0 to 1),
// mixed in squared (linear light) terms.
uint8_t blend(uint8_t gang, uint8_t base, double t) {
  // Halfway between 0 and 255 this gives 180 (the root of 32512.5, cut to a whole number), where a
  // plain average would give 127. At t = 0 the base comes back, at t = 1 the gang's channel.
  return uint8_t(int(std::sqrt(double(gang) * gang * t + (1 - t) * (double(base) * base))));
}

// eax = the colour record, and the thiscall's four argument words removed.
Memory* return_colour(X86State& state, Memory* memory) {
  state.gpr.eax.value = state.gpr.ecx.value;
  return_popping(state, 4);
  return memory;
}

}  // namespace

Memory* sp_is_metric(X86State& state, uint32_t pc, Memory* memory) {
  return native_trace<kCdecl, is_metric>(state, pc, memory);
}

float sp_meters_to_feet(float) { return 3.2808399f; }

// Passes the text on to the original, with "-" in place of a null pointer. The substitute is
// allocated only when first needed; if that fails, the original still receives 0.
Memory* sp_ascii_to_gxt_null_check(X86State& state, uint32_t, Memory* memory) {
  uint32_t text = arg_word(state, 1);
  const uint32_t output = arg_word(state, 2);
  static OnceFlag reached;
  if (reached.first())
    log_line(Family::stablepatch, "resolution string: redirect reached at 0x{:08x} (\"{}\")", redirect_site(),
             text == 0 ? std::string() : mem::read_cstr(text, kLoggedTextBytes));
  if (text == 0) {
    static const uint32_t fallback = sp::guest_literal("-");
    text = fallback;
    static OnceFlag substituted;
    if (fallback != 0) sp::log_once(substituted, "resolution string: missing, showing \"-\"");
  }
  state.gpr.eax.value = call_original(state, {text, output}, kCdecl);
  // The caller removes the arguments of a cdecl function, so nothing is popped here.
  return_popping(state, 0);
  return memory;
}

Memory* sp_zone_locked_or_unlocked(X86State& state, uint32_t pc, Memory* memory) {
  return native_trace<kCdecl, zone_locked_or_unlocked>(state, pc, memory);
}

// Starts from the colour in the game's own table entry and, when the setting is on, mixes in the
// gang colour passed in arguments 1 to 3. The alpha is argument 4 in both cases.
Memory* sp_zone_name_colour(X86State& state, uint32_t, Memory* memory) {
  const uint32_t entry = sp::dword_at(game::kZoneNameColourOperand);
  uint8_t r = sp::byte_at(entry + 12), g = sp::byte_at(entry + 13), b = sp::byte_at(entry + 14);
  static const bool coloured = setting_flag(Family::stablepatch, "stablepatch.coloured_zone_names");
  if (coloured) {
    // Two reads are needed: the operand gives the address of a pointer, and the pointer gives the
    // gang's record.
    const uint32_t gang = sp::dword_at(sp::dword_at(game::kZoneGangOperand));
    // The strength byte reaches full effect at 120: 60 gives 0.5, and 120 to 255 all give 1. The
    // cap keeps blend's 1 - t from going negative.
    const double t = std::min(1.0, sp::byte_at(gang + 14) / 120.0);
    r = blend(uint8_t(arg_word(state, 1)), r, t);
    g = blend(uint8_t(arg_word(state, 2)), g, t);
    b = blend(uint8_t(arg_word(state, 3)), b, t);
    static OnceFlag reached;
    sp::log_once(reached, "zone names: the zone name takes the owning gang's colour");
  }
  write_rgba(state.gpr.ecx.value, r, g, b, uint8_t(arg_word(state, 4)));
  return return_colour(state, memory);
}

Memory* sp_hud_rgba_float_alpha(X86State& state, uint32_t, Memory* memory) {
  // The fourth argument holds the bits of a float, so it has to be converted, not cut to a byte:
  // 128.0 is 0x43000000, whose low byte is 0.
  write_rgba(state.gpr.ecx.value, uint8_t(arg_word(state, 1)), uint8_t(arg_word(state, 2)),
             uint8_t(arg_word(state, 3)), uint8_t(float_to_int(arg_float(state, 4))));
  static OnceFlag reached;
  sp::log_once(reached, "HUD: the fading item keeps its float alpha");
  return return_colour(state, memory);
}

Memory* sp_xlu_sprite_float_alpha(X86State& state, uint32_t, Memory* memory) {
  // On entry the return address is at esp and argument n at esp + 4 * n, so this is the eleventh
  // argument.
  const uint32_t alpha = state.gpr.esp.value + 4 * 11;
  // The argument is rewritten in its stack slot, and the jump then lets the original run on the
  // same stack as if the caller had passed an integer.
  mem::write_u32(alpha, uint32_t(float_to_int(mem::read<float>(alpha))));
  static OnceFlag reached;
  sp::log_once(reached, "HUD: the radar sprite keeps its float alpha");
  jump_to_original(state);
  return memory;
}

Memory* sp_script_sprites_linear(X86State& state, uint32_t, Memory* memory) {
  // The old filter is needed for the restore. When it cannot be read, the original runs with the
  // filter as it is, so that no changed state is left behind.
  const std::optional<uint32_t> previous = render_state_get(state, kTextureFilterState);
  if (!previous) {
    jump_to_original(state);
    return memory;
  }
  render_state_set(state, kTextureFilterState, kBilinearFilter);
  // Control has to come back here to restore the filter, so the original is called and not jumped
  // to.
  call_original_passing(state, 1);
  render_state_set(state, kTextureFilterState, *previous);
  static OnceFlag reached;
  sp::log_once(reached, "script sprites: drawn with bilinear filtering");
  return_popping(state, 0);
  return memory;
}

// Keeps the game's text when there is one and replaces a null or empty result. If the substitute
// could not be allocated, the original's result stays in eax.
Memory* sp_good_citizen_text(X86State& state, uint32_t, Memory* memory) {
  const uint32_t text = call_original_method(state, state.gpr.ecx.value, {arg_word(state, 1)});
  if (text == 0 || sp::byte_at(text) == 0) {
    static const uint32_t fallback = sp::guest_literal("$50 Good Citizen Bonus!");
    if (fallback != 0) state.gpr.eax.value = fallback;
  }
  return_popping(state, 1);
  return memory;
}

// Moves the screen index on and notes the splash for sp_loading_screen_last_splash. From 5 the
// index becomes 6 and the splash 6; from 6 the index returns to 1 while the splash is 7, so the
// two differ only at the wrap.
uint32_t sp_loading_screen_change(X86State&, uint32_t) {
  const auto screen = int32_t(sp::dword_at(game::kLoadingScreenIndex));
  if (screen < kLoadingScreens) {
    mem::write_u32(game::kLoadingScreenIndex, uint32_t(screen + 1));
    g_splash_for_last = screen + 1;
  } else {
    mem::write_u32(game::kLoadingScreenIndex, 1);
    g_splash_for_last = kLoadingScreens + 1;
    static OnceFlag reached;
    sp::log_once(reached, "loading screens: the splash index loops back to the first screen");
  }
  return game::kResumeLoadingScreenChange;
}

// Hands over the number left by the latest sp_loading_screen_change; before the first change it is
// 0.
uint32_t sp_loading_screen_last_splash(X86State& state, uint32_t) {
  state.gpr.ecx.value = uint32_t(g_splash_for_last);
  return game::kResumeLastSplash;
}

// The result is passed in ecx alone, with which the game's code goes on at the resume address.
uint32_t sp_minimal_hud_mode(X86State& state, uint32_t) {
  state.gpr.ecx.value = 0;
  static OnceFlag reached;
  sp::log_once(reached, "minimal HUD: enabled in CHud::ReInitialise");
  return game::kResumeMinimalHud;
}

}  // namespace vl::host::native
