// Saving the game into a slot through the game's own save routine: the key script's
// save1 ... save8 steps.
#pragma once

#include <cstdint>

namespace vl::host::native {

// Saves into slot `slot` (0-based), unless a mission is running. Needs a guest thread
// bound to the calling host thread; ECX keeps the save object afterwards.
void save_to_slot(uint32_t slot);

}  // namespace vl::host::native
