// The patch manifest applied to guest memory and the dispatch tables at start-up:
// byte patches, no-op fills and data pokes, native replacements, redirected call sites,
// vtable entries and immediates (served through their alias addresses), mid hooks and
// operand and data slots; plus forced interpretation and two trace-table queries.
//
// A redirected site S is reached through its alias S + 0xE0000000; the operand slot of
// site S is the guest word at 0xE8000000 + 4 x S. Sites stay below 0x02000000.
#pragma once

#include "vl/host/dispatch.hpp"
#include "vl/manifest/manifest.hpp"
#include "vl/manifest/ranges.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vl::host {

// An operand or data slot's function: the game's value in, the value to use out.
using SlotFn = float (*)(float value);

inline constexpr uint32_t kRedirectSiteLimit = 0x02000000;
inline constexpr uint32_t alias_of(uint32_t site) { return site - 0x20000000u; }
inline constexpr uint32_t operand_slot_of(uint32_t site) { return site * 4u - 0x18000000u; }

// Where the manifest's target names are looked up: the native registry.
struct NativeRegistry {
  TraceFn (*find_symbol)(std::string_view name) = nullptr;
  MidHookFn (*find_mid_hook)(std::string_view name) = nullptr;
  SlotFn (*find_slot)(std::string_view name) = nullptr;
};

struct ManifestCounts {
  uint64_t native_replacements = 0;
  uint64_t data_pokes = 0;
  uint64_t lift_time_entries = 0;
  uint64_t call_redirects = 0;
  uint64_t mid_hooks = 0;
  uint64_t operand_slots = 0;
  uint64_t switched_off = 0;
};

// Applies every entry in order, gated by its mod setting. An entry whose range the
// converter would refuse (manifest::range_problem over the executable's file data) is a
// problem. Problems do not stop the walk: the error is every problem as
// "file:line: message" lines, each ending in a line feed. On success the slots are
// refreshed once.
Result<ManifestCounts> apply_runtime_manifest(const manifest::Manifest& manifest, const NativeRegistry& registry,
                                              std::span<const manifest::FileData> file_data);

// Creates or replaces the redirect of a site (a null callback: switched off, the game's
// own target runs) and enters its alias into the trace table.
void register_redirect(uint32_t site, uint32_t game_target, TraceFn callback);
// The redirected site the calling thread is serving, and that site's game target; 0
// outside a redirected call.
uint32_t redirect_site();
uint32_t redirect_original();

// Rewrites every slot: the function's value of the recorded game value, or for a slot
// without a function the value now at its source address.
void refresh_operand_slots();

// Makes the address run in the interpreter (entered with a null function).
void force_interpret(uint32_t address);
// Nulls every non-null entry in [lo, hi); gives how many changed.
size_t force_interpret_range(uint32_t lo, uint32_t hi);

// The address's non-null function, else null.
TraceFn lookup_trace(uint32_t address);

struct TraceRef {
  uint32_t address;
  TraceFn fn;
};
// Every non-null entry in [lo, hi), in table-slot order.
std::vector<TraceRef> traces_in_range(uint32_t lo, uint32_t hi);

}  // namespace vl::host
