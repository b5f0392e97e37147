// Prints the cost of the diagnostics on the game's hot paths: a presented frame with the
// frame-time recorder on, a call of a shadow-wrapped function that is not sampled (beside
// the same call unwrapped), and one sampled comparison with its two forked runs. Figures
// only; nothing here can fail.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/shadow.hpp"

#include "measure.hpp"

#include <cstdio>

namespace {

using vl::host::bench::measure;
using namespace vl::host;

// mov eax, [esp+4]; ret: guest code for the interpreted side and its lifted stand-in.
constexpr uint32_t kFunction = 0x401000, kPlain = 0x402000;
Memory* returns_arg(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = mem::read_u32(s.gpr.esp.value + 4);
  s.gpr.eip = mem::read_u32(s.gpr.esp.value);
  s.gpr.esp.value += 4;
  return m;
}

}  // namespace

int main() {
  if (!reserve_guest_space()) return 1;
  const uint8_t code[] = {0x8B, 0x44, 0x24, 0x04, 0xC3};
  mem::copy_in(kFunction, code, sizeof code);
  bind_current_thread(create_guest_thread(0x100000, 0x300000));
  X86State& state = current_thread()->state;

  settings().frame_times = "/dev/null";
  measure("frame presented (frame-time recorder on)", 2'000'000, [](uint32_t) { vl::host::perf::frame_presented(); });

  register_trace(kFunction, returns_arg);
  register_trace(kPlain, returns_arg);
  shadow::Options options;
  options.ranges = {{kFunction, kFunction + 1}};
  constexpr uint32_t kSamples = 100;
  options.samples = kSamples;  // the first calls are sampled, every later one only counted
  shadow::install(options);
  shadow::note_frame(1);
  const uint32_t args[] = {7};
  measure("shadow sample (two forked runs, compared)", kSamples,
          [&](uint32_t) { call_guest(state, kFunction, args, false); });
  measure("call of an unwrapped lifted function", 2'000'000,
          [&](uint32_t) { call_guest(state, kPlain, args, false); });
  measure("call of a shadow-wrapped function, not sampled", 2'000'000,
          [&](uint32_t) { call_guest(state, kFunction, args, false); });

  std::fflush(stdout);
  return 0;
}
