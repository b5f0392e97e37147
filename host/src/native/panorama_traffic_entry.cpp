// The distant traffic's entry points while its per-frame simulation is not built: no car
// is ever spawned, so there is nothing to set up, move, draw or release.
#include "vl/host/native/panorama_traffic.hpp"

namespace vl::host::native::p2 {

void traffic_init() {}
void traffic_update(X86State&) {}
void traffic_shutdown() {}

}  // namespace vl::host::native::p2
