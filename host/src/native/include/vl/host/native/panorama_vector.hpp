// The Panorama family's one vector type, read from guest memory and computed with by its
// lamps, searchlights and distant traffic (whose CVector it is).
#pragma once

#include "vl/host/guest_memory.hpp"

#include <cstdint>

namespace vl::host::native::panorama {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 operator*(float k, Vec3 a) { return a * k; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The z of a x b: positive when b turns left of a.
inline float cross_xy(Vec3 a, Vec3 b) { return a.x * b.y - a.y * b.x; }
inline float distance2_xy(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The three floats at a guest address.
inline Vec3 read_vec3(uint32_t address) {
  return {mem::read<float>(address), mem::read<float>(address + 4), mem::read<float>(address + 8)};
}

// x²(3 − 2x): the smooth ramp of the blink envelopes, pools and searchlights.
inline float smoothstep(float x) { return x * x * (3 - 2 * x); }

}  // namespace vl::host::native::panorama
