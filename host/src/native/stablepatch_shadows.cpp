// The shadow fixes. Their guest blocks (the shadow camera's clear colour, the stencil
// pads) are made once and kept; everything runs on the game's main thread.
#include "vl/host/native/stablepatch_shadows.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/native/stablepatch_peds.hpp"

#include <array>

namespace vl::host::native {
namespace {

// The alpha test's function and "always".
constexpr uint32_t kStateAlphaTest = 29, kAlwaysPass = 8;

// RenderWare objects: the type byte (1: an atomic) and the flags byte (bit 2: render);
// a clump's atomic list (a sentinel link) and the link inside an atomic; an atomic's
// geometry, a geometry's flags and its skin data.
constexpr uint8_t kAtomicType = 1, kObjectRender = 1u << 2;
constexpr uint32_t kObjectFlags = 2, kClumpAtomics = 8, kAtomicClumpLink = 64;
constexpr uint32_t kAtomicGeometry = 24, kGeometryFlags = 8, kGeometrySkin = 88;
constexpr uint32_t kGeometryColourFlags = 0xFC;

// The camera clear's colour and its image and z-buffer flags.
constexpr uint32_t kShadowClearColour = 0x00FFFFFF, kClearImageAndZ = 3;
// An entity's graphic (atomic or clump); a ped's intelligence and weapon object.
constexpr uint32_t kEntityGraphic = 24, kPedTaskData = 0x47C, kPedWeaponObject = 0x4F4;
constexpr uint8_t kPedType = 3;

// The stencil shadows' three 24 KB pads in one block.
constexpr uint32_t kStencilPadBytes = 0x6000;

void draw_shadow_atomic(X86State& state, uint32_t atomic) {
  const uint32_t geometry = sp::field(atomic, kAtomicGeometry);
  if (geometry == 0 || sp::field(geometry, kGeometrySkin) == 0) {
    call_game(state, game::kShadowAtomicRender, {atomic}, kCdecl);
    return;
  }
  const uint32_t flags = sp::field(geometry, kGeometryFlags);
  mem::write_u32(geometry + kGeometryFlags, flags & ~kGeometryColourFlags);
  call_game(state, game::kShadowAtomicRender, {atomic}, kCdecl);
  mem::write_u32(geometry + kGeometryFlags, flags);
}

bool marked_for_render(uint32_t object) { return (sp::byte_at(object + kObjectFlags) & kObjectRender) != 0; }

uint32_t shadow_clear_colour() {
  static const uint32_t cell = [] {
    const uint32_t block = allocator().alloc(4);
    if (block != 0) mem::write_u32(block, kShadowClearColour);
    return block;
  }();
  return cell;
}

}  // namespace

void shadow_render_object(X86State& state, uint32_t object) {
  if (object == 0) return;
  if (sp::byte_at(object) == kAtomicType) {
    if (marked_for_render(object)) draw_shadow_atomic(state, object);
    return;
  }
  // A null link ends the walk too, so that a clump not set up yet cannot hold the game.
  const uint32_t sentinel = object + kClumpAtomics;
  for (uint32_t link = sp::dword_at(sentinel); link != sentinel && link != 0; link = sp::dword_at(link)) {
    const uint32_t atomic = link - kAtomicClumpLink;
    if (marked_for_render(atomic)) draw_shadow_atomic(state, atomic);
  }
}

Memory* sp_render_shadows_alpha_always(X86State& state, uint32_t, Memory* memory) {
  static OnceFlag logged;
  sp::log_once(logged, "shadows: static and stored shadows drawn with the alpha test set to always");
  const std::optional<uint32_t> previous = render_state_get(state, kStateAlphaTest);
  if (!previous) {
    jump_to_original(state);
    return memory;
  }
  render_state_set(state, kStateAlphaTest, kAlwaysPass);
  const uint32_t result = call_original(state, {}, kCdecl);
  render_state_set(state, kStateAlphaTest, *previous);
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

Memory* sp_shadow_camera_update(X86State& state, uint32_t, Memory* memory) {
  const uint32_t shadow_camera = state.gpr.ecx.value, entity = arg_word(state, 1);
  const uint32_t camera = sp::dword_at(shadow_camera);
  call_game(state, game::kCameraClear, {camera, shadow_clear_colour(), kClearImageAndZ}, kCdecl);
  if (call_game(state, game::kCameraBeginUpdate, {camera}, kCdecl) != 0) {
    if (entity != 0) {
      shadow_render_object(state, sp::field(entity, kEntityGraphic));
      if (sp::entity_type(entity) == kPedType) {
        static OnceFlag weapon;
        if (sp::field(entity, kPedWeaponObject) != 0)
          sp::log_once(weapon, "shadows: a ped's weapon is drawn into its shadow");
        render_ped_weapon(state, entity, WeaponPass::shadow);
        if (const uint32_t tasks = sp::field(entity, kPedTaskData); tasks != 0)
          if (const uint32_t jetpack = call_game_method(state, game::kPedJetpackTask, tasks, {}); jetpack != 0)
            call_game_method(state, game::kJetpackRender, jetpack, {entity});
      }
    }
    call_game_method(state, game::kShadowCameraInvert, shadow_camera, {});
    call_game(state, game::kCameraEndUpdate, {camera}, kCdecl);
  }
  static OnceFlag logged;
  sp::log_once(logged, "shadows: CShadowCamera::Update takes the entity");
  state.gpr.eax.value = camera;
  return_popping(state, 1);
  return memory;
}

uint32_t sp_stencil_shadow_pads(X86State&, uint32_t) {
  // Made on the first call that can have it: a failed allocation is tried again.
  static uint32_t pads = 0;
  if (pads == 0) {
    pads = allocator().alloc(kStencilPadBytes * 3);
    if (pads != 0)
      log_line(Family::stablepatch, "stencil shadows: three 24 KB pads allocated once at 0x{:08x}", pads);
  }
  if (pads != 0)
    for (uint32_t i = 0; i < std::size(game::kStencilShadowPads); ++i)
      mem::write_u32(game::kStencilShadowPads[i], pads + i * kStencilPadBytes);
  return game::kResumeStencilShadowPads;
}

uint32_t sp_shadow_point_transform(X86State& state, uint32_t address) {
  const uint32_t matrix = sp::field(state.gpr.edi.value, 0x14);
  if (matrix == 0) return address;
  const uint32_t point = state.gpr.esi.value - 4;
  const std::array<float, 3> p = {sp::float_at(point), sp::float_at(point + 4), sp::float_at(point + 8)};
  // The matrix rows: right at +0, up at +16, at at +32, position at +48.
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const uint32_t k = 4 * axis;
    const float value = sp::float_at(matrix + 48 + k) + p[0] * sp::float_at(matrix + k) +
                        p[1] * sp::float_at(matrix + 16 + k) + p[2] * sp::float_at(matrix + 32 + k);
    mem::write<float>(point + k, value);
  }
  static OnceFlag logged;
  sp::log_once(logged, "shadows: CastShadowEntityXY transforms points by the full entity matrix");
  return game::kResumeShadowPointTransform;
}

}  // namespace vl::host::native
