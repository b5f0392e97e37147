// Vehicle model data: the defaults a short vehicles.ide line keeps, model-file node names
// spelt wrongly, the dirt materials beyond the game's 30, the paint-job remap index,
// handling names kept by address, the Hunter's door and the checkpoints' colours. The
// extra dirt materials live for the process and are touched by the main thread only.
#include "vl/host/native/stablepatch_vehicle_models.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::native {
namespace {

// {correct name, name as spelt in the model files}, sorted by the second column.
struct Typo {
  std::string_view correct;
  std::string_view spelt;
};
constexpr Typo kTypos[] = {
    {"boat_moving_hi", "boat_moving"},   {"elevator_r", "elevator"},          {"misc_a", "misca"},
    {"misc_b", "miscb"},                 {"taillights", "tailights"},         {"taillights2", "tailights2"},
    {"transmission_f", "transmision_f"}, {"transmission_r", "transmision_r"}, {"wheel_lm_dummy", "wheel_lm"},
};

// The comparison of the two texts ignoring case: negative, 0 or positive.
int compare_ignoring_case(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int d = std::tolower(uint8_t(a[i])) - std::tolower(uint8_t(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

constexpr size_t kNodeNameBytes = 64;
constexpr size_t kModelNameBytes = 24;
constexpr uint32_t kIdeFields = 15, kIdeWords = 17;
constexpr uint32_t kWheelSize = 0x3F333333;  // 0.7f

// Vehicle fields: the current and the pending remap; the model info's four remap
// texture dictionaries.
constexpr uint32_t kCurrentRemap = 0x598, kPendingRemap = 0x59A, kModelRemaps = 0x2FA;

// Model info fields: the clump; a pointer to a cell the game reads; the material lists
// from +96 on, then a counter at +680 and the dirt material count at +684 (it may pass
// 30); the 30 dirt material slots inside the lists; four bytes the search sets to 0xFF;
// the extra atomics and their count.
constexpr uint32_t kInfoClump = 28, kInfoCell = 36;
constexpr uint32_t kMaterialLists = 96, kDirtCounter = 680, kDirtCount = 684;
constexpr uint32_t kDirtSlots = 560, kDirtSlotCount = 30;
constexpr uint32_t kUnfoundMarks = 722, kUnfoundMarkCount = 4;
constexpr uint32_t kExtraAtomics = 756, kExtraAtomicCount = 780;
constexpr std::string_view kDirtTexture = "vehiclegrunge256";

// The dirt materials of each model info past its 30th, by the model info's address.
std::map<uint32_t, std::vector<uint32_t>>& extra_dirt_materials() {
  static std::map<uint32_t, std::vector<uint32_t>> extra;
  return extra;
}

// Every material with the dirt texture: those of the clump's atomics in list order, then
// those of the extra atomics.
std::vector<uint32_t> dirt_materials(uint32_t info) {
  std::vector<uint32_t> found;
  const auto collect = [&](uint32_t atomic) {
    sp::for_each_material(atomic, [&](uint32_t material) {
      if (sp::texture_name(material) == kDirtTexture) found.push_back(material);
    });
  };
  sp::for_each_atomic(sp::field(info, kInfoClump), collect);
  for (uint32_t i = 0; i < sp::byte_at(info + kExtraAtomicCount); ++i) collect(sp::field(info, kExtraAtomics + 4 * i));
  return found;
}

// The cell every model info's pointer at +36 shares: 4 zero bytes made once; 0 when the
// guest heap has no block left.
uint32_t shared_zero_cell() {
  static const uint32_t cell = allocator().alloc(4);
  return cell;
}

// A model that uses the Rustler's animations (the Hunter) has its left door atomic marked
// as a left atomic (visibility flag 4) by the game; the door is not one. The model info's
// animation file comes from its virtual function at vtable offset 56.
constexpr uint32_t kModelAnimFileSlot = 56;
constexpr uint32_t kLeftAtomicFlag = 4;
constexpr std::string_view kLeftDoor = "door_lf";

// The animation block index of "rustler", looked up once; -1 when its name could not be
// put in guest memory.
int32_t rustler_anim_block(X86State& state) {
  static const int32_t block = [&] {
    const uint32_t name = sp::guest_literal("rustler");
    return name == 0 ? -1 : int32_t(call_game(state, game::kAnimBlockIndex, {name}, kCdecl));
  }();
  return block;
}

constexpr uint32_t kGeometryFlags = 8, kModulateMaterialColour = 0x40;

}  // namespace

Memory* sp_vehicles_ide_defaults(X86State& state, uint32_t, Memory* memory) {
  const uint32_t wheel_model = arg_word(state, 14), size_front = arg_word(state, 15);
  const uint32_t size_rear = arg_word(state, 16), upgrade_class = arg_word(state, 17);
  mem::write_u32(wheel_model, 0xFFFFFFFFu);
  mem::write_u32(size_front, kWheelSize);
  mem::write_u32(size_rear, kWheelSize);
  mem::write_u32(upgrade_class, 0xFFFFFFFFu);
  auto p = [&](uint32_t n) { return arg_word(state, n); };
  const uint32_t read = call_original(state,
                                      {p(1), p(2), p(3), p(4), p(5), p(6), p(7), p(8), p(9), p(10), p(11), p(12),
                                       p(13), p(14), p(15), p(16), p(kIdeWords)},
                                      kCdecl);
  if (read < kIdeFields)
    log_line(Family::stablepatch,
             "vehicles.ide: {} has {} of 15 fields; wheel model {}, sizes {:.2f} {:.2f}, upgrade class {}",
             mem::read_cstr(p(4), kModelNameBytes), read, int32_t(mem::read_u32(wheel_model)),
             mem::read<float>(size_front), mem::read<float>(size_rear), int32_t(mem::read_u32(upgrade_class)));
  state.gpr.eax.value = read;
  return_popping(state, 0);
  return memory;
}

Memory* sp_hierarchy_typos(X86State& state, uint32_t, Memory* memory) {
  const uint32_t wanted = arg_word(state, 1), node = arg_word(state, 2);
  uint32_t result = call_original(state, {wanted, node}, kCdecl);
  if (result != 0) {
    const std::string looked_for = mem::read_cstr(wanted, kNodeNameBytes), name = mem::read_cstr(node, kNodeNameBytes);
    for (const Typo& typo : kTypos) {
      const int order = compare_ignoring_case(typo.spelt, name);
      if (order > 0) break;
      if (order == 0 && compare_ignoring_case(typo.correct, looked_for) == 0) {
        log_line(Family::stablepatch, "hierarchy: node {} matches {}", name, looked_for);
        result = 0;
        break;
      }
    }
  }
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

Memory* sp_vehicle_model_info_init(X86State& state, uint32_t, Memory* memory) {
  const uint32_t info = state.gpr.ecx.value;
  call_original_method(state, info, {});
  if (const uint32_t cell = shared_zero_cell(); cell != 0) mem::write_u32(info + kInfoCell, cell);
  for (uint32_t k = kMaterialLists; k <= kDirtCount; k += 4) mem::write_u32(info + k, 0);
  static OnceFlag reached;
  sp::log_once(reached, "model info: CVehicleModelInfo's material lists start empty");
  return_popping(state, 0);
  return memory;
}

uint32_t sp_find_editable_material_list(X86State& state, uint32_t) {
  const uint32_t info = state.gpr.esi.value;
  const std::vector<uint32_t> found = dirt_materials(info);
  for (uint32_t k = 0; k < found.size() && k < kDirtSlotCount; ++k) mem::write_u32(info + kDirtSlots + 4 * k, found[k]);
  mem::write_u32(info + kDirtCounter, 0);
  mem::write_u32(info + kDirtCount, uint32_t(found.size()));
  if (found.size() > kDirtSlotCount)
    extra_dirt_materials()[info].assign(found.begin() + kDirtSlotCount, found.end());
  else
    extra_dirt_materials().erase(info);
  for (uint32_t k = 0; k < kUnfoundMarkCount; ++k) mem::write<uint8_t>(info + kUnfoundMarks + k, 0xFF);
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "dirt: model info 0x{:08x} has {} dirt materials", info, found.size());
  state.gpr.ecx.value = info;
  return game::kResumeEditableMaterials;
}

Memory* sp_remap_dirt(X86State& state, uint32_t, Memory* memory) {
  const uint32_t info = arg_word(state, 1), level = arg_word(state, 2);
  const uint32_t texture = sp::dword_at(game::kDirtTextures + 4 * level);
  const uint32_t count = sp::dword_at(info + kDirtCount);
  const auto set_texture = [&](uint32_t material) {
    call_game(state, game::kMaterialSetTexture, {material, texture}, kCdecl);
  };
  for (uint32_t k = 0; k < count && k < kDirtSlotCount; ++k) set_texture(sp::field(info, kDirtSlots + 4 * k));
  if (const auto extra = extra_dirt_materials().find(info); extra != extra_dirt_materials().end())
    for (const uint32_t material : extra->second) set_texture(material);
  static OnceFlag logged;
  if (logged.first()) log_line(Family::stablepatch, "dirt: {} dirt materials remapped to level {}", count, level);
  return_popping(state, 0);
  return memory;
}

Memory* sp_vehicle_model_shutdown(X86State& state, uint32_t, Memory* memory) {
  const uint32_t info = state.gpr.ecx.value;
  extra_dirt_materials().erase(info);
  mem::write_u32(info + kDirtCounter, 0);
  jump_to_original(state);
  return memory;
}

Memory* sp_get_remap_index(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value;
  int16_t remap = sp::i16_at(vehicle + kCurrentRemap);
  if (remap == -1) {
    remap = sp::i16_at(vehicle + kPendingRemap);
    static OnceFlag reached;
    sp::log_once(reached, "paintjobs: the remap index falls back to the pending remap");
  }
  int32_t index = -1;
  const uint32_t info = sp::model_info(uint32_t(uint16_t(sp::model_index(vehicle))));
  for (int32_t k = 0; remap != -1 && k < 4; ++k) {
    const int16_t entry = sp::i16_at(info + kModelRemaps + 2 * uint32_t(k));
    if (entry == -1) break;
    if (entry == remap) {
      index = k;
      break;
    }
  }
  state.gpr.eax.value = uint32_t(index);
  return_popping(state, 0);
  return memory;
}

Memory* sp_handling_name_keep_pointer(X86State& state, uint32_t, Memory* memory) {
  const uint32_t destination = arg_word(state, 1);
  mem::write_u32(destination, arg_word(state, 2));
  state.gpr.eax.value = destination;
  return_popping(state, 0);
  return memory;
}

Memory* sp_handling_name_compare(X86State& state, uint32_t, Memory* memory) {
  uint32_t a = arg_word(state, 1), b = sp::dword_at(arg_word(state, 2));
  int32_t order = 0;
  for (;; ++a, ++b) {
    const uint8_t x = sp::byte_at(a), y = sp::byte_at(b);
    order = int32_t(x) - int32_t(y);
    if (order != 0 || x == 0) break;
  }
  static OnceFlag reached;
  sp::log_once(reached, "handling: names are matched whole");
  state.gpr.eax.value = uint32_t(order);
  return_popping(state, 0);
  return memory;
}

Memory* sp_hunter_door_unmark(X86State& state, uint32_t, Memory* memory) {
  const uint32_t info = state.gpr.ecx.value;
  call_original_method(state, info, {});
  const uint32_t anim_file = sp::field(sp::dword_at(info), kModelAnimFileSlot);
  const auto e = int32_t(call_game_method(state, anim_file, info, {}));
  const uint32_t clump = sp::field(info, kInfoClump);
  static OnceFlag logged;
  if (e != -1 && clump != 0 && e == rustler_anim_block(state)) {
    sp::for_each_atomic(clump, [&](uint32_t atomic) {
      if (!sp::FrameName(state, atomic).view().starts_with(kLeftDoor)) return;
      call_game(state, game::kClearAtomicFlag, {atomic, kLeftAtomicFlag}, kCdecl);
      if (logged.first())
        log_line(Family::stablepatch,
                 "hunter door: door_lf of model info 0x{:08x} is no longer marked as a left atomic", info);
    });
  }
  return_popping(state, 0);
  return memory;
}

Memory* sp_checkpoint_modulate_colour(X86State& state, uint32_t, Memory* memory) {
  sp::for_each_atomic(arg_word(state, 1), [](uint32_t atomic) {
    if (const uint32_t geometry = sp::atomic_geometry(atomic); geometry != 0)
      mem::write_u32(geometry + kGeometryFlags, sp::field(geometry, kGeometryFlags) | kModulateMaterialColour);
  });
  static OnceFlag reached;
  sp::log_once(reached, "checkpoints: racing checkpoints modulate their material colour");
  jump_to_original(state);
  return memory;
}

}  // namespace vl::host::native
