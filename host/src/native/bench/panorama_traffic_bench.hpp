// The distant traffic's update and drawing (as models) of a full pool of 1000 cars on a
// synthetic road grid, the game's functions played by quiet stand-ins: milliseconds per frame.
#pragma once

namespace vl::host::native {

// Needs the guest space and the mod settings; prints its figures.
void bench_traffic();

}  // namespace vl::host::native
