// The ddraw.dll table: DirectDrawCreateEx and an IDirectDraw7 object that only answers
// questions about video memory, driver capabilities and the adapter's identification,
// with fixed values. All drawing goes through the emulated Direct3D 9.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/windows.hpp"

#include <span>

namespace vl::host::win32 {

inline constexpr uint32_t kDdCapsSize = 380;            // DDCAPS as DirectX 7 defines it
inline constexpr uint32_t kDdDeviceIdentifierSize = 1072;  // DDDEVICEIDENTIFIER2
inline constexpr uint32_t kDdDescriptionOffset = 512;
inline constexpr uint32_t kDdVideoMemory = 0x20000000;  // 512 MiB, total and free

// IDirectDraw7's 30 methods in vtable order. The six that kDdraw defines answer; the
// others have thunks without a definition, so calling one ends the process as an
// unimplemented import.
extern const ComClass kDirectDraw7;

// DirectDrawCreateEx and the six IDirectDraw7 methods, under "IDirectDraw7::Name".
std::span<const ApiDef> ddraw_apis();

}  // namespace vl::host::win32
