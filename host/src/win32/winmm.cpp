#include "vl/host/win32/winmm.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/platform/clock.hpp"

namespace vl::host::win32 {
namespace {

struct TimerStart {
  uint64_t ticks;
  platform::Timebase timebase;
};

// Milliseconds since the first call, plus 0x10000, truncated to 32 bits.
uint32_t time_get_time() {
  __extension__ using u128 = unsigned __int128;
  // One reading per call: the first call's reading is the start, so it gives 65,536.
  const uint64_t now = platform::absolute_time();
  static const TimerStart start{now, platform::timebase()};
  const u128 ns = u128(now - start.ticks) * start.timebase.numer / start.timebase.denom;
  return uint32_t(ns / 1000000 + 0x10000);
}

// (TIMECAPS address, its size): minimum period 1 ms, maximum 1,000,000 ms.
void time_get_dev_caps(ApiCall& c) {
  const uint32_t caps[2] = {1, 1000000};
  c.set_result(mem::copy_in(c.arg(0), caps, sizeof caps) ? 0 : kTimerNoCanDo);
}

const ApiDef kWinmm[] = {
    {"WINMM.dll", "timeGetTime", 0, 0, kStdcall, [](ApiCall& c) { c.set_result(time_get_time()); }, 0},
    {"WINMM.dll", "timeBeginPeriod", 0, 1, kStdcall, [](ApiCall& c) { c.set_result(0); }, 0},
    {"WINMM.dll", "timeEndPeriod", 0, 1, kStdcall, [](ApiCall& c) { c.set_result(0); }, 0},
    {"WINMM.dll", "timeGetDevCaps", 0, 2, kStdcall, time_get_dev_caps, 0},
};

}  // namespace

std::span<const ApiDef> winmm_apis() { return kWinmm; }

}  // namespace vl::host::win32
