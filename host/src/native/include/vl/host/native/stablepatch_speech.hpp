// StablePatch's speech fixes: the gaps of the game's speech lookup tables filled in guest
// memory, voice lookups retried under their correct spellings, and the voice names of two
// ped models corrected while the ped definitions are read.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

uint32_t sp_speech_lookup_tables(X86State& state, uint32_t address);
Memory* sp_get_voice_typos(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_peds_ide_voice_names(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
