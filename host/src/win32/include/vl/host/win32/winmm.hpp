// The WINMM.dll timer functions: a millisecond clock that starts at 65,536 on its
// first reading and wraps as Windows' does, and a fixed timer resolution.
#pragma once

#include "vl/host/api.hpp"

#include <span>

namespace vl::host::win32 {

inline constexpr uint32_t kTimerNoCanDo = 97;  // TIMERR_NOCANDO

// timeGetTime, timeBeginPeriod, timeEndPeriod and timeGetDevCaps.
std::span<const ApiDef> winmm_apis();

}  // namespace vl::host::win32
