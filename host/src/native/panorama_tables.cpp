// The Panorama family's tables. Its handlers are not built yet, so they are empty.
#include "vl/host/native/natives_registry.hpp"

namespace vl::host::native {

NativeTable<TraceFn> panorama_symbols() { return {}; }
NativeTable<MidHookFn> panorama_mid_hooks() { return {}; }
NativeTable<SlotFn> panorama_slots() { return {}; }

}  // namespace vl::host::native
