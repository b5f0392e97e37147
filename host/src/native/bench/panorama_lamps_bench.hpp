// The distant lamps' frame over 5,000 lamps at night, with the game's routines answered by
// host functions: milliseconds per frame.
#pragma once

namespace vl::host::native {

// Needs the guest space and the mod settings; prints its figures.
void bench_lamp_update();

}  // namespace vl::host::native
