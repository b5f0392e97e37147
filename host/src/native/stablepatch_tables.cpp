// The StablePatch family's tables. Its handlers are not built yet, so they are empty.
#include "vl/host/native/natives_registry.hpp"

namespace vl::host::native {

NativeTable<TraceFn> stablepatch_symbols() { return {}; }
NativeTable<MidHookFn> stablepatch_mid_hooks() { return {}; }
NativeTable<SlotFn> stablepatch_slots() { return {}; }

}  // namespace vl::host::native
