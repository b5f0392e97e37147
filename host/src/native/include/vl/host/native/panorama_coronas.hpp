// The corona registry: a fixed pool of corona slots addressed by caller-chosen ids.
// Callers register their coronas every frame; one that is not registered again fades
// out of the registry by itself at the aging pass.
#pragma once

#include "vl/host/native/panorama_state.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

inline constexpr uint32_t kCoronaSlots = 50'000;

// Ids of the distant-traffic coronas: (id & kTrafficIdMask) == kTrafficIds.
inline constexpr uint32_t kTrafficIdMask = 0xFFFF0000;
inline constexpr uint32_t kTrafficIds = 0x7C000000;

// Empties the registry and makes kCoronaSlots zeroed slots, all free.
void reset_corona_pool();
// Zeroes every slot and frees it, keeping the number of slots.
void free_all_coronas();

// Registers or refreshes the corona unless it is farther from the reference point (the
// camera) than `far`, horizontally. A full pool gives up its farthest corona only for
// a nearer one.
void register_corona(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a, const Vec3& position, float size,
                     float far, int32_t texture, float near_offset, float near_hide_distance, float presence_fade,
                     const Vec3& reference);
void unregister_corona(uint32_t id);
void release_slot(uint32_t slot);
// Keeps a registered corona alive for this frame; an unknown id is ignored.
void touch_corona(uint32_t id);
// The aging pass, once per frame after the registrations: a corona neither registered
// nor touched this frame is freed, or, while new, kept for one more frame at alpha 0.
void update_coronas();

}  // namespace vl::host::native::panorama
