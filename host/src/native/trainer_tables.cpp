// The trainer's table: its two function handlers.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/trainer.hpp"

namespace vl::host::native {
namespace {

constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"tr_process", tr_process},
    {"tr_draw", tr_draw},
};

}  // namespace

NativeTable<TraceFn> trainer_symbols() { return kSymbols; }

}  // namespace vl::host::native
