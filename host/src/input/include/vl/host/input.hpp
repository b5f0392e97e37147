// The input layer as the other modules use it: the shared input state, the key table
// and the key script.
#pragma once

#include "vl/host/input/input_state.hpp"
#include "vl/host/input/key_script.hpp"
#include "vl/host/input/keys.hpp"
