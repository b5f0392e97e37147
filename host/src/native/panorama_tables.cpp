// The Panorama family's tables. Of its function handlers only the instance loader's lamp
// capture is built so far; of its mid hooks the level load's distant-light reading, the
// moving things' set-up, update, drawing and shutdown, the entities' light stamps and the
// light pools; none of its slot functions.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_sprites.hpp"

namespace vl::host::native {
namespace {

constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"p2_load_object_instance", panorama::p2_load_object_instance},
};

constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    {"p2_load_level_dat", panorama::p2_load_level_dat},
    {"p2_moving_things_init", panorama::p2_moving_things_init},
    {"p2_moving_things_update", panorama::p2_moving_things_update},
    {"p2_moving_things_render", panorama::p2_moving_things_render},
    {"p2_moving_things_shutdown", panorama::p2_moving_things_shutdown},
    {"p2_process_lights_for_entity", panorama::p2_process_lights_for_entity},
    {"p2_render_pools", panorama::p2_render_pools},
};

}  // namespace

NativeTable<TraceFn> panorama_symbols() { return kSymbols; }
NativeTable<MidHookFn> panorama_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> panorama_slots() { return {}; }

}  // namespace vl::host::native
