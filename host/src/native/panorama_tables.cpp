// The Panorama family's tables. Of its mid hooks only the level load's distant-light
// reading and the moving things' drawing are built so far; its function handlers and
// slot functions are not.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_sprites.hpp"

namespace vl::host::native {
namespace {

constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    {"p2_load_level_dat", panorama::p2_load_level_dat},
    {"p2_moving_things_render", panorama::p2_moving_things_render},
};

}  // namespace

NativeTable<TraceFn> panorama_symbols() { return {}; }
NativeTable<MidHookFn> panorama_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> panorama_slots() { return {}; }

}  // namespace vl::host::native
