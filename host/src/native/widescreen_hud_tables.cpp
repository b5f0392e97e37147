// The widescreen HUD and menu family's tables. Its handlers are not built yet, so they are empty.
#include "vl/host/native/natives_registry.hpp"

namespace vl::host::native {

NativeTable<TraceFn> widescreen_hud_symbols() { return {}; }
NativeTable<MidHookFn> widescreen_hud_mid_hooks() { return {}; }
NativeTable<SlotFn> widescreen_hud_slots() { return {}; }

}  // namespace vl::host::native
