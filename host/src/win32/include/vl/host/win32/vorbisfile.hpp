// The vorbisfile.dll table. This runtime has no Ogg Vorbis decoder yet, so no stream
// ever opens and every call sees an unopened file, as the library answers without its
// decoder.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// The seven vorbisfile.dll functions (cdecl).
std::span<const ApiDef> vorbisfile_apis();

inline constexpr int32_t kOvEInval = -131;  // OV_EINVAL: not opened
inline constexpr int32_t kOvEImpl = -130;   // OV_EIMPL: no decoder

}  // namespace vl::host::win32
