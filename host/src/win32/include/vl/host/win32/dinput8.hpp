// The dinput8.dll table. This runtime has no DirectInput 8 devices yet, so
// DirectInput8Create fails as it does on Windows without DirectInput.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// dinput8.dll DirectInput8Create.
std::span<const ApiDef> dinput8_apis();

inline constexpr uint32_t kDiErrDeviceNotReg = 0x80040154;  // DIERR_DEVICENOTREG

}  // namespace vl::host::win32
