// The view and draw distances: handlers around the game's time-cycle update, camera
// update, object alpha and procedural objects, and the mid hooks and slot functions that
// change single distances and factors inside game functions.
#include "vl/host/native/panorama_draw_distance.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vl::host::native::panorama {
namespace {

// In an entity: its flags and the word that is 0 for objects whose fade grows with their
// range. In a model record: its alpha, collision model and draw distance; in a collision
// model its bounding radius. In a procedural-object definition: its near cutoff.
constexpr uint32_t kEntityFlags = 0x1C;
constexpr uint32_t kEntityFadeWord = 0x30;
constexpr uint32_t kModelAlpha = 0x0C;
constexpr uint32_t kModelCollision = 0x14;
constexpr uint32_t kModelDrawDistance = 0x18;
constexpr uint32_t kCollisionRadius = 0x24;
constexpr uint32_t kProceduralNearCutoff = 0x10;

// Distances above this are never scaled by the detail distance.
constexpr float kMaxScaledDrawDistance = 300;
constexpr float kLamppostCoronaFarClip = 300;
constexpr float kStaticShadowIntensity = 1.0f / 128;

float read_float(uint32_t address) { return mem::read<float>(address); }

// Read from the camera on each use, so it includes the scaling done in p2_process_camera.
float lod_multiplier() { return read_float(game::kCamera + game::kCameraLodMultiplierOffset); }

// While any of these is non-zero, the view keeps the game's distances.
bool view_guarded() {
  return mem::read_u32(game::kCurrentArea) != 0 || mem::read<uint8_t>(game::kCutsceneFramingA) != 0 ||
         mem::read_u32(game::kViewPushGuardWord) != 0 || read_float(game::kViewPushGuardFloatA) != 0 ||
         read_float(game::kViewPushGuardFloatB) != 0;
}

// The record's address from the game's table of 4-byte pointers, indexed by the entity's 16-bit
// model index. A null table gives 0, which call_at_procedural_distance takes as "no override".
uint32_t model_record(uint32_t entity) {
  const uint32_t table = mem::read_u32(game::kModelRecordsOperand);
  return table != 0 ? mem::read_u32(table + 4 * uint32_t(mem::read<uint16_t>(entity + game::kModelIndexOffset))) : 0;
}

// Undoes the last push where the game has not changed the value since.
void undo_push(State& s) {
  if (s.pushed == 0) return;
  // Exact float comparison is intended: the value is still ours only if it is bit for bit what
  // push_view wrote. Far clip and fog start are tested separately, as the game may have replaced
  // just one of them.
  if (read_float(game::kTimecycleFarClip) == s.pushed_far_clip)
    mem::write<float>(game::kTimecycleFarClip, s.far_clip_before_push);
  if (read_float(game::kTimecycleFogStart) == s.pushed_fog_start)
    mem::write<float>(game::kTimecycleFogStart, s.fog_start_before_push);
  s.pushed = 0;
}

// Moves the push towards the view-distance setting and writes the pushed far clip and
// fog start, unless the view must keep the game's own.
void push_view(State& s) {
  const float far_clip = read_float(game::kTimecycleFarClip);
  const float fog_start = read_float(game::kTimecycleFogStart);
  // The negated comparison also catches NaN, and a far clip above 1 keeps the division for the sun
  // scale well-behaved. Dropping the push to 0 makes the next allowed frame start at the full
  // target instead of easing up from nothing.
  if (view_guarded() || s.view_distance == 0 || !std::isfinite(far_clip) || !(far_clip > 1) ||
      !std::isfinite(fog_start)) {
    s.view_push = 0;
    return;
  }
  const float target = s.view_distance;
  if (s.view_push == 0) s.view_push = target;
  // The cap limits how far one long frame can move the push. At dt 0.1 the step covers 1 -
  // exp(-0.3), about 26% of the gap: from 100 towards 200 it reaches about 126.
  const float dt = std::min(read_float(game::kTimeStep) / 50, 0.1f);
  // A negative or NaN time step fails this test and leaves the push where it was.
  if (dt >= 0) s.view_push += (target - s.view_push) * (1 - std::exp(-3 * dt));
  // Exponential easing never quite arrives, so the last tenth is snapped.
  if (std::fabs(s.view_push - target) < 0.1f) s.view_push = target;
  // The game's own values are kept along with the pushed ones; undo_push needs both to recognise
  // and revert the push.
  s.far_clip_before_push = far_clip;
  s.fog_start_before_push = fog_start;
  s.pushed_far_clip = far_clip + s.view_push;
  s.pushed_fog_start = fog_start + s.view_push;
  s.pushed = 1;
  // The ratio p2_sun_scale applies: a far clip of 800 pushed by 400 gives 1200 / 800 = 1.5.
  s.sun_scale = s.pushed_far_clip / far_clip;
  mem::write<float>(game::kTimecycleFarClip, s.pushed_far_clip);
  mem::write<float>(game::kTimecycleFogStart, s.pushed_fog_start);
}

// The procedural objects' own draw distance at this LOD multiplier (> 0), or 0.
float procedural_distance(float lod) {
  float base = read_float(game::kProceduralDistance);
  if (mem::read<int32_t>(game::kVisualFxQuality) <= 1) base *= read_float(game::kProceduralDistanceScale);
  // Dividing cancels a later multiplication by the LOD multiplier: a base of 100 at multiplier 2
  // gives 50, and 50 * 2 is 100 again.
  return base / lod;
}

// Calls the game's function with the words, a procedural entity's model drawn at the
// procedural objects' distance meanwhile.
uint32_t call_at_procedural_distance(X86State& state, uint32_t model, std::initializer_list<uint32_t> words) {
  const float lod = lod_multiplier();
  const float v = model != 0 && lod > 0 ? procedural_distance(lod) : 0;
  // Also taken for a null model, a multiplier that is not positive, and NaN; the game's function
  // then runs with the model record untouched.
  if (!(v > 0)) return call_original(state, words, kCdecl);
  const float saved = read_float(model + kModelDrawDistance);
  mem::write<float>(model + kModelDrawDistance, v);
  const uint32_t result = call_original(state, words, kCdecl);
  // The distance sits in the model record, not in the entity, so the override must end with the
  // call or later readers of the record would see it.
  mem::write<float>(model + kModelDrawDistance, saved);
  return result;
}

bool is_procedural(uint32_t entity) {
  return (mem::read_u32(entity + kEntityFlags) & kProceduralEntityFlag) != 0;
}
bool is_excluded(uint32_t entity) { return (mem::read_u32(entity + kEntityFlags) & kExcludedEntityFlags) != 0; }

bool keeps_draw_distance(uint32_t model) {
  return std::any_of(std::begin(kRanges), std::end(kRanges), [&](const ModelRange& r) {
    // Both ends are inclusive; widening to 64 bits keeps the comparison right whatever the
    // signedness of the fields.
    return int64_t(r.first) <= int64_t(model) && int64_t(model) <= int64_t(r.last);
  });
}

}  // namespace

// The range is the smallest of three limits: base distance plus bounding radius, the model's draw
// distance times the LOD multiplier, and the configured cap. With base 150, radius 10, draw
// distance 200, multiplier 1.5 and cap 500, that is min(160, 300, 500) = 160. Both the alpha and
// the visibility handler use it, so fading and culling follow the same range. The model must not
// be null.
ObjectRange normal_object_range(uint32_t model, uint32_t entity) {
  const State& s = state();
  const uint32_t collision = mem::read_u32(model + kModelCollision);
  const float radius = collision != 0 ? read_float(collision + kCollisionRadius) : 0;
  const float draw_distance = read_float(model + kModelDrawDistance);
  ObjectRange out;
  out.range = std::min(std::min(read_float(game::kObjectBaseDistance) + radius, draw_distance * lod_multiplier()),
                       s.normal_object_cap);
  out.fade = read_float(game::kObjectFade);
  // The fade width grows with the range only for entities whose fade word is 0, and only past the
  // long-range threshold; the range used here is limited by the unscaled draw distance.
  const float r = std::min(out.range, draw_distance);
  if (mem::read_u32(entity + kEntityFadeWord) == 0 && r > read_float(game::kObjectFadeLongRange))
    out.fade = r * read_float(game::kObjectFadeSlope) + read_float(game::kObjectFadeOffset);
  return out;
}

Memory* p2_update_timecycle(X86State& state, uint32_t, Memory* memory) {
  State& s = panorama::state();
  // The order matters: the old push is removed before the game's update, so that it starts from
  // its own values, and the new push goes on top of the result. Otherwise pushes could pile up
  // frame after frame.
  undo_push(s);
  call_original(state, {}, kCdecl);
  // push_view can return without setting the scale, which must then be neutral.
  s.sun_scale = 1;
  push_view(s);
  static OnceFlag printed;
  if (s.pushed != 0 && printed.first())
    log_line(Family::panorama, "view distance: the far clip and fog start are pushed out (far clip {:.1f} -> {:.1f})",
             s.far_clip_before_push, s.pushed_far_clip);
  return_popping(state, 0);
  return memory;
}

Memory* p2_process_camera(X86State& state, uint32_t, Memory* memory) {
  // Read before the call, which may change ecx.
  const uint32_t camera = state.gpr.ecx.value;
  call_original_method(state, camera, {});
  const State& s = panorama::state();
  if (!view_guarded() && s.draw_distance != 1) {
    mem::write<float>(camera + game::kCameraLodMultiplierOffset,
                      read_float(camera + game::kCameraLodMultiplierOffset) * s.draw_distance);
    static OnceFlag printed;
    if (printed.first()) log_line(Family::panorama, "draw distance: the camera's LOD distance multiplier is scaled");
  }
  return_popping(state, 0);
  return memory;
}

// Chooses one of three ways to get an entity's alpha: computed here for normal objects, the game's
// function under a temporary draw distance for procedural ones, and the plain game function for
// the rest, including a null entity.
Memory* p2_object_alpha(X86State& state, uint32_t, Memory* memory) {
  const uint32_t model = arg_word(state, 1), entity = arg_word(state, 2), distance_word = arg_word(state, 3);
  const std::initializer_list<uint32_t> words = {model, entity, distance_word};
  uint32_t alpha = 0;
  if (entity == 0) {
    alpha = call_original(state, words, kCdecl);
  } else if (!is_excluded(entity) && model != 0) {
    const ObjectRange r = normal_object_range(model, entity);
    const float distance = std::bit_cast<float>(distance_word);
    // Alpha is full up to range + object fade - fade width and reaches 0 at range + object fade.
    // With range 100 and both fades 20, distance 110 gives (120 - 110) / 20 = 0.5, so a model
    // alpha of 255 becomes 127.
    const float visible = std::clamp((r.range + read_float(game::kObjectFade) - distance) / r.fade, 0.0f, 1.0f);
    // A fade of 0 at the very edge gives no number: no alpha then.
    alpha = visible > 0 ? uint32_t(visible * float(mem::read<uint8_t>(model + kModelAlpha))) : 0;
    static OnceFlag printed;
    if (printed.first()) log_line(Family::panorama, "object distance: object alpha fades at the detail distance cap");
  } else if (is_procedural(entity)) {
    alpha = call_at_procedural_distance(state, model, words);
  } else {
    alpha = call_original(state, words, kCdecl);
  }
  state.gpr.eax.value = alpha;
  return_popping(state, 0);
  return memory;
}

// Uses the same temporary distance as p2_object_alpha, so a procedural entity's visibility and
// alpha agree.
Memory* p2_procedural_visibility(X86State& state, uint32_t, Memory* memory) {
  const uint32_t entity = arg_word(state, 1), x = arg_word(state, 2);
  const uint32_t result = entity != 0 && is_procedural(entity)
                              ? call_at_procedural_distance(state, model_record(entity), {entity, x})
                              : call_original(state, {entity, x}, kCdecl);
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

Memory* p2_add_procedural_objects(X86State& state, uint32_t, Memory* memory) {
  const uint32_t object = state.gpr.ecx.value;
  const float cutoff = read_float(object + kProceduralNearCutoff);
  // With a cutoff of 0 during the call, the definition's near limit has no effect; the saved value
  // is put back afterwards, so the definition itself stays as loaded.
  mem::write<float>(object + kProceduralNearCutoff, 0);
  const uint32_t result = call_original_method(state, object, {arg_word(state, 1)});
  mem::write<float>(object + kProceduralNearCutoff, cutoff);
  static OnceFlag printed;
  if (printed.first()) log_line(Family::panorama, "procedural objects: procobj.dat's near cutoff is ignored");
  state.gpr.eax.value = result;
  // This one pops its single argument word, unlike the cdecl handlers above, which leave that to
  // the caller.
  return_popping(state, 1);
  return memory;
}

uint32_t p2_lamppost_corona_far_clip(X86State& state, uint32_t address) {
  state.gpr.eax.value &= 1;
  mem::write<float>(state.gpr.esi.value + 0x14, kLamppostCoronaFarClip);
  // The game goes on five bytes past the hook, so the register and memory writes above stand in
  // for the code skipped there.
  return address + 5;
}

uint32_t p2_shadow_distance_push(X86State& state, uint32_t address) {
  // The hooked instruction is a five-byte push whose float operand starts one byte in. The handler
  // reads that operand, pushes the scaled value itself and resumes behind the instruction.
  const float v = read_float(address + 1);
  state.gpr.esp.value -= 4;
  mem::write<float>(state.gpr.esp.value, v * panorama::state().shadow_distance);
  return address + 5;
}

uint32_t p2_timed_object_draw_distance(X86State& state, uint32_t address) {
  state.gpr.edi.value = state.gpr.eax.value;
  float v = std::bit_cast<float>(state.gpr.ecx.value);
  // The limit is tested before scaling and is inclusive: at a detail factor of 2, 300 becomes 600
  // while 301 stays 301.
  if (v <= kMaxScaledDrawDistance) v *= panorama::state().detail_distance;
  mem::write<float>(state.gpr.esi.value + kModelDrawDistance, v);
  return address + 5;
}

uint32_t p2_object_draw_distance(X86State& state, uint32_t address) {
  float v = read_float(state.gpr.esp.value + 0x0C);
  state.gpr.esi.value = state.gpr.eax.value;
  const float detail = panorama::state().detail_distance;
  // Here ecx holds the model number; models in the listed ranges keep their distance, as do those
  // already above the limit.
  if (!keeps_draw_distance(state.gpr.ecx.value) && v <= kMaxScaledDrawDistance) {
    v *= detail;
    static OnceFlag printed;
    if (detail != 1 && printed.first())
      log_line(Family::panorama, "detail distance: small objects and vegetation get a longer draw distance");
  }
  // The game takes the distance from edx as raw float bits, so the result is handed over there and
  // not in memory.
  state.gpr.edx.value = std::bit_cast<uint32_t>(v);
  return address + 6;
}

uint32_t p2_normal_object_visibility(X86State& state, uint32_t address) {
  const uint32_t entity = state.gpr.esi.value;
  if (entity != 0 && !is_excluded(entity)) {
    const ObjectRange r = normal_object_range(state.gpr.edi.value, entity);
    // These stack slots are the game function's locals for range and fade; overwriting them makes
    // its own visibility test use the values p2_object_alpha fades by.
    mem::write<float>(state.gpr.esp.value + 0x14, r.range);
    mem::write<float>(state.gpr.esp.value + 0x10, r.fade);
  }
  // Returning the hook's own address skips nothing.
  return address;
}

uint32_t p2_distant_cars_scene(X86State& state, uint32_t address) {
  const State& s = panorama::state();
  // The slots are empty until reset_corona_pool has run.
  if (s.distant_traffic != 0 && !s.corona_slots.empty()) {
    // The hook sits in the middle of game code that may still need its registers; they are
    // restored when this scope ends, before the return.
    const SavedRegisters registers(state, SavedRegisters::all_general);
    p2::traffic_render(state);
  }
  return address;
}

float p2_static_shadow_intensity(float value) {
  return state().distant_light_shadows != 0 ? kStaticShadowIntensity : value;
}

float p2_sun_scale(float value) { return value * state().sun_scale; }

// The game's value is ignored in favour of the cap that normal_object_range applies, so the two
// stay consistent.
float p2_normal_object_cap(float) { return state().normal_object_cap; }

}  // namespace vl::host::native::panorama
