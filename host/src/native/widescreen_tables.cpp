// The widescreen family's tables. Its handlers are not built yet, so they are empty.
#include "vl/host/native/natives_registry.hpp"

namespace vl::host::native {

NativeTable<TraceFn> widescreen_symbols() { return {}; }
NativeTable<MidHookFn> widescreen_mid_hooks() { return {}; }
NativeTable<SlotFn> widescreen_slots() { return {}; }

}  // namespace vl::host::native
