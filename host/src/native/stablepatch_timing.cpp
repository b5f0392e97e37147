#include "vl/host/native/stablepatch_timing.hpp"

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace vl::host::native {
namespace {

constexpr int64_t kSleepThreshold = 2'000'000;  // sleep only when the deadline is further
constexpr int64_t kEarlyWake = 1'000'000;       // and wake this much before it, then spin

// The deadline of the next limited frame on the steady clock; 0 before the first.
int64_t next_frame = 0;

int64_t now_ns() { return int64_t(steady_ns()); }

// The rate the setting asks for: "60", "uncapped" (0) or 30 for any other text.
int setting_rate(const std::string& choice) {
  if (choice == "60") return 60;
  if (choice == "uncapped") return 0;
  return 30;
}

bool pacing_requested(X86State& state) {
  const uint32_t ecx = state.gpr.ecx.value;
  const uint32_t answer = call_game_method(state, game::kFramePacingCheck, game::kFramePacingObject, {});
  state.gpr.ecx.value = ecx;
  return (answer & 0xFF) != 0;
}

// Waits for the deadline of this frame and sets the next one a period later, on the grid
// of earlier deadlines; a frame more than two periods late starts the grid again from now.
void pace(int rate) {
  const int64_t now = now_ns();
  if (rate < 1) {
    next_frame = now;
    return;
  }
  const int64_t period = int64_t(1.0 / rate * 1e9);
  if (next_frame == 0 || now - next_frame > 2 * period) {
    next_frame = now;
  } else if (next_frame > now + kSleepThreshold) {
    sleep_ns(next_frame - now_ns() - kEarlyWake);
  }
  while (now_ns() < next_frame) {
  }
  next_frame += period;
}

uint64_t audio_utility_time_ms() {
  static const uint64_t start = steady_ns();
  return (steady_ns() - start) / 1'000'000;
}

}  // namespace

uint32_t sp_frame_pacing(X86State& state, uint32_t) {
  if (sp::dword_at(game::kFramePacingActive) == 0) return game::kFramePacingSkipped;
  const bool menu_limiter = sp::byte_at(game::kMenuFrameLimiter) != 0;
  // Read on every pass; it counts only when the game asks for pacing.
  const std::string& choice = setting_choice(Family::stablepatch, "stablepatch.frame_limit");
  int rate = 0;
  if (menu_limiter || sp::byte_at(game::kFramePacingRequest) == 1 || pacing_requested(state)) {
    rate = setting_rate(choice);
    if (!menu_limiter && rate == 0) rate = int32_t(sp::dword_at(game::kGameFrameLimit));
  }
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "frame limiter: {} fps (stablepatch.frame_limit = {}, menu limiter {})", rate,
             choice, menu_limiter ? "on" : "off");
  pace(rate);
  return game::kFramePacingDone;
}

Memory* sp_timer_ftol(X86State& state, uint32_t, Memory* memory) {
  static std::mutex lock;
  static std::map<uint32_t, double> carries;
  const double v = x87_pop(state);
  double whole = 0;
  {
    const std::lock_guard hold(lock);
    double& carry = carries[redirect_site()];
    carry = std::modf(v + carry, &whole);
  }
  const int32_t result = float_to_int(whole);
  state.gpr.eax.value = uint32_t(result);
  state.gpr.edx.value = uint32_t(result >> 31);
  return_popping(state, 0);
  return memory;
}

Memory* sp_audio_utility_time_ms(X86State& state, uint32_t pc, Memory* memory) {
  return native_trace<kCdecl, audio_utility_time_ms>(state, pc, memory);
}

Memory* sp_rand31(X86State& state, uint32_t pc, Memory* memory) {
  return native_trace<kCdecl, sp::next_rand31>(state, pc, memory);
}

Memory* sp_rand16(X86State& state, uint32_t, Memory* memory) {
  const uint32_t r1 = call_original(state, {}, kCdecl);
  const uint32_t r2 = call_original(state, {}, kCdecl);
  state.gpr.eax.value = r1 | (r2 & 1) << 15;
  static OnceFlag reached;
  sp::log_once(reached, "script: random numbers are 16-bit");
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
