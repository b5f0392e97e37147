// The distant traffic's entry points that the lamp hooks call: its set-up with the moving
// things, one update per game frame while the traffic is on, and its shutdown.
#pragma once

#include "vl/x86_state.hpp"

namespace vl::host::native::p2 {

void traffic_init();
void traffic_update(X86State& state);
void traffic_shutdown();

}  // namespace vl::host::native::p2
