// dsound.dll and EAX.DLL: DirectSoundCreate8 with the IDirectSound8 device, sound
// buffers in guest memory with their 3D faces and the listener, and the mixer that the
// audio output runs on its own thread.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// EAX.DLL ordinal 6, dsound.dll ordinal 11 and dsound.dll DirectSoundCreate8.
std::span<const ApiDef> dsound_apis();

// Adds every playing buffer into `out` (interleaved stereo, `frames` frames at `rate`),
// clamped to [-1, 1].
void dsound_render(float* out, uint32_t frames, uint32_t rate);

}  // namespace vl::host::win32
