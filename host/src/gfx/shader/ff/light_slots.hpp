// Which light fills each of the shaders' eight light slots: slot i holds light i when it is
// enabled, then enabled lights 8-15 in order take the lowest empty slots, and lights left
// over when all eight are full are dropped. The key's light types and the uniform block's
// lights follow this one rule.
#pragma once

#include <cstdint>

namespace vl::gfx {

struct LightSlots {
  int8_t light[8];  // light number, -1 for an empty slot
};

inline LightSlots assign_light_slots(const bool (&enabled)[16]) {
  LightSlots slots;
  for (int i = 0; i < 8; ++i) slots.light[i] = enabled[i] ? int8_t(i) : int8_t(-1);
  int empty = 0;
  for (int light = 8; light < 16; ++light) {
    if (!enabled[light]) continue;
    while (empty < 8 && slots.light[empty] >= 0) ++empty;
    if (empty == 8) break;
    slots.light[empty] = int8_t(light);
  }
  return slots;
}

}  // namespace vl::gfx
