/*
 * Keeps a fixed pool of coronas in the shared panorama state, with a map from id to slot and a
 * stack of free slots that must stay in step. Registering or touching a corona stamps it with the
 * current frame, and the update releases those whose stamp is old or whose alpha is 0. The pool
 * has to be reset once before use, since that gives it its size.
 */
#include "vl/host/native/panorama_coronas.hpp"

#include <algorithm>

namespace vl::host::native::panorama {
namespace {

float horizontal_distance2(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

void store(Corona& c, uint8_t r, uint8_t g, uint8_t b, uint8_t a, const Vec3& position, float size, float far,
           int32_t texture, float near_offset, float near_hide_distance, float presence_fade) {
  c.red = r;
  c.green = g;
  c.blue = b;
  c.alpha = a;
  c.position = position;
  c.size = size;
  c.far = far;
  c.texture = uint8_t(texture);
  c.near_offset = near_offset;
  c.near_hide_distance = near_hide_distance;
  c.presence_fade = presence_fade;
  // The stamp is what keeps the corona through the next update.
  c.stamp = state().frame_stamp;
}

// Frees the registered corona farthest from the reference if it is farther than d2;
// false when there is none.
bool evict_farther_than(float d2, const Vec3& reference) {
  State& s = state();
  uint32_t farthest = 0;
  // Below any squared distance, so with no registered corona the final test fails and nothing is
  // released.
  float farthest_d2 = -1;
  for (uint32_t slot = 0; slot < s.corona_slots.size(); ++slot) {
    const Corona& c = s.corona_slots[slot];
    if (c.id == 0) continue;
    const float e2 = horizontal_distance2(reference, c.position);
    if (e2 > farthest_d2) {
      farthest = slot;
      farthest_d2 = e2;
    }
  }
  if (!(farthest_d2 > d2)) return false;
  release_slot(farthest);
  return true;
}

}  // namespace

void reset_corona_pool() {
  State& s = state();
  // Sized first: the free list is built from the number of slots.
  s.corona_slots.assign(kCoronaSlots, Corona{});
  free_all_coronas();
  s.corona_ids.reserve(kCoronaSlots);
}

void free_all_coronas() {
  State& s = state();
  const uint32_t n = uint32_t(s.corona_slots.size());
  std::fill(s.corona_slots.begin(), s.corona_slots.end(), Corona{});
  s.free_slots.resize(n);
  for (uint32_t i = 0; i < n; ++i) s.free_slots[i] = n - 1 - i;  // slot 0 is taken first
  s.corona_ids.clear();
}

void register_corona(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a, const Vec3& position, float size,
                     float far, int32_t texture, float near_offset, float near_hide_distance, float presence_fade,
                     const Vec3& reference) {
  State& s = state();
  const float d2 = horizontal_distance2(reference, position);
  // A known corona out of range is not refreshed either, so its stamp ages and the update drops
  // it. With far 100, a distance of 101 returns here (10000 < 10201).
  if (far * far < d2) return;
  if (const auto found = s.corona_ids.find(id); found != s.corona_ids.end()) {
    Corona& c = s.corona_slots[found->second];
    if (c.alpha == 0 && a == 0) {
      release_slot(found->second);
      return;
    }
    store(c, r, g, b, a, position, size, far, texture, near_offset, near_hide_distance, presence_fade);
    return;
  }
  if (a == 0) return;
  // When the pool is full, a newcomer gets in only by displacing a corona strictly farther away.
  // The eviction pushes the freed slot, so the stack is not empty below.
  if (s.free_slots.empty() && !evict_farther_than(d2, reference)) return;
  const uint32_t slot = s.free_slots.back();
  s.free_slots.pop_back();
  s.corona_ids.emplace(id, slot);
  Corona& c = s.corona_slots[slot];
  c.id = id;
  c.is_new = 1;
  store(c, r, g, b, a, position, size, far, texture, near_offset, near_hide_distance, presence_fade);
}

void release_slot(uint32_t slot) {
  State& s = state();
  Corona& c = s.corona_slots[slot];
  // The map entry goes first, while the slot still holds its id; id 0 then marks the slot as free.
  s.corona_ids.erase(c.id);
  c.id = 0;
  c.alpha = 0;
  s.free_slots.push_back(slot);
}

void unregister_corona(uint32_t id) {
  State& s = state();
  if (const auto found = s.corona_ids.find(id); found != s.corona_ids.end()) release_slot(found->second);
}

void touch_corona(uint32_t id) {
  State& s = state();
  if (const auto found = s.corona_ids.find(id); found != s.corona_ids.end())
    s.corona_slots[found->second].stamp = s.frame_stamp;
}

void update_coronas() {
  State& s = state();
  // Slots are collected first because releasing one erases from the map being walked.
  std::vector<uint32_t> expired;
  for (const auto& [id, slot] : s.corona_ids) {
    Corona& c = s.corona_slots[slot];
    if (c.stamp == s.frame_stamp && c.alpha != 0) {
      c.is_new = 0;
      continue;
    }
    if (c.stamp != s.frame_stamp) c.alpha = 0;
    // A new corona that is already stale or dark survives this one update and loses its mark; the
    // next update releases it if nothing revived it.
    if (c.is_new != 0)
      c.is_new = 0;
    else
      expired.push_back(slot);
  }
  for (const uint32_t slot : expired) release_slot(slot);
}

}  // namespace vl::host::native::panorama
