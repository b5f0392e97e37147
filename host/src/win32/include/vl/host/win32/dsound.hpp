// The dsound.dll table (and EAX.DLL's ordinal 6, which creates a DirectSound object
// too). This runtime has no sound device yet, so every entry fails as DirectSound does
// on Windows without one.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// EAX.DLL ordinal 6, dsound.dll ordinal 11 and dsound.dll DirectSoundCreate8.
std::span<const ApiDef> dsound_apis();

inline constexpr uint32_t kDsErrNoDriver = 0x88780078;  // DSERR_NODRIVER

}  // namespace vl::host::win32
