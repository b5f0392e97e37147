// The searchlight cones: at night, a faint additive cone from each searchlight lamp down
// to the ground, drawn as an indexed triangle list through the game's immediate-mode 3D
// calls.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/panorama_searchlights.hpp"
#include "vl/host/native/panorama_sprites.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vl::host::native::panorama {
namespace {

// A cone: 65 rings of a top and a bottom vertex, two triangles between neighbours.
constexpr uint32_t kSegments = 64;
constexpr uint32_t kConeVertices = 2 * (kSegments + 1);
constexpr uint32_t kConeVertexSize = 36;  // position at +0, colour at +24
constexpr uint32_t kMaxIndices = 6 * kSegments;
constexpr uint32_t kScratchSize = 64;  // the point at +0, the test's outputs from +16

constexpr uint32_t kTriangleList = 3;
constexpr uint32_t kVertexFlags = 24;

// The searchlights' distance band from the camera and the ramps at its ends.
constexpr float kNear = 45, kFar = 300;
constexpr float kRamp = 20;
constexpr float kBeamLength = 100;
constexpr float kMaxSpread = 90;
constexpr float kBelowGround = 3;

// The states the cones are drawn with, and those set after them (fog, raster and shade
// mode stay as the cones left them).
constexpr std::pair<uint32_t, uint32_t> kConeStates[] = {
    {kDepthWrite, 0},  {kDepthTest, 1}, {kSourceBlend, kBlendOne}, {kDestinationBlend, kBlendOne},
    {kVertexAlpha, 1}, {kTextureRaster, 0}, {kFog, 0}, {kShadeMode, 2}, {kAlphaTestFunction, kGreaterEqual},
    {kAlphaTestReference, 0},
};
constexpr std::pair<uint32_t, uint32_t> kStatesAfter[] = {
    {kDepthWrite, 1},  {kDepthTest, 1}, {kSourceBlend, 5},       {kDestinationBlend, 6},
    {kVertexAlpha, 0}, {kCullMode, 2},  {kAlphaTestFunction, 5}, {kAlphaTestReference, 2},
};

struct Blocks {
  uint32_t scratch, vertices, indices;
};

// Allocated once; a missing block leaves the searchlights undrawn.
const Blocks& blocks() {
  static const Blocks made{allocator().alloc(kScratchSize), allocator().alloc(kConeVertices * kConeVertexSize),
                           allocator().alloc(2 * kMaxIndices)};
  return made;
}

float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The unit vector; the zero vector stays zero.
Vec3 unit_or_zero(const Vec3& a) {
  const float l = length(a);
  return l > 0 ? (1 / l) * a : Vec3{};
}

float intensity(float d) {
  if (d < kNear + kRamp) return 0.4f * smoothstep((d - kNear) / kRamp);
  if (d > kFar - kRamp) return 0.4f * smoothstep((kFar - d) / kRamp);
  return 0.4f;
}

bool on_screen(X86State& state, uint32_t scratch, const Vec3& p) {
  mem::write<float>(scratch, p.x);
  mem::write<float>(scratch + 4, p.y);
  mem::write<float>(scratch + 8, p.z);
  return uint8_t(call_game(state, game::kPointOnScreen, {scratch, scratch + 16, scratch + 32, scratch + 36, 1, 1},
                           kCdecl)) != 0;
}

uint32_t colour(float e, const Rgba& c) {
  return uint32_t(255 * e) << 24 | uint32_t(e * float(c.red)) << 16 | uint32_t(e * float(c.green)) << 8 |
         uint32_t(e * float(c.blue));
}

void write_vertex(uint32_t vertices, uint32_t n, const Vec3& p, uint32_t argb) {
  const uint32_t v = vertices + kConeVertexSize * n;
  mem::write<float>(v, p.x);
  mem::write<float>(v + 4, p.y);
  mem::write<float>(v + 8, p.z);
  mem::write_u32(v + 24, argb);
}

// Writes the cone of the lamp seen from the camera and draws it.
void draw_cone(X86State& state, const Blocks& b, const Lamp& lamp, const Vec3& ground, const Vec3& camera, float i) {
  const Vec3& p = lamp.position;
  const Vec3 down = unit_or_zero(ground - p);
  const Vec3 view = unit_or_zero(camera - p);
  // The beam is vertical, so a horizontal pair spans its rings.
  const Vec3 s{1, 0, 0}, t{0, 1, 0};
  const float spread = std::min(8 * (p.z - ground.z), kMaxSpread);
  const float top_radius = lamp.size / 6;
  const Vec3 far = p + kBeamLength * down;
  const float cut_z = ground.z + kBelowGround * down.z;

  float weights[kSegments + 1];
  uint32_t index_count = 0;
  for (uint32_t k = 0; k <= kSegments; ++k) {
    const float a = float(k) * std::numbers::pi_v<float> / 32;
    const Vec3 ring = std::sin(a) * s + std::cos(a) * t;
    const Vec3 top = p + top_radius * ring;
    const Vec3 far_k = far + spread * ring;
    const float f = (top.z - cut_z) / (top.z - far_k.z);
    Vec3 side = f * (far_k - top);
    if (length(side) > kBeamLength) side = kBeamLength * unit_or_zero(side);
    write_vertex(b.vertices, 2 * k, top, 0);
    write_vertex(b.vertices, 2 * k + 1, top + side, 0);
    const float w = dot(view, unit_or_zero(top - p));
    weights[k] = w * w;
    if (k == kSegments) continue;
    const uint16_t first[] = {uint16_t(2 * k), uint16_t(2 * k + 3), uint16_t(2 * k + 1)};
    for (const uint16_t n : first) mem::write<uint16_t>(b.indices + 2 * index_count++, n);
    if (top_radius > 0) {
      const uint16_t second[] = {uint16_t(2 * k), uint16_t(2 * k + 2), uint16_t(2 * k + 3)};
      for (const uint16_t n : second) mem::write<uint16_t>(b.indices + 2 * index_count++, n);
    }
  }
  float brightest = *std::max_element(std::begin(weights), std::end(weights));
  if (!(brightest > 0)) brightest = 1;
  for (uint32_t k = 0; k <= kSegments; ++k) {
    const float e = std::min(weights[k] * (0.1f + 0.15f * i) * i / brightest, 1.0f);
    mem::write_u32(b.vertices + kConeVertexSize * 2 * k + 24, colour(e, lamp.colour));
  }
  if (call_game(state, game::kIm3dTransform, {b.vertices, kConeVertices, 0, kVertexFlags}, kCdecl) == 0) return;
  call_game(state, game::kIm3dDrawIndexed, {kTriangleList, b.indices, index_count}, kCdecl);
  call_game(state, game::kIm3dEnd, {}, kCdecl);
}

}  // namespace

void draw_searchlights(X86State& state) {
  const State& s = panorama::state();
  if (s.searchlights == 0) return;
  if (uint8_t(call_game(state, game::kClockWithinHours, {20, 7}, kCdecl)) == 0) return;
  if (mem::read_u32(game::kCurrentArea) != 0) return;
  const Blocks& b = blocks();
  if (b.scratch == 0 || b.vertices == 0 || b.indices == 0) return;

  for (const auto& [id, value] : kConeStates) render_state_set(state, id, value);
  const Vec3 camera = camera_position();
  uint32_t cones = 0;
  for (const Lamp& lamp : s.lamps) {
    if (lamp.searchlight_height == 0) continue;
    const Vec3 to_camera = camera - lamp.position;
    const float d2 = dot(to_camera, to_camera);
    if (!(d2 >= kNear * kNear && d2 <= kFar * kFar)) continue;
    const float i = intensity(std::sqrt(d2));
    if (i < 0.01f) continue;
    const Vec3 ground{lamp.position.x, lamp.position.y, lamp.position.z - float(lamp.searchlight_height)};
    if (!on_screen(state, b.scratch, lamp.position) && !on_screen(state, b.scratch, ground)) continue;
    cones += 1;
    draw_cone(state, b, lamp, ground, camera, i);
  }
  for (const auto& [id, value] : kStatesAfter) render_state_set(state, id, value);
  static OnceFlag reported;
  if (cones > 0 && reported.first()) log_line(Family::panorama, "searchlights: cones drawn ({} this frame)", cones);
}

}  // namespace vl::host::native::panorama
