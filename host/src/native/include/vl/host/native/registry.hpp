// The native registry: the native handlers, mid hooks and operand slots that manifest
// entries name. No native handler is built into this runtime yet: every lookup finds
// nothing (registry_empty.cpp).
#pragma once

#include "vl/host/dispatch.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <string_view>

namespace vl::host::native {

TraceFn find_symbol(std::string_view name);
MidHookFn find_mid_hook(std::string_view name);
SlotFn find_slot(std::string_view name);

}  // namespace vl::host::native
