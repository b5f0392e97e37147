// The vehicle damage, repair and trailer fixes. Everything runs on the game's main thread.
#include "vl/host/native/stablepatch_vehicle_damage.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <algorithm>

namespace vl::host::native {
namespace {

// Vehicle fields: the entity matrix, the tow bar's offset, the wheel floats of the Rhino,
// the dword that keeps the tractor's first panel, the bouncing panels' records (a 16-bit
// frame id first, -1 for none), misc_a and misc_b, and the two middle wheels' frames.
constexpr uint32_t kEntityMatrix = 0x14, kTowBarOffset = 0x898, kRhinoWheelFloats = 0x618;
constexpr uint32_t kTractorPanelKept = 0x68C;
constexpr uint32_t kPanels[] = {0x6AC, 0x6CC, 0x6EC};
constexpr uint32_t kMiscA = 0x698, kMiscB = 0x69C;
constexpr uint32_t kRightMiddleWheel = 0x654, kLeftMiddleWheel = 0x660;
constexpr uint8_t kWheelDamaged = 2;
constexpr uint8_t kWreckedStatus = 5;
// The components the repair takes back from the model.
constexpr uint32_t kFirstRepairedComponent = 8, kLastRepairedComponent = 24;

constexpr int16_t kTowTruck = 525, kTractor = 531, kRhino = 432, kVortex = 539, kArtict3 = 591;

// A damaged wheel's flying component: the damage byte, the wheel frame and the
// component id, in the order the wheels are thrown off.
struct FlyingWheel {
  uint32_t damage, frame, id;
};
constexpr FlyingWheel kFlyingWheels[] = {
    {0x5A5, 0x65C, 5}, {0x5A7, 0x650, 2}, {0x5A6, 0x660, 6}, {0x5A6, 0x664, 7}, {0x5A8, 0x654, 3}, {0x5A8, 0x658, 4},
};

// A flying component's flags dword and its "lit by directionals" bit.
constexpr uint32_t kComponentFlags = 28, kDirectionalsLit = 0x10000000;
// The detached object: its graphic (an atomic when its first byte is 1, else a clump),
// its model, kind and flags bytes.
constexpr uint32_t kObjectGraphic = 24, kObjectModel = 330, kObjectKind = 316, kObjectFlags = 320;
constexpr uint8_t kGraphicAtomic = 1, kDetachedPartKind = 3, kObjectHasVehicleColours = 0x80;
constexpr uint32_t kStateCullMode = 20, kCullNone = 1;
// The restore records {address, old value} and the end pointer after them.
constexpr uint32_t kRestoreRecords = 256, kRestoreEnd = 8 * kRestoreRecords, kRestoreBytes = kRestoreEnd + 4;
// The scene's directional light's flags byte and its "lights atomics" bit.
constexpr uint32_t kLightFlags = 2;
constexpr uint8_t kLightsAtomics = 1;
// A model info's kind (11: a trailer) and its collision data.
constexpr uint32_t kModelInfoKind = 60, kModelCollision = 0x14;
constexpr uint32_t kTrailerKind = 11;

uint8_t g_dark_vehicle = 0;

// The first 16-bit word of each bouncing panel's record set to -1, the first panel's only
// when it is not kept.
void reset_panels(uint32_t vehicle, bool keep_first) {
  for (const uint32_t panel : kPanels)
    if (!keep_first || panel != kPanels[0]) mem::write<int16_t>(vehicle + panel, -1);
}

void hide(uint32_t object) { mem::write<uint8_t>(object + 2, 0); }

// The components 8 to 24 that the vehicle has take their matrices from the model's frames
// with the same ids; one the model lacks gets the identity rotation at its position.
void reset_components_from_model(X86State& state, uint32_t vehicle, uint32_t model) {
  const uint32_t model_frame = sp::model_clump_frame(model);
  if (model_frame == 0) return;
  for (uint32_t id = kFirstRepairedComponent; id <= kLastRepairedComponent; ++id) {
    const uint32_t component = sp::component_frame(vehicle, id);
    if (component == 0) continue;
    if (const uint32_t original = sp::frame_from_id(state, model_frame, id); original != 0) {
      sp::copy_frame_matrix(original, component);
    } else {
      sp::reset_frame_rotation(component);
    }
  }
}

// Pops ebx's, ebp's, esi's and edi's saved values in the order the game pushed them.
void pop_saved_registers(X86State& state) {
  const uint32_t esp = state.gpr.esp.value;
  state.gpr.edi.value = sp::dword_at(esp);
  state.gpr.esi.value = sp::dword_at(esp + 4);
  state.gpr.ebp.value = sp::dword_at(esp + 8);
  state.gpr.ebx.value = sp::dword_at(esp + 12);
  state.gpr.esp.value = esp + 16;
}

// The 2052-byte restore buffer, made once; 0 when the guest heap had no block, and then
// parts are drawn as the game draws them.
uint32_t restore_buffer() {
  static const uint32_t buffer = allocator().alloc(kRestoreBytes);
  return buffer;
}

bool has_vehicle_colours(uint32_t object) {
  return sp::field(object, kObjectGraphic) != 0 && sp::i16_at(object + kObjectModel) != -1 &&
         sp::byte_at(object + kObjectKind) == kDetachedPartKind &&
         (sp::byte_at(object + kObjectFlags) & kObjectHasVehicleColours) != 0;
}

// The vehicle colours on the graphic's materials, each change recorded in the buffer.
void apply_vehicle_colours(X86State& state, uint32_t graphic, uint32_t buffer) {
  const uint32_t end = buffer + kRestoreEnd;
  if (sp::byte_at(graphic) == kGraphicAtomic) {
    call_game(state, game::kSetVehicleColours, {graphic, end}, kCdecl);
  } else {
    call_game(state, game::kClumpForAllAtomics, {graphic, game::kSetVehicleColours, end}, kCdecl);
  }
}

// Every recorded word back to its old value, the latest change first; records past the
// buffer's room are ignored.
void undo_records(uint32_t buffer) {
  const uint32_t end = std::clamp(sp::field(buffer, kRestoreEnd), buffer, buffer + kRestoreEnd);
  for (uint32_t record = buffer + (end - buffer) / 8 * 8; record > buffer;) {
    record -= 8;
    mem::write_u32(sp::field(record, 0), sp::field(record, 4));
  }
}

uint32_t dark_branch(bool condition_clear, uint32_t taken, uint32_t not_taken) {
  return condition_clear || g_dark_vehicle != 0 ? taken : not_taken;
}

// A trailer model always gets double rear wheels; others by the wheel kind in eax.
uint32_t rear_wheels(X86State& state) {
  if (sp::field(state.gpr.edi.value, kModelInfoKind) == kTrailerKind) {
    static OnceFlag logged;
    sp::log_once(logged, "double rear wheels: a trailer gets its extra wheels");
    return game::kDoubleRearWheels;
  }
  const uint32_t kind = state.gpr.eax.value;
  return kind == 2 || kind == 5 ? game::kSingleRearWheels : game::kDoubleRearWheels;
}

void write_vector(uint32_t address, float x, float y, float z) {
  mem::write<float>(address, x);
  mem::write<float>(address + 4, y);
  mem::write<float>(address + 8, z);
}

}  // namespace

uint32_t sp_automobile_fix(X86State& state, uint32_t) {
  const uint32_t vehicle = state.gpr.edi.value;
  const int16_t model = sp::model_index(vehicle);
  reset_components_from_model(state, vehicle, uint32_t(uint16_t(model)));
  const bool keep = (model == kTowTruck && sp::field(vehicle, kMiscB) != 0) ||
                    (model == kTractor && sp::field(vehicle, kTractorPanelKept) != 0);
  reset_panels(vehicle, keep);
  if (model == kRhino) {
    for (uint32_t i = 0; i < 4; ++i) {
      mem::write<float>(vehicle + kRhinoWheelFloats + 12 * i, 1.0f);
      mem::write<float>(vehicle + kRhinoWheelFloats + 4 + 12 * i, 1.0f);
    }
    for (const uint32_t wheel : {kRightMiddleWheel, kLeftMiddleWheel})
      if (const uint32_t object = sp::first_frame_object(sp::field(vehicle, wheel)); object != 0) hide(object);
  }
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "vehicle fix: CAutomobile::Fix resets frames from the model (model {})", model);
  pop_saved_registers(state);
  return game::kResumeAutomobileFix;
}

uint32_t sp_plane_fix(X86State& state, uint32_t address) {
  const uint32_t plane = state.gpr.edi.value;
  reset_panels(plane, sp::model_index(plane) == kVortex);
  static OnceFlag logged;
  sp::log_once(logged, "vehicle fix: CPlane::Fix resets the bouncing panels");
  return address;
}

Memory* sp_spawn_flying_wheels(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value, p2 = arg_word(state, 2);
  uint32_t spawned = 0;
  for (const FlyingWheel& wheel : kFlyingWheels) {
    const uint32_t frame = sp::field(vehicle, wheel.frame);
    if (sp::byte_at(vehicle + wheel.damage) != kWheelDamaged || sp::first_rendered_object(frame) == 0) continue;
    call_original_method(state, vehicle, {wheel.id, p2});
    sp::for_each_frame_object(frame, hide);
    ++spawned;
  }
  static OnceFlag logged;
  if (spawned != 0 && logged.first())
    log_line(Family::stablepatch, "exploding cars: {} wheel(s) spawned from the damaged wheels (model {})", spawned,
             sp::model_index(vehicle));
  return_popping(state, 2);
  return memory;
}

float sp_exploding_wheel_randomness(float) { return -4.0f; }

Memory* sp_lit_flying_component(X86State& state, uint32_t, Memory* memory) {
  const uint32_t flags = arg_word(state, 1) + kComponentFlags;
  mem::write_u32(flags, sp::dword_at(flags) | kDirectionalsLit);
  static OnceFlag logged;
  sp::log_once(logged, "detached parts: flying components get directional lights");
  jump_to_original(state);
  return memory;
}

uint32_t sp_detached_part_render(X86State& state, uint32_t) {
  const SavedRegisters saved(state, SavedRegisters::all_general);
  const uint32_t object = state.gpr.esi.value, buffer = restore_buffer();
  const std::optional<uint32_t> cull_mode = buffer != 0 ? render_state_get(state, kStateCullMode) : std::nullopt;
  if (!cull_mode) {
    call_game_method(state, game::kRenderObject, object, {});
    return game::kResumeDetachedPartRender;
  }
  mem::write_u32(buffer + kRestoreEnd, buffer);
  if (has_vehicle_colours(object)) {
    apply_vehicle_colours(state, sp::field(object, kObjectGraphic), buffer);
    render_state_set(state, kStateCullMode, kCullNone);
    static OnceFlag logged;
    sp::log_once(logged, "detached parts: drawn with the vehicle's colours and without backface culling");
  }
  call_game_method(state, game::kRenderObject, object, {});
  undo_records(buffer);
  render_state_set(state, kStateCullMode, *cull_mode);
  return game::kResumeDetachedPartRender;
}

uint32_t sp_car_damage_component(X86State& state, uint32_t) {
  const uint32_t record = state.gpr.edi.value;
  state.gpr.eax.value = sp::byte_at(record + (sp::float_at(state.gpr.esp.value + 44) > 0 ? 33 : 36));
  return game::kResumeCarDamageComponent;
}

Memory* sp_dark_vehicle_check(X86State& state, uint32_t, Memory* memory) {
  g_dark_vehicle = 0;
  if ((state.gpr.eax.value & 0x4000) != 0) {
    const uint32_t light = sp::dword_at(game::kDirectionalLight);
    if (light != 0 && (sp::byte_at(light + kLightFlags) & kLightsAtomics) == 0) {
      g_dark_vehicle = 1;
      static OnceFlag logged;
      sp::log_once(logged, "blown-up cars: a wrecked car is drawn dark without the directional light's specular");
    }
  }
  jump_to_original(state);
  return memory;
}

uint32_t sp_dark_vehicle_branch_a(X86State& state, uint32_t) {
  return dark_branch(state.gpr.eax.value == 0, game::kDarkBranchATaken, game::kDarkBranchANotTaken);
}

uint32_t sp_dark_vehicle_branch_b(X86State& state, uint32_t) {
  return dark_branch((state.gpr.eax.value & 0xFF) == 0, game::kDarkBranchBTaken, game::kDarkBranchBNotTaken);
}

uint32_t sp_dark_vehicle_branch_c(X86State& state, uint32_t) {
  return dark_branch((state.gpr.eax.value & 0xFF) == 0, game::kDarkBranchCTaken, game::kDarkBranchCNotTaken);
}

Memory* sp_trailer_tow_bar_pos(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value, vector = arg_word(state, 1);
  bool handled = false;
  if (sp::model_index(vehicle) == kArtict3) {
    const uint32_t info = sp::model_info(uint32_t(kArtict3)), matrix = sp::field(vehicle, kEntityMatrix);
    if (const uint32_t hook = sp::field(vehicle, kMiscB); hook != 0) {
      const uint32_t world = call_game(state, game::kFrameWorldMatrix, {hook}, kCdecl);
      write_vector(vector, sp::float_at(world + 48), sp::float_at(world + 52), sp::float_at(world + 56));
      static OnceFlag logged;
      sp::log_once(logged, "trailers: artict3's tow bar is its hook dummy, so it can tow another trailer");
      handled = true;
    } else if (info != 0 && matrix != 0 && sp::field(info, kModelCollision) != 0 && (arg_word(state, 2) & 0xFF) != 0) {
      const float c = sp::float_at(sp::field(info, kModelCollision) + 4) - 0.05f;
      const float b = 0.5f - sp::float_at(vehicle + kTowBarOffset);
      auto axis = [&](uint32_t k) {
        return sp::float_at(matrix + 48 + k) + sp::float_at(matrix + 16 + k) * c + sp::float_at(matrix + 32 + k) * b;
      };
      write_vector(vector, axis(0), axis(4), axis(8));
      handled = true;
    }
  }
  if (!handled) {
    jump_to_original(state);
    return memory;
  }
  state.gpr.eax.value = 1;
  return_popping(state, 3);
  return memory;
}

uint32_t sp_tug_tow_bar_frame(X86State& state, uint32_t) {
  const uint32_t vehicle = state.gpr.ecx.value;
  uint32_t frame = sp::field(vehicle, kMiscA);
  if (frame == 0 && (frame = sp::field(vehicle, kMiscB)) != 0) {
    static OnceFlag logged;
    sp::log_once(logged, "tow bar: misc_b is used when misc_a is absent (Tug)");
  }
  state.gpr.eax.value = frame;
  return game::kResumeTugTowBar;
}

uint32_t sp_trailer_double_rwheels(X86State& state, uint32_t) { return rear_wheels(state); }

uint32_t sp_trailer_double_rwheels_mirrored(X86State& state, uint32_t) {
  state.gpr.esp.value += 24;
  state.gpr.eax.value = sp::dword_at(state.gpr.esi.value + sp::dword_at(state.gpr.ebx.value) + 4);
  return rear_wheels(state);
}

uint32_t sp_reset_comps_for_no_extras(X86State&, uint32_t) {
  mem::write<int16_t>(game::kChosenExtra, -1);
  mem::write<uint16_t>(game::kChosenExtrasPair, 0xFEFE);
  return game::kResumeResetCompsForNoExtras;
}

uint32_t sp_remove_driver_status(X86State& state, uint32_t) {
  const uint8_t b = sp::byte_at(state.gpr.edi.value + 0x36);
  const uint8_t status = (b >> 3) == kWreckedStatus ? b : uint8_t((b & 7) | 0x20);
  state.gpr.eax.value = (state.gpr.eax.value & ~0xFFu) | status;
  return game::kResumeRemoveDriverStatus;
}

Memory* sp_prepare_vehicle_for_ped_exit(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = sp::field(state.gpr.ecx.value, 12);
  if (vehicle == 0 || sp::entity_status(vehicle) != kWreckedStatus) {
    jump_to_original(state);
    return memory;
  }
  static OnceFlag logged;
  sp::log_once(logged, "vehicle: a wrecked vehicle is not set up again for the driver's exit");
  return_popping(state, 1);
  return memory;
}

}  // namespace vl::host::native
