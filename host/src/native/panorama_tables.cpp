// The Panorama family's tables: its function handlers, mid hooks and slot functions, in
// the order the runtime manifest's readers expect.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_draw_distance.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_lamp_update.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_pools.hpp"
#include "vl/host/native/panorama_sprites.hpp"

namespace vl::host::native {
namespace {

// Each entry pairs a name with its handler. The name is a plain string that the compiler does not
// check against the function, so a renamed handler needs both halves changed.
constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"p2_load_object_instance", panorama::p2_load_object_instance},
    {"p2_update_timecycle", panorama::p2_update_timecycle},
    {"p2_process_camera", panorama::p2_process_camera},
    {"p2_object_alpha", panorama::p2_object_alpha},
    {"p2_procedural_visibility", panorama::p2_procedural_visibility},
    {"p2_add_procedural_objects", panorama::p2_add_procedural_objects},
};

// Hooks that take the processor state and an address and return an address. The render and pool
// hooks hand back the address they were given on every path, including the early exits when there
// is nothing to draw.
constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    {"p2_load_level_dat", panorama::p2_load_level_dat},
    {"p2_moving_things_init", panorama::p2_moving_things_init},
    {"p2_moving_things_update", panorama::p2_moving_things_update},
    {"p2_moving_things_render", panorama::p2_moving_things_render},
    {"p2_moving_things_shutdown", panorama::p2_moving_things_shutdown},
    {"p2_process_lights_for_entity", panorama::p2_process_lights_for_entity},
    {"p2_lamppost_corona_far_clip", panorama::p2_lamppost_corona_far_clip},
    {"p2_render_pools", panorama::p2_render_pools},
    {"p2_shadow_distance_push", panorama::p2_shadow_distance_push},
    {"p2_timed_object_draw_distance", panorama::p2_timed_object_draw_distance},
    {"p2_object_draw_distance", panorama::p2_object_draw_distance},
    {"p2_normal_object_visibility", panorama::p2_normal_object_visibility},
    {"p2_distant_cars_scene", panorama::p2_distant_cars_scene},
};

// The entry type fixes the signature, so a function of another kind cannot be listed here by
// mistake.
constexpr NativeEntry<SlotFn> kSlots[] = {
    {"p2_static_shadow_intensity", panorama::p2_static_shadow_intensity},
    {"p2_sun_scale", panorama::p2_sun_scale},
    {"p2_normal_object_cap", panorama::p2_normal_object_cap},
};

}  // namespace

// The arrays are private to this unit and reached through these three functions. They have static
// storage, so their entries stay valid for the whole run.
NativeTable<TraceFn> panorama_symbols() { return kSymbols; }
NativeTable<MidHookFn> panorama_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> panorama_slots() { return kSlots; }

}  // namespace vl::host::native
