// Per-vehicle number plates. A model's custom plate text applies to the next vehicle made
// of it only; the others get a random text, and a design from the town they are made in,
// or now and then (1 in 20) another one. The materials a render switched to a vehicle's
// plate are kept in a list, touched by the main thread only, and set back after it.
#include "vl/host/native/stablepatch_number_plates.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vl::host::native {
namespace {

// Model info fields: the custom plate text (first byte 0: none) and design (-1: none).
constexpr uint32_t kInfoPlateText = 40, kInfoPlateDesign = 49;
// Vehicle fields: its clump, its own plate design and texture, and its class.
constexpr uint32_t kVehicleClump = 0x18, kVehicleDesign = 0x587, kVehiclePlate = 0x588, kVehicleClass = 0x590;
constexpr uint32_t kBikeClass = 9;
constexpr uint32_t kPlateTextLength = 8, kPlateBufferBytes = 16;
constexpr uint8_t kNoDesign = 0xFF;
constexpr std::string_view kFrontPlate = "carplate", kPlateBack = "carpback";

// The plate text buffer: made once; 0 when the guest heap has no block left.
uint32_t plate_text_buffer() {
  static const uint32_t buffer = allocator().alloc(kPlateBufferBytes);
  return buffer;
}

struct PlateRestore {
  uint32_t material;
  uint32_t texture;  // the one it had before the render
};
std::vector<PlateRestore>& plate_restores() {
  static std::vector<PlateRestore> restores;
  return restores;
}

int32_t town_design() {
  switch (sp::i16_at(game::kWeatherRegion)) {
    case 1:
      return 2;
    case 3:
    case 4:
      return 1;
    default:
      return 0;
  }
}

// The design of a vehicle whose model names none.
int32_t chosen_design(X86State& state, uint32_t vehicle) {
  const bool keeps_town = (call_game_method(state, game::kVehicleKeepsTownPlate, vehicle, {}) & 0xFF) != 0;
  if (keeps_town || sp::ps2_random() % 20 != 0) return town_design();
  return int32_t(sp::ps2_random() % 3);
}

}  // namespace

Memory* sp_set_car_custom_plate(X86State& state, uint32_t, Memory* memory) {
  const uint32_t info = state.gpr.ecx.value;
  mem::write<uint8_t>(info + kInfoPlateText, 0);
  mem::write<uint8_t>(info + kInfoPlateDesign, kNoDesign);
  return_popping(state, 0);
  return memory;
}

Memory* sp_plate_texture_create(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value, info = arg_word(state, 1);
  if (const uint32_t buffer = plate_text_buffer(); buffer != 0) {
    if (sp::byte_at(info + kInfoPlateText) != 0) {
      for (uint32_t k = 0; k < kPlateTextLength; ++k)
        mem::write<uint8_t>(buffer + k, sp::byte_at(info + kInfoPlateText + k));
    } else {
      call_game(state, game::kRandomPlateText, {buffer, kPlateTextLength}, kCdecl);
    }
    mem::write<uint8_t>(buffer + kPlateTextLength, 0);
    int32_t design = int8_t(sp::byte_at(info + kInfoPlateDesign));
    mem::write_u32(vehicle + kVehiclePlate,
                   call_game(state, game::kPlateTextureCreate, {buffer, uint32_t(design)}, kCdecl));
    if (design == -1) design = chosen_design(state, vehicle);
    mem::write<uint8_t>(vehicle + kVehicleDesign, uint8_t(design));
    mem::write<uint8_t>(info + kInfoPlateText, 0);
    mem::write<uint8_t>(info + kInfoPlateDesign, kNoDesign);
    static OnceFlag logged;
    if (logged.first())
      log_line(Family::stablepatch, "number plates: vehicle 0x{:08x} gets its own plate \"{}\" (design {})", vehicle,
               mem::read_cstr(buffer, kPlateTextLength), design);
  }
  state.gpr.eax.value = 1;
  return_popping(state, 1);
  return memory;
}

Memory* sp_plate_before_render(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value;
  bool found = false;
  sp::for_each_atomic(sp::field(vehicle, kVehicleClump), [&](uint32_t atomic) {
    sp::for_each_material(atomic, [&](uint32_t material) {
      const std::string name = sp::texture_name(material);
      const bool front = name == kFrontPlate;
      if (!front && name != kPlateBack) return;
      found = true;
      plate_restores().push_back({material, sp::dword_at(material)});
      if (front)
        call_game(state, game::kMaterialSetTexture, {material, sp::field(vehicle, kVehiclePlate)}, kCdecl);
      else
        call_game(state, game::kPlateBackSetDesign,
                  {material, uint32_t(int32_t(int8_t(sp::byte_at(vehicle + kVehicleDesign))))}, kCdecl);
    });
  });
  static OnceFlag reached;
  if (found && sp::field(vehicle, kVehicleClass) == kBikeClass)
    sp::log_once(reached, "number plates: a bike shows its custom plate");
  return_popping(state, 1);
  return memory;
}

Memory* sp_plate_after_render(X86State& state, uint32_t, Memory* memory) {
  for (const PlateRestore& restore : plate_restores())
    call_game(state, game::kMaterialSetTexture, {restore.material, restore.texture}, kCdecl);
  plate_restores().clear();
  return_popping(state, 1);
  return memory;
}

Memory* sp_plate_setup_after_upgrade(X86State& state, uint32_t, Memory* memory) {
  state.gpr.eax.value = 0;
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
