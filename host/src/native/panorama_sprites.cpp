/*
 * Draws the registered coronas as additive, camera-facing quads in screen space. A pass copies the
 * camera into a View, projects and fades each corona, and gathers the quads in guest memory, one
 * batch per texture raster, so that each raster needs few draw calls. The device states are saved
 * before the pass and put back after it. The moving-things hook runs the pass for the coronas
 * outside the traffic id range and then draws the searchlight cones; the same pass with its
 * traffic flag set takes only the ids in that range.
 */
#include "vl/host/native/panorama_sprites.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_searchlights.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vl::host::native::panorama {
namespace {

// In the scene camera: the view matrix (4 x 4 float, rows 0-2 the axes, row 3 the
// translation) and the frame buffer's raster, whose width and height are i32.
constexpr uint32_t kViewMatrixOffset = 0x20;
constexpr uint32_t kRasterOffset = 0x60;
constexpr uint32_t kRasterWidthOffset = 0x0C;
constexpr uint32_t kRasterHeightOffset = 0x10;

constexpr uint32_t kCoronaTextureCount = 9;
constexpr uint32_t kTriangleList = 3;


// Saved, changed and given back in this order.
constexpr uint32_t kSavedStates[] = {kTextureRaster, kFog,      kDepthWrite, kVertexAlpha,       kSourceBlend,
                                     kDestinationBlend, kDepthTest, kCullMode, kAlphaTestFunction, kAlphaTestReference};

// A batch is drawn before six more vertices would overflow it.
constexpr uint32_t kFlushAt = kBatchVertices - 5;
// Sprites smaller than this (half width, pixels) are not drawn.
constexpr float kMinHalfSize = 0.35f;

// Everything a pass needs from guest memory, read once so that all its sprites share one camera.
struct View {
  float m[4][4];
  float width, height;  // of the frame buffer
  float screen_width, screen_height;
  Vec3 camera;
  float weather;
  float far_clip, near_clip, far_depth, near_depth;

  // Multiplies p as a row vector, so row 3 adds the translation; the resulting z is the depth that
  // the projection divides by.
  Vec3 to_view(const Vec3& p) const {
    auto column = [&](int c) { return p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c]; };
    return {column(0), column(1), column(2)};
  }
};

View read_view(uint32_t camera) {
  View v{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v.m[r][c] = mem::read<float>(camera + kViewMatrixOffset + 16 * r + 4 * c);
  const uint32_t raster = mem::read_u32(camera + kRasterOffset);
  v.width = float(mem::read<int32_t>(raster + kRasterWidthOffset));
  v.height = float(mem::read<int32_t>(raster + kRasterHeightOffset));
  v.screen_width = float(mem::read<int32_t>(game::kScreenWidth));
  v.screen_height = float(mem::read<int32_t>(game::kScreenHeight));
  v.camera = camera_position();
  v.weather = mem::read<float>(game::kCoronaWeather);
  v.far_clip = mem::read<float>(game::kFarClip);
  v.near_clip = mem::read<float>(game::kNearClip);
  v.far_depth = mem::read<float>(game::kFarScreenDepth);
  v.near_depth = mem::read<float>(game::kNearScreenDepth);
  return v;
}

// The batches live for the process; their blocks are reused frame after frame.
std::vector<Batch>& batches() {
  // A push_back may move the list, so a Batch pointer holds only until the next batch_for call;
  // the guest blocks themselves stay where they are.
  static std::vector<Batch> list;
  return list;
}

// The batch of the raster: its own, a free one, or a new one with a new block; null
// when the guest heap cannot give the block.
Batch* batch_for(uint32_t raster) {
  std::vector<Batch>& list = batches();
  // The raster's own batch is looked for before a free one, or a raster could end up with two.
  // Raster 0 marks a free batch and must not be passed in.
  for (Batch& b : list)
    if (b.raster == raster) return &b;
  for (Batch& b : list)
    if (b.raster == 0) {
      b.raster = raster;
      return &b;
    }
  const uint32_t block = allocator().alloc(kBatchVertices * kScreenVertexSize);
  if (block == 0) return nullptr;
  list.push_back({raster, block, 0});
  return &list.back();
}

void draw(X86State& state, Batch& b) {
  render_state_set(state, kTextureRaster, b.raster);
  call_game(state, game::kDraw2dPrimitive, {kTriangleList, b.vertices, b.count}, kCdecl);
  // Only the count is cleared: the batch keeps its raster and can fill again in the same pass.
  b.count = 0;
}

// The texture raster of a corona; 0 when the index, the texture or its raster is missing.
uint32_t corona_raster(uint8_t texture) {
  if (texture >= kCoronaTextureCount) return 0;
  const uint32_t pointer = mem::read_u32(game::kCoronaTextures + 4 * texture);
  return pointer != 0 ? mem::read_u32(pointer) : 0;
}

struct Quad {
  float x0, x1, y0, y1, z, rhw;
  uint32_t colour;
};

// The caller must leave room for six vertices, as nothing is checked here.
void write_quad(Batch& b, const Quad& q) {
  static constexpr uint8_t kCorners[] = {0, 1, 2, 1, 3, 2};  // bit 0: right, bit 1: bottom
  for (const uint8_t c : kCorners) {
    const uint32_t v = b.vertices + kScreenVertexSize * b.count++;
    mem::write<float>(v, (c & 1) != 0 ? q.x1 : q.x0);
    mem::write<float>(v + 4, (c & 2) != 0 ? q.y1 : q.y0);
    mem::write<float>(v + 8, q.z);
    mem::write<float>(v + 12, q.rhw);
    mem::write_u32(v + 16, q.colour);
    mem::write<float>(v + 20, (c & 1) != 0 ? 1.0f : 0.0f);
    mem::write<float>(v + 24, (c & 2) != 0 ? 1.0f : 0.0f);
  }
}

// Adds the corona to its texture's batch; true when it counts as drawn.
bool add_sprite(X86State& state, const View& view, const Corona& c, bool traffic, std::vector<uint32_t>& failed) {
  const Vec3 at = view.to_view(c.position);
  const float d = at.z;
  if (d <= 1 || d > c.far) return false;
  float h = 1;
  // Fades linearly over the outer half of the range: with far 400, a corona at 300 has h = 1 - 100
  // / 200 = 0.5. Traffic coronas skip this fade.
  const float half_far = c.far / 2;
  if (!traffic && d > half_far) h = 1 - (d - half_far) / half_far;
  // Hides the corona close up, in proportion to presence_fade. With a hide distance of 100, g is 1
  // below 50, 0.5 at 75 and 0 from 100 on.
  if (c.presence_fade > 0 && c.near_hide_distance > 0) {
    const float q = c.near_hide_distance / 2;
    const float g = d < q ? 1.0f : std::max(1 - (d - q) / q, 0.0f);
    h *= 1 - c.presence_fade * g;
  }
  // A negative product is raised to 0 first, or the unsigned cast would make it a huge alpha.
  uint32_t a = uint32_t(std::max(float_to_int(h * float(c.alpha)), 0));
  if (a < 1) return false;
  const uint32_t raster = corona_raster(c.texture);
  if (raster == 0) return false;
  float half = c.size * view.height / d;
  if (half < kMinHalfSize) return false;

  Vec3 shifted = at;
  // Moves the sprite near_offset units towards the camera, which changes its depth, size and
  // screen position. The fades above and the weather and rhw below still use the unshifted d.
  if (c.near_offset != 0) {
    const Vec3 v{c.position.x - view.camera.x, c.position.y - view.camera.y, c.position.z - view.camera.z};
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0) {
      const float s = c.near_offset / length;
      shifted = view.to_view({c.position.x - s * v.x, c.position.y - s * v.y, c.position.z - s * v.z});
      if (shifted.z <= 1) return false;
      half = c.size * view.height / shifted.z;
      if (half < kMinHalfSize) return false;
    }
  }
  const float depth = shifted.z;
  const float sx = shifted.x * view.width / depth, sy = shifted.y * view.height / depth;

  // A raster whose block could not be allocated is not tried again in this pass; the list is local
  // to the pass, so the next one tries anew.
  if (std::find(failed.begin(), failed.end(), raster) != failed.end()) return false;
  Batch* batch = batch_for(raster);
  if (batch == nullptr) {
    failed.push_back(raster);
    return false;
  }

  // Weather dims the colour and stretches the quad vertically by the same divisor: weather 1 at
  // distance 40 or more gives 2, so half the colour and twice the height.
  const float divisor = 1 + view.weather * std::min(d, 40.0f) * 0.025f;
  uint32_t r = float_to_byte(float(c.red) / divisor), g = float_to_byte(float(c.green) / divisor),
           b = float_to_byte(float(c.blue) / divisor);
  // Too close to draw, yet counted as drawn, like the off-screen quads below.
  if (depth < 1.5f) return true;
  // Fades in between depths 1.5 and 3. At 2.25, k is 127, about half; colour and alpha are both
  // scaled and later multiplied together, so the result is about a quarter.
  if (depth < 3) {
    const uint32_t k = uint32_t((depth - 1.5f) / 1.5f * 255);
    r = (r * k) >> 8;
    g = (g * k) >> 8;
    b = (b * k) >> 8;
    a = (a * k) >> 8;
  }
  // The z term maps near_clip to near_depth and far_clip to far_depth. The colour is multiplied by
  // alpha here because one-plus-one blending ignores the vertex alpha.
  const Quad q{sx - half,
               sx + half,
               sy - divisor * half,
               sy + divisor * half,
               view.near_depth + view.far_clip * (depth - view.near_clip) * (view.far_depth - view.near_depth) /
                                     (depth * (view.far_clip - view.near_clip)),
               20 / d,
               0xFF000000u | ((r * a) >> 8) << 16 | ((g * a) >> 8) << 8 | ((b * a) >> 8)};
  if (q.y0 > view.screen_height || q.x0 > view.screen_width || q.y1 < 0 || q.x1 < 0) return true;
  // Must come before write_quad, which would otherwise run past the end of the block.
  if (batch->count >= kFlushAt) draw(state, *batch);
  write_quad(*batch, q);
  return true;
}

// Logs at most once in 30 renders, and only when the count moved by more than a quarter: after
// 100, it takes 126 or more, or 79 or fewer.
void report(uint32_t drawn) {
  State& s = state();
  s.render_count += 1;
  const uint32_t last = s.last_drawn;
  if (s.render_count - s.render_count_at_report < 30) return;
  if (!(drawn > last + last / 4 || drawn + drawn / 4 < last)) return;
  log_line(Family::panorama, "LOD lights: render {}, {} coronas registered, {} drawn", s.render_count,
           s.corona_ids.size(), drawn);
  s.last_drawn = drawn;
  s.render_count_at_report = s.render_count;
}

}  // namespace

uint32_t render_buffered(X86State& state, bool traffic) {
  const uint32_t camera = mem::read_u32(game::kSceneCamera);
  if (camera == 0) return 0;
  const View view = read_view(camera);

  // Without a full copy of the old states nothing is changed or drawn, since they could not be
  // given back.
  const std::optional<std::array<uint32_t, std::size(kSavedStates)>> saved = render_states_get(state, kSavedStates);
  if (!saved) return 0;
  if (traffic) render_state_set(state, kFog, 0);
  render_state_set(state, kDepthWrite, 0);
  render_state_set(state, kVertexAlpha, 1);
  render_state_set(state, kSourceBlend, kBlendOne);
  render_state_set(state, kDestinationBlend, kBlendOne);
  render_state_set(state, kDepthTest, 1);
  render_state_set(state, kCullMode, kCullNone);
  // Greater-or-equal against 0 lets every pixel pass the alpha test.
  render_state_set(state, kAlphaTestFunction, kGreaterEqual);
  render_state_set(state, kAlphaTestReference, 0);

  // Frees each batch from its raster but keeps its block, so rasters no longer in use do not hold
  // on to batches.
  for (Batch& b : batches()) b = {0, b.vertices, 0};
  uint32_t drawn = 0;
  std::vector<uint32_t> failed;  // rasters whose batch the guest heap could not give
  const State& s = panorama::state();
  for (const auto& [id, slot] : s.corona_ids) {
    const Corona& c = s.corona_slots[slot];
    // Skips empty slots, invisible coronas and those whose id belongs to the other kind of pass.
    if (c.id == 0 || c.alpha == 0 || ((c.id & kTrafficIdMask) == kTrafficIds) != traffic) continue;
    if (add_sprite(state, view, c, traffic, failed)) drawn += 1;
  }
  // Sends what the flushes in add_sprite left over; this must precede the restore below.
  for (Batch& b : batches())
    if (b.count != 0 && b.raster != 0) draw(state, b);

  for (size_t i = 0; i < std::size(kSavedStates); ++i) render_state_set(state, kSavedStates[i], (*saved)[i]);
  // Traffic passes stay out of the report, as their counts would be compared with those of the
  // other pass.
  if (!traffic) report(drawn);
  return drawn;
}

uint32_t p2_moving_things_render(X86State& state, uint32_t address) {
  State& s = panorama::state();
  // The distant traffic's light-mode coronas are drawn here too, with or without lamps.
  const bool traffic_lights = s.distant_traffic != 0 && p2::traffic_as_lights();
  if (s.lamps.empty() && !traffic_lights) return address;
  // Keeps the guest's general registers from being changed by the game calls below; it must
  // outlive them.
  const SavedRegisters registers(state, SavedRegisters::all_general);
  const bool lamps = !s.lamps.empty() && s.distant_lights != 0;
  if ((lamps || traffic_lights) && !s.corona_ids.empty()) {
    render_buffered(state, false);
    static OnceFlag drawn;
    if (lamps && drawn.first()) log_line(Family::panorama, "LOD lights: distant coronas drawn");
  }
  // Depends on the lamps alone, so the cones are still considered when distant_lights is off.
  if (!s.lamps.empty()) draw_searchlights(state);
  return address;
}

}  // namespace vl::host::native::panorama
