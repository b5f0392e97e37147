/*
 * Finds nothing: each lookup returns a null pointer, whatever name it is given.
 */
#include "vl/host/native/registry.hpp"

namespace vl::host::native {

TraceFn find_symbol(std::string_view) { return nullptr; }
MidHookFn find_mid_hook(std::string_view) { return nullptr; }
SlotFn find_slot(std::string_view) { return nullptr; }

}  // namespace vl::host::native
