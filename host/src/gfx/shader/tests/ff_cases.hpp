// Helpers and case tables that the fixed-function tests share.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"

#include <vector>

namespace vl::gfx::test {

inline FixedFunctionState default_state() {
  FixedFunctionState state;
  reset_state(state);
  return state;
}

inline Matrix translation(float x, float y, float z) {
  Matrix m = kIdentity;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Enabled lights and the light each of the eight slots then holds (-1: empty). The key's
// light types and the uniform block's lights follow the same slots.
struct LightSlotCase {
  std::vector<int> enabled;
  int slots[8];
};

inline const LightSlotCase kLightSlotCases[] = {
    {{0, 2, 9, 12}, {0, 9, 2, 12, -1, -1, -1, -1}},
    {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7}},  // light 8 finds no slot
    {{15, 8, 3}, {8, 15, -1, 3, -1, -1, -1, -1}},
    {{7, 9, 10, 11, 12, 13, 14, 15}, {9, 10, 11, 12, 13, 14, 15, 7}},
    {{}, {-1, -1, -1, -1, -1, -1, -1, -1}},
};

}  // namespace vl::gfx::test
