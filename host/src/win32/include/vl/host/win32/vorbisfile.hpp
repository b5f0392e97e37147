// The vorbisfile.dll table over the host's libvorbisfile. A guest OggVorbis_File address
// is only the key of a host decoder (the guest's own memory is never touched); the
// decoder reads, seeks, closes and tells through the guest's callbacks, and decodes
// straight into the guest's buffer.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// The seven vorbisfile.dll functions (cdecl).
std::span<const ApiDef> vorbisfile_apis();

// The runtime's own answers; every other failure is libvorbisfile's code.
inline constexpr int32_t kOvEFault = -129;  // OV_EFAULT: no key or read callback, no guest memory
inline constexpr int32_t kOvEInval = -131;  // OV_EINVAL: not open, or a bad argument

}  // namespace vl::host::win32
