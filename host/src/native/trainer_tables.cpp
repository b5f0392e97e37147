// The trainer's table. Its handlers are not built yet, so it is empty.
#include "vl/host/native/natives_registry.hpp"

namespace vl::host::native {

NativeTable<TraceFn> trainer_symbols() { return {}; }

}  // namespace vl::host::native
