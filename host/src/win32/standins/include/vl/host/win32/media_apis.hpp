// The DirectSound, DirectInput 8 and vorbisfile tables. This runtime has no sound
// device, input devices or Ogg Vorbis decoder yet, so their entry points fail as they
// do on Windows when the device or the library is missing.
#pragma once

#include "vl/host/api.hpp"

#include <span>

namespace vl::host::win32 {

// EAX.DLL ordinal 6, dsound.dll ordinal 11 and dsound.dll DirectSoundCreate8.
std::span<const ApiDef> dsound_apis();
// dinput8.dll DirectInput8Create.
std::span<const ApiDef> dinput8_apis();
// The seven vorbisfile.dll functions (cdecl).
std::span<const ApiDef> vorbisfile_apis();

inline constexpr uint32_t kDsErrNoDriver = 0x88780078;      // DSERR_NODRIVER
inline constexpr uint32_t kDiErrDeviceNotReg = 0x80040154;  // DIERR_DEVICENOTREG
inline constexpr int32_t kOvEInval = -131;                  // OV_EINVAL: not opened
inline constexpr int32_t kOvEImpl = -130;                   // OV_EIMPL: no decoder

}  // namespace vl::host::win32
