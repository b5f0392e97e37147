// The view and draw distances: the far clip and fog start pushed out after each
// time-cycle update, the camera's LOD distances scaled, normal objects fading at the
// detail-distance cap, procedural objects kept visible, and the single values that the
// mid hooks and slot functions change inside game functions (shadow distance, object
// draw distances, lamppost corona far clip, the moment the distant traffic is drawn).
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

// Entities with any of these flags keep the game's own visibility and alpha; bit 26
// marks a procedural object.
inline constexpr uint32_t kExcludedEntityFlags = 0x04080100;
inline constexpr uint32_t kProceduralEntityFlag = 0x04000000;

struct ObjectRange {
  float range = 0, fade = 0;
};
// How far a normal object (model record, entity) is visible, and over how much it fades.
ObjectRange normal_object_range(uint32_t model, uint32_t entity);

// Function handlers.
// cdecl, no arguments: the time-cycle update, then the far clip and fog start pushed.
Memory* p2_update_timecycle(X86State& state, uint32_t pc, Memory* memory);
// thiscall (the camera), no arguments: the camera's update, then its LOD multiplier scaled.
Memory* p2_process_camera(X86State& state, uint32_t pc, Memory* memory);
// cdecl (model record, entity, distance): an object's alpha in eax.
Memory* p2_object_alpha(X86State& state, uint32_t pc, Memory* memory);
// cdecl (entity, x): the game's visibility test, procedural objects at their own distance.
Memory* p2_procedural_visibility(X86State& state, uint32_t pc, Memory* memory);
// thiscall (a procedural-object definition), one word: the game's placement with no near
// cutoff.
Memory* p2_add_procedural_objects(X86State& state, uint32_t pc, Memory* memory);

// Mid hooks.
uint32_t p2_lamppost_corona_far_clip(X86State& state, uint32_t address);
uint32_t p2_shadow_distance_push(X86State& state, uint32_t address);
uint32_t p2_timed_object_draw_distance(X86State& state, uint32_t address);
uint32_t p2_object_draw_distance(X86State& state, uint32_t address);
uint32_t p2_normal_object_visibility(X86State& state, uint32_t address);
uint32_t p2_distant_cars_scene(X86State& state, uint32_t address);

// Slot functions.
float p2_static_shadow_intensity(float value);
float p2_sun_scale(float value);
float p2_normal_object_cap(float value);

}  // namespace vl::host::native::panorama
