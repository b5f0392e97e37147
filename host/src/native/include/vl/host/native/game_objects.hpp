// The game's object pool, as the diagnostics look into it.
#pragma once

#include <cstdint>

namespace vl::host::native {

// Whether the address is an object of the game's object pool whose model index is
// `model`. Reads only inside the guest space: an unreadable pool or object is none.
bool is_object_with_model(uint32_t address, uint32_t model);

}  // namespace vl::host::native
