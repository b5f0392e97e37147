// Vehicle model data: the defaults a short vehicles.ide line keeps, model-file node names
// spelt wrongly, the paint-job remap index and handling names kept by address.
#include "vl/host/native/stablepatch_vehicle_models.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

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

}  // namespace vl::host::native
