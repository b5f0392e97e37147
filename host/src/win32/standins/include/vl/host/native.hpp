// The registry of native handlers, mid hooks and operand slots that manifest entries
// name. No native handler is built into this runtime yet: every lookup finds nothing.
#pragma once

#include "vl/host/dispatch.hpp"

#include <string_view>

namespace vl::host {

// An operand slot: the game's value in, the value to use out.
using SlotFn = float (*)(float value);

namespace native {

TraceFn find_symbol(std::string_view name);
MidHookFn find_mid_hook(std::string_view name);
SlotFn find_slot(std::string_view name);

}  // namespace native
}  // namespace vl::host
