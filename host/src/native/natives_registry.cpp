#include "vl/host/native/natives_registry.hpp"

#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_trace.hpp"

#include <cstring>
#include <initializer_list>

namespace vl::host::native {
namespace {

// The built-in table, in this order.
constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"vl_get_dx_version", native_trace<kCdecl, dx_version>},
    {"vl_get_video_mode_list", native_trace<kCdecl, video_mode_list>},
    {"vl_crt_floor", native_trace<kCdecl, crt_floor>},
    {"vl_ftol", vl_ftol},
    {"vl_load_controller_settings", vl_load_controller_settings},
    {"vl_toggle_shadow_edge", vl_toggle_shadow_edge},
};

// The first entry of exactly that name. The length is compared first, so only names of
// an entry's length are compared byte for byte.
template <class Handler>
Handler find_in(std::initializer_list<NativeTable<Handler>> tables, std::string_view name) {
  for (const NativeTable<Handler>& table : tables)
    for (const NativeEntry<Handler>& e : table)
      if (e.name_length == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0) return e.handler;
  return nullptr;
}

}  // namespace

NativeTable<TraceFn> builtin_symbols() { return kSymbols; }

TraceFn find_symbol(std::string_view name) {
  return find_in({builtin_symbols(), stablepatch_symbols(), widescreen_symbols(), widescreen_hud_symbols(),
                  panorama_symbols(), trainer_symbols()},
                 name);
}

MidHookFn find_mid_hook(std::string_view name) {
  return find_in({stablepatch_mid_hooks(), widescreen_mid_hooks(), widescreen_hud_mid_hooks(), panorama_mid_hooks()},
                 name);
}

SlotFn find_slot(std::string_view name) {
  return find_in({stablepatch_slots(), widescreen_slots(), widescreen_hud_slots(), panorama_slots()}, name);
}

}  // namespace vl::host::native
