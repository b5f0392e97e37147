// The device's state calls: they store into and copy out of the device's fixed-function
// state and a few device fields; nothing reaches the GPU before the next draw. Setters
// ignore indices out of range, getters refuse them; records the game hands over are
// copied with checked copies, so one that leaves the guest space is refused.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"

#include <bit>
#include <utility>

namespace vl::host::d3d9 {
namespace {

// Keeps the device state the game sets and reads it back on request. A call finds the device by
// its guest address, checks the index against the limits here and copies a value or a whole record
// through read_record and write_record, which turn a bad guest address into kD3dErrInvalidCall.
// Plain records share two helpers that take a member pointer, and transforms go through one lookup
// from number to matrix. Texture bindings differ from the rest in that they hold references. These
// limits guard array accesses, so they must not exceed the sizes of the arrays they index.
constexpr uint32_t kLights = 16, kClipPlanes = 6, kRenderStates = 256, kSamplers = 16,
                   kStages = 8, kStageStates = 33, kSamplerStates = 14, kTextureSlots = 16;
constexpr uint32_t kRenderStateClipPlaneEnable = 152;
// Texture transforms take eight consecutive numbers from 16, so 16 to 23 are valid.
constexpr uint32_t kTransformView = 2, kTransformProjection = 3, kTransformTexture0 = 16,
                   kTransformWorld = 256;

// Copies the guest record into `into`; nothing is copied for address 0 or a record that
// leaves the guest space.
template <class T>
uint32_t read_record(T& into, uint32_t from) {
  // The address test comes first, so address 0 is refused before any copy is tried.
  return from != 0 && mem::copy_out(&into, from, sizeof(T)) ? kD3dOk : kD3dErrInvalidCall;
}

// The number of bytes written is the size of `T`, so a caller must pass a value of exactly the
// width the guest expects; hence the uint32_t casts and `u` suffixes at the calls.
template <class T>
uint32_t write_record(const T& value, uint32_t to) {
  return to != 0 && mem::copy_in(to, &value, sizeof(T)) ? kD3dOk : kD3dErrInvalidCall;
}

// A fixed-function record copied in from the game, and out to it.
template <class T>
uint32_t set_state_record(uint32_t self, T gfx::FixedFunctionState::*field, uint32_t from) {
  Device* device = find_object<Device>(self);
  return device != nullptr ? read_record(device->state.*field, from) : kD3dErrInvalidCall;
}

// The member pointer picks the record, and its type sets the number of bytes copied to the guest.
template <class T>
uint32_t get_state_record(uint32_t self, T gfx::FixedFunctionState::*field, uint32_t to) {
  const Device* device = find_object<Device>(self);
  return device != nullptr ? write_record(device->state.*field, to) : kD3dErrInvalidCall;
}

// The matrix a transform-state number selects, or null.
gfx::Matrix* transform(gfx::FixedFunctionState& state, uint32_t which) {
  // Number 18, for example, gives texture_transforms[2]. The pointer leads into the device's
  // state, so writing through it changes the state directly.
  if (which == kTransformWorld) return &state.world;
  if (which == kTransformView) return &state.view;
  if (which == kTransformProjection) return &state.projection;
  if (which >= kTransformTexture0 && which < kTransformTexture0 + 8)
    return &state.texture_transforms[which - kTransformTexture0];
  return nullptr;
}

}  // namespace

// No open scene is recorded, so a nested or unmatched call succeeds too.
uint32_t dev_begin_scene(uint32_t /*self*/) { return kD3dOk; }

uint32_t dev_end_scene(uint32_t /*self*/) { return kD3dOk; }

uint32_t dev_set_transform(uint32_t self, uint32_t which, uint32_t matrix) {
  Device* device = find_object<Device>(self);
  // The matrix is read into a local first, so a bad address is refused even when the number
  // selects nothing, and the stored matrix changes only after a complete read.
  gfx::Matrix given;
  if (device == nullptr || read_record(given, matrix) != kD3dOk) return kD3dErrInvalidCall;
  if (gfx::Matrix* selected = transform(device->state, which)) *selected = given;
  return kD3dOk;
}

uint32_t dev_get_transform(uint32_t self, uint32_t which, uint32_t matrix) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  const gfx::Matrix* selected = transform(device->state, which);
  // An unknown number reads as the identity instead of being refused, which matches a setter that
  // ignored it.
  return write_record(selected != nullptr ? *selected : gfx::kIdentity, matrix);
}

uint32_t dev_multiply_transform(uint32_t self, uint32_t which, uint32_t matrix) {
  Device* device = find_object<Device>(self);
  gfx::Matrix given;
  if (device == nullptr || read_record(given, matrix) != kD3dOk) return kD3dErrInvalidCall;
  if (gfx::Matrix* selected = transform(device->state, which))
    *selected = gfx::multiply(given, *selected);
  return kD3dOk;
}

// Binding render target 0 replaces this viewport with one covering the whole target, so a game
// that wants another must set it after the target.
uint32_t dev_set_viewport(uint32_t self, uint32_t viewport) {
  return set_state_record(self, &gfx::FixedFunctionState::viewport, viewport);
}

uint32_t dev_get_viewport(uint32_t self, uint32_t viewport) {
  return get_state_record(self, &gfx::FixedFunctionState::viewport, viewport);
}

uint32_t dev_set_material(uint32_t self, uint32_t material) {
  return set_state_record(self, &gfx::FixedFunctionState::material, material);
}

uint32_t dev_get_material(uint32_t self, uint32_t material) {
  return get_state_record(self, &gfx::FixedFunctionState::material, material);
}

uint32_t dev_set_light(uint32_t self, uint32_t index, uint32_t light) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || light == 0) return kD3dErrInvalidCall;
  // An index of 16 or more succeeds without reading the record, though address 0 has already been
  // refused.
  if (index < kLights) return read_record(device->state.lights[index], light);
  log_once("SetLight index >= 16 ignored");
  return kD3dOk;
}

// A light that was never stored is still readable as long as its index is below 16.
uint32_t dev_get_light(uint32_t self, uint32_t index, uint32_t light) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || index >= kLights) return kD3dErrInvalidCall;
  return write_record(device->state.lights[index], light);
}

uint32_t dev_light_enable(uint32_t self, uint32_t index, uint32_t enable) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // Switching off a light beyond the limit is accepted without a message, since such a light can
  // never have been switched on.
  if (index < kLights)
    device->state.light_enabled[index] = enable != 0;
  else if (enable != 0)
    log_once("LightEnable index >= 16 ignored");
  return kD3dOk;
}

uint32_t dev_get_light_enable(uint32_t self, uint32_t index, uint32_t enabled) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || index >= kLights) return kD3dErrInvalidCall;
  // Widened to four bytes holding 1 or 0, whatever nonzero value the game enabled the light with.
  return write_record(uint32_t(device->state.light_enabled[index] ? 1 : 0), enabled);
}

uint32_t dev_set_clip_plane(uint32_t self, uint32_t index, uint32_t plane) {
  Device* device = find_object<Device>(self);
  // Unlike the light and sampler setters, this one refuses an index out of range. The planes lie
  // in the device itself, not in its fixed-function state.
  if (device == nullptr || index >= kClipPlanes) return kD3dErrInvalidCall;
  return read_record(device->clip_planes[index], plane);
}

uint32_t dev_get_clip_plane(uint32_t self, uint32_t index, uint32_t plane) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || index >= kClipPlanes) return kD3dErrInvalidCall;
  return write_record(device->clip_planes[index], plane);
}

uint32_t dev_set_render_state(uint32_t self, uint32_t state, uint32_t value) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // The test must come before the store, since the state number indexes the array directly. Such a
  // call still succeeds.
  if (state >= kRenderStates) return kD3dOk;
  device->state.render_states[state] = value;
  // The value is stored and can be read back; the message only tells that the planes have no
  // effect.
  if (state == kRenderStateClipPlaneEnable && value != 0)
    log_once("user clip planes enabled; not implemented");
  return kD3dOk;
}

uint32_t dev_get_render_state(uint32_t self, uint32_t state, uint32_t value) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // A state number of 256 or more reads as 0 and succeeds.
  return write_record(state < kRenderStates ? device->state.render_states[state] : 0u, value);
}

uint32_t dev_get_texture(uint32_t self, uint32_t stage, uint32_t texture) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || texture == 0) return kD3dErrInvalidCall;
  // A slot beyond the sixteen reads as an empty one: 0 is written and the call succeeds. A bound
  // texture is handed out with a reference the game must release.
  return hand_out(stage < kTextureSlots ? device->textures[stage] : 0, texture);
}

uint32_t dev_set_texture(uint32_t self, uint32_t stage, uint32_t texture) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // Setting the texture that is already bound skips a pair of reference changes that would cancel
  // out.
  if (stage >= kTextureSlots || device->textures[stage] == texture) return kD3dOk;
  hold(device->textures[stage], texture);
  return kD3dOk;
}

uint32_t dev_get_texture_stage_state(uint32_t self, uint32_t stage, uint32_t type,
                                     uint32_t value) {
  const Device* device = find_object<Device>(self);
  // Both indices are checked, as either one alone could reach outside the two-dimensional table.
  if (device == nullptr || stage >= kStages || type >= kStageStates) return kD3dErrInvalidCall;
  return write_record(device->state.stage_states[stage][type], value);
}

uint32_t dev_set_texture_stage_state(uint32_t self, uint32_t stage, uint32_t type,
                                     uint32_t value) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // A stage of 8 or more, or a type of 33 or more, is dropped and still reported as success.
  if (stage < kStages && type < kStageStates) device->state.stage_states[stage][type] = value;
  return kD3dOk;
}

uint32_t dev_get_sampler_state(uint32_t self, uint32_t sampler, uint32_t type, uint32_t value) {
  const Device* device = find_object<Device>(self);
  // Refuses what dev_set_sampler_state silently drops, so the game can tell an unsupported pair
  // only by reading it.
  if (device == nullptr || sampler >= kSamplers || type >= kSamplerStates)
    return kD3dErrInvalidCall;
  return write_record(device->state.sampler_states[sampler][type], value);
}

uint32_t dev_set_sampler_state(uint32_t self, uint32_t sampler, uint32_t type, uint32_t value) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // Valid samplers are 0 to 15 and valid types 0 to 13.
  if (sampler < kSamplers && type < kSamplerStates)
    device->state.sampler_states[sampler][type] = value;
  return kD3dOk;
}

uint32_t dev_validate_device(uint32_t /*self*/, uint32_t passes) {
  // Any combination of states is said to need one pass. The write's result is dropped, so a bad
  // address does not fail the call.
  write_record(1u, passes);
  return kD3dOk;
}

// The entries are not read or kept, so a bad address in them goes unnoticed.
uint32_t dev_set_palette_entries(uint32_t /*self*/, uint32_t /*palette*/, uint32_t /*entries*/) {
  return kD3dOk;
}

uint32_t dev_set_current_texture_palette(uint32_t self, uint32_t palette) {
  // Only the number is kept, without a range check, for dev_get_current_texture_palette to return.
  if (Device* device = find_object<Device>(self)) device->texture_palette = palette;
  return kD3dOk;
}

uint32_t dev_get_current_texture_palette(uint32_t self, uint32_t palette) {
  const Device* device = find_object<Device>(self);
  write_record(device != nullptr ? device->texture_palette : 0u, palette);
  return kD3dOk;
}

// Like the viewport, the scissor rectangle is reset to the full target when render target 0 is
// bound.
uint32_t dev_set_scissor_rect(uint32_t self, uint32_t rect) {
  return set_state_record(self, &gfx::FixedFunctionState::scissor, rect);
}

uint32_t dev_get_scissor_rect(uint32_t self, uint32_t rect) {
  return get_state_record(self, &gfx::FixedFunctionState::scissor, rect);
}

uint32_t dev_set_software_vp(uint32_t self, uint32_t software) {
  // Any nonzero value counts as on, and the getter then answers exactly 1.
  if (Device* device = find_object<Device>(self)) device->software_vp = software != 0;
  return kD3dOk;
}

uint32_t dev_get_software_vp(uint32_t self) {
  const Device* device = find_object<Device>(self);
  return device != nullptr && device->software_vp ? 1 : 0;
}

uint32_t dev_set_npatch_mode(uint32_t self, uint32_t segments) {
  if (Device* device = find_object<Device>(self))
    device->npatch_segments = std::bit_cast<float>(segments);
  return kD3dOk;
}

// Returns a real float, whereas the setter receives one as raw bits.
float dev_get_npatch_mode(uint32_t self) {
  const Device* device = find_object<Device>(self);
  return device != nullptr ? device->npatch_segments : 0.0f;
}

}  // namespace vl::host::d3d9
