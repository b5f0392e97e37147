#include "vl/host/native/natives_builtins.hpp"

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"

#include <bit>
#include <cmath>

namespace vl::host::native {
namespace {

// Rounds to the nearest integer, ties to the even one, whatever the host's rounding mode
// (the interpreter changes it while it runs x87 code). v - trunc(v) is exact.
double round_half_even(double v) {
  const double whole = std::trunc(v);
  if (std::fabs(v - whole) != 0.5) return std::round(v);
  return std::fmod(whole, 2.0) == 0.0 ? whole : whole + std::copysign(1.0, v);
}

bool joypad_bindings_empty() {
  for (uint32_t k = 0; k < game::kJoypadBindingCount; ++k)
    if (mem::read_u32(game::kJoypadBindings + game::kJoypadBindingStride * k) != 0) return false;
  return true;
}

}  // namespace

uint32_t dx_version() { return 0x900; }

double crt_floor(double value) { return std::floor(value); }

Memory* vl_ftol(X86State& state, uint32_t, Memory* memory) {
  const double v = x87_pop(state);
  const double r = round_half_even(v);
  int64_t i = INT64_MIN;  // out of range or NaN
  if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) i = int64_t(r);
  if (i != 0 && i != INT64_MIN) {
    // The rounding error decides whether the rounded value moves one toward zero, as in
    // the game's routine, which leaves the error's bits (plus 0x7FFFFFFF) in ecx.
    uint32_t w = std::bit_cast<uint32_t>(float(v - double(i)));
    const bool negative = std::signbit(v);
    if (negative) w ^= 0x80000000u;
    if (w > 0x80000000u) i += negative ? 1 : -1;
    state.gpr.ecx.value = w + 0x7FFFFFFFu;
  }
  state.gpr.eax.value = uint32_t(uint64_t(i));
  state.gpr.edx.value = uint32_t(uint64_t(i) >> 32);
  return_popping(state, 0);
  return memory;
}

Memory* vl_load_controller_settings(X86State& state, uint32_t, Memory* memory) {
  const uint32_t controls = state.gpr.ecx.value;
  const uint32_t result = call_original_method(state, controls, {arg_word(state, 1)}) & 0xFF;
  if (result != 0 && mem::read<uint8_t>(game::kJoypadBindingsFlag) != 0 && joypad_bindings_empty()) {
    call_game_method(state, game::kApplyDefaultJoypad, controls, {32});
    log_line(Family::input, "gta_sa.set has no joypad bindings; the default joypad layout is applied");
  }
  state.gpr.eax.value = result;
  return_popping(state, 1);
  return memory;
}

}  // namespace vl::host::native
