/*
 * Refuses to create a sound object: DirectSoundCreate8, dsound.dll's ordinal 11 and EAX.DLL's
 * ordinal 6 share one handler, which clears the caller's object pointer and returns the no-driver
 * error.
 */
#include "vl/host/win32/dsound.hpp"

#include <cstdio>

namespace vl::host::win32 {
namespace {

// DirectSoundCreate8 (and EAX's and the ordinal form): no sound device.
void direct_sound_create(ApiCall& call) {
  std::fprintf(stderr, "[DSOUND] DirectSoundCreate8: no sound device in this runtime\n");
  // Clearing the pointer keeps a caller that ignores the error from using a stale value; a null
  // one is skipped.
  if (const uint32_t out = call.arg(1); out != 0) mem::write_u32(out, 0);
  call.set_result(kDsErrNoDriver);
}

// An entry with an empty name is found by its ordinal.
const ApiDef kDsound[] = {
    {"EAX.DLL", "", 6, 3, kStdcall, direct_sound_create, 0},
    {"dsound.dll", "", 11, 3, kStdcall, direct_sound_create, 0},
    {"dsound.dll", "DirectSoundCreate8", 0, 3, kStdcall, direct_sound_create, 0},
};

}  // namespace

std::span<const ApiDef> dsound_apis() { return kDsound; }

}  // namespace vl::host::win32
