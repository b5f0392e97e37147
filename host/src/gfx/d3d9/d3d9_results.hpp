// The HRESULTs the Direct3D 9 methods answer (E_NOINTERFACE is the Win32 layer's), and
// the one-time report of an unsupported request.
#pragma once

#include <cstdint>
#include <string_view>

namespace vl::host::d3d9 {

inline constexpr uint32_t kD3dOk = 0;
inline constexpr uint32_t kD3dErrInvalidCall = 0x8876086C;
inline constexpr uint32_t kD3dErrNotAvailable = 0x8876086A;
inline constexpr uint32_t kD3dErrNotFound = 0x88760866;
inline constexpr uint32_t kD3dErrOutOfVideoMemory = 0x8876017C;

// Prints "[D3D9] <message>" the first time the process sees that exact message.
void log_once(std::string_view message);

}  // namespace vl::host::d3d9
