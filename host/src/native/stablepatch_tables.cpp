// The StablePatch family's tables: its function handlers, mid hooks and slot functions,
// grouped by the game area of their fixes.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/stablepatch_timing.hpp"

#include <array>

namespace vl::host::native {
namespace {

constexpr NativeEntry<TraceFn> kSymbols[] = {
    // Time and chance.
    {"sp_timer_ftol", sp_timer_ftol},
    {"sp_audio_utility_time_ms", sp_audio_utility_time_ms},
    {"sp_rand31", sp_rand31},
    {"sp_rand16", sp_rand16},
};

constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    // Time and chance.
    {"sp_frame_pacing", sp_frame_pacing},
};

// No fix of the family has a slot function yet.
constexpr std::array<NativeEntry<SlotFn>, 0> kSlots{};

}  // namespace

NativeTable<TraceFn> stablepatch_symbols() { return kSymbols; }
NativeTable<MidHookFn> stablepatch_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> stablepatch_slots() { return kSlots; }

}  // namespace vl::host::native
