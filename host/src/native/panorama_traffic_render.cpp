// The distant traffic drawn once per frame: every car as one corona (boats with side
// lights), or as a low-poly model lit like the scene with coronas for its head and tail
// lights, its navigation lights for a boat. Models are batched through the game's
// immediate-mode 3D calls; coronas go to the corona registry.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"
#include "vl/host/native/panorama_traffic_meshes.hpp"

namespace vl::host::native::p2 {
namespace {

using DistantTraffic::RenderCache;

// ---- vectors ----

CVector cross(CVector a, CVector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
CVector lerp(CVector a, CVector b, float t) { return a + t * (b - a); }
// The unit vector; (1, y, z) for the zero vector.
CVector unit_or_x(CVector a) {
  const float length = std::sqrt(dot(a, a));
  return length > 0 ? (1 / length) * a : CVector{1, a.y, a.z};
}
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// ---- what the frame keeps ----

// Room for one entry per slot, so that frames allocate nothing.
template <typename T>
std::vector<T> with_room_for_pool() {
  std::vector<T> made;
  made.reserve(Simulation::kPoolSize);
  return made;
}

namespace Frame {
struct Car {
  CVector position;  // on the ground
  CVector direction;
  RenderCache* cache = nullptr;
  uint32_t id = 0;
  float alpha = 0;
  float distance2 = 0;
  uint8_t water = 0;
};
std::vector<Car>& cars() {
  static std::vector<Car> list = with_room_for_pool<Car>();
  return list;
}
// Ids of the cars queued as models in the last frame; traffic_render releases their lights before
// it fills the list anew.
std::vector<uint32_t>& previous_lights() {
  static std::vector<uint32_t> list = with_room_for_pool<uint32_t>();
  return list;
}
}  // namespace Frame

std::vector<CVector>& real_cars() {
  static std::vector<CVector> list;
  return list;
}

// Query point at +0, projected point at +0x10, the two size scales at +0x20 and +0x24,
// the found flag at +0x30 and the water level at +0x34; 0 when the heap had no room.
constexpr uint32_t kProjected = 0x10, kScales = 0x20, kFound = 0x30, kLevel = 0x34;
uint32_t scratch() {
  // Allocated once, on first use, and shared by the screen, ground and water queries, so a result
  // must be read before the next query writes.
  static const uint32_t block = allocator().alloc(64);
  return block;
}

constexpr uint32_t kBatchVertices = 16'000, kBatchIndices = 24'000;
constexpr uint32_t kVertexSize = 36, kVertexFlags = 0x18, kTriangleList = 3;

// The game's 3-D immediate vertex.
struct ImVertex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t colour;  // A in the top byte, then R, G, B
  float u, v;
};
static_assert(sizeof(ImVertex) == kVertexSize);

// Built once, on the first draw. `vertices` and `indices` are guest addresses, 0 if the allocation
// failed; the staged arrays hold one mesh on the host side until it is copied there. `pending`
// holds the ids of the models in the unfinished batch.
struct Models {
  uint32_t vertices = allocator().alloc(kBatchVertices * kVertexSize);
  uint32_t indices = allocator().alloc(kBatchIndices * 2);
  DistantCarMesh::Mesh car_mesh;
  DistantBoatMesh::Mesh boat_mesh;
  uint64_t probe_cursor = 0;
  ImVertex staged[TrafficMesh::kMaxVertices];
  uint16_t staged_indices[TrafficMesh::kMaxIndices];
  std::vector<uint32_t> pending = with_room_for_pool<uint32_t>();
  uint32_t vertex_count = 0, index_count = 0;
};
Models& models() {
  static Models made;
  return made;
}

constexpr uint8_t kPaints[10][3] = {{175, 181, 180}, {53, 61, 66},    {134, 29, 25}, {30, 58, 99},    {189, 178, 143},
                                    {32, 70, 53},    {203, 202, 190}, {87, 82, 76},  {109, 118, 134}, {172, 139, 65}};
constexpr uint8_t kPalette[6][3] = {{0, 0, 0},       {44, 62, 73},    {23, 24, 25},
                                    {135, 139, 140}, {245, 239, 206}, {175, 16, 10}};
// Entry i of kValues is set for entry i of kStates, and draw_models saves and restores the same
// ten.
constexpr uint32_t kStates[10] = {1, 6, 8, 12, 10, 11, 20, 14, 7, 29};
constexpr uint32_t kValues[10] = {0, 1, 1, 1, 5, 6, 2, 1, 2, 8};

constexpr uint32_t kMaxProbes = 32;
constexpr float kLightModeSize = 4;

// Gives a car four light ids of its own: id 5 with k 2 makes 22, or 0x80000016 once the top bit is
// flipped.
uint32_t model_light(uint32_t id, uint32_t k) { return (id << 2 | k) ^ 0x80000000u; }
void unregister_model_lights(uint32_t id) {
  for (uint32_t k = 0; k < 4; ++k) unregister_corona(model_light(id, k));
}

void find_real_cars() {
  std::vector<CVector>& list = real_cars();
  list.clear();
  const uint32_t pool = mem::read_u32(game::kVehiclePool);
  if (pool == 0) return;
  const uint32_t objects = mem::read_u32(pool), flags = mem::read_u32(pool + 4);
  const int32_t size = mem::read<int32_t>(pool + 8);
  if (objects == 0 || flags == 0 || size < 1) return;
  for (int32_t k = 0; k < size; ++k) {
    if (mem::read<int8_t>(flags + uint32_t(k)) < 0) continue;
    const uint32_t vehicle = objects + game::kVehicleSize * uint32_t(k);
    const uint32_t matrix = mem::read_u32(vehicle + 0x14);
    list.push_back(panorama::read_vec3(matrix != 0 ? matrix + 0x30 : vehicle + 4));
  }
}

float field_of_view() {
  const uint8_t index = mem::read<uint8_t>(game::kActiveCameraIndex);
  return mem::read<float>(game::kCameraFovs + game::kCameraRecordSize * index);
}

float zoom_of(float fov) {
  // Unusable fields of view, and those of 70 degrees or wider, count as unzoomed. 35 degrees gives
  // tan 17.5 / tan 35, about 0.45, so a car 400 units away is faded in as if it were at 180.
  if (!(std::isfinite(fov) && fov > 0 && fov < 70)) return 1;
  return std::tan(fov * std::numbers::pi_v<float> / 360) / std::tan(35 * std::numbers::pi_v<float> / 180);
}

// How much a car near one of the game's own vehicles shows: 0 within 6 units, 1 from 14.
float clear_of_real_cars(const CVector& p) {
  float g = 1;
  for (const CVector& real : real_cars()) {
    // A vehicle more than 6 units above or below, as on a bridge, does not hide the car. One 10
    // units away in the plane gives (10 - 6) / 8 = 0.5.
    if (std::fabs(real.z - p.z) > 6) continue;
    g = std::min(g, clamp01((std::sqrt(distance2_xy(real, p)) - 6) / 8));
  }
  return g;
}

// Projects the point with the game's screen test; false when it lies behind the camera,
// off the screen by more than `margin` world units, or the scratch block is missing.
bool on_screen(X86State& state, const CVector& point, float margin) {
  const uint32_t s = scratch();
  if (s == 0) return false;
  mem::write<float>(s, point.x);
  mem::write<float>(s + 4, point.y);
  mem::write<float>(s + 8, point.z);
  if (uint8_t(
          call_game(state, game::kPointOnScreen, {s, s + kProjected, s + kScales, s + kScales + 4, 1, 1}, kCdecl)) == 0)
    return false;
  const float sx = mem::read<float>(s + kProjected), sy = mem::read<float>(s + kProjected + 4);
  const float mw = margin * std::fabs(mem::read<float>(s + kScales));
  const float mh = margin * std::fabs(mem::read<float>(s + kScales + 4));
  const float width = float(mem::read<int32_t>(game::kScreenWidth));
  const float height = float(mem::read<int32_t>(game::kScreenHeight));
  return !(sx < -mw || sy < -mh || sx > mw + width || sy > mh + height);
}

// The light-mode coronas of a car; whether its main corona was registered, and whether
// a boat's side lights were.
struct LightCoronas {
  bool main = false, boat_sides = false;
};
LightCoronas register_light_mode(const DistantTraffic::Car& car, const CVector& p, const CVector& dir,
                                 const CVector& camera, float dist, bool front, float s, float r) {
  LightCoronas shown;
  const auto add = [&](uint32_t id, uint8_t red, uint8_t green, uint8_t blue, float alpha, CVector at, float size) {
    const uint8_t a = float_to_byte(alpha);
    if (a == 0) return false;
    register_corona(id, red, green, blue, a, at.x, at.y, at.z, size, r);
    return true;
  };
  if (car.water == 0) {
    shown.main = front ? add(car.id, 255, 255, 230, 150 * s, p, kLightModeSize)
                       : add(car.id, 255, 40, 40, 150 * s, p, kLightModeSize);
    return shown;
  }
  if (!(dist > 0.001f)) {
    shown.main = add(car.id, 255, 242, 218, 150 * s, p, kLightModeSize);
    return shown;
  }
  // c is about the cosine of the angle between the heading and the way to the camera. The side
  // lights are full up to about 103 degrees off the bow and gone from about 112.
  const float c = (dir.x * (camera.x - p.x) + dir.y * (camera.y - p.y)) / dist;
  const float f = clamp01((c + 0.38f) / 0.15f);
  shown.main = add(car.id, 255, 242, 218, (70 + 40 * f) * s, p, 2.6f);
  const float side_alpha = 180 * s * f;
  // Positive when the camera is on the left. With heading (0,1) and the camera 10 units to the
  // left, side is 10 and only the red light is added; at exactly 0 both are.
  const float side = dir.x * (camera.y - p.y) - dir.y * (camera.x - p.x);
  if (side >= 0)
    shown.boat_sides |= add(car.id - 0x1000000, 255, 30, 30, side_alpha, {p.x - 2 * dir.y, p.y + 2 * dir.x, p.z}, 2.4f);
  if (side <= 0)
    shown.boat_sides |= add(car.id - 0x2000000, 30, 255, 60, side_alpha, {p.x + 2 * dir.y, p.y - 2 * dir.x, p.z}, 2.4f);
  return shown;
}

// ---- the models ----

// The ground height below the point, or NaN when the game found none.
float ground_below(X86State& state, const CVector& point) {
  const uint32_t s = scratch();
  if (s == 0) return std::numeric_limits<float>::quiet_NaN();
  mem::write<uint8_t>(s + kFound, 0);
  call_game(state, game::kGroundHeight, {bits(point.x), bits(point.y), bits(point.z + 2), s + kFound, 0}, kCdecl);
  // Popped before the flag is looked at, since the result would otherwise stay on the x87 stack
  // when no ground was found.
  const float height = float(x87_pop(state));
  return mem::read<uint8_t>(s + kFound) != 0 ? height : std::numeric_limits<float>::quiet_NaN();
}

// The ground plane under a car from four height queries around it.
void probe_ground(X86State& state, const Frame::Car& model, RenderCache& cache) {
  const CVector f = unit_or_x(model.direction);
  const float flat = std::sqrt(f.x * f.x + f.y * f.y);
  const CVector right = flat > 0 ? CVector{f.y / flat, -f.x / flat, 0} : CVector{1, 0, 0};
  const CVector offsets[4] = {1.776f * f, -1.776f * f, 0.96f * right, -0.96f * right};
  float h[4];
  for (int k = 0; k < 4; ++k) {
    const CVector point = model.position + offsets[k];
    h[k] = ground_below(state, point);
    // One missing or far-off height drops the whole plane; probe_models has already cleared
    // ground_valid, so the car then stays at its own height.
    if (!std::isfinite(h[k]) || std::fabs(h[k] - point.z) > 2) return;
  }
  const CVector a{offsets[0].x - offsets[1].x, offsets[0].y - offsets[1].y, h[0] - h[1]};
  const CVector b{offsets[2].x - offsets[3].x, offsets[2].y - offsets[3].y, h[2] - h[3]};
  const CVector n = unit_or_x(cross(b, a));
  // Refuses ground steeper than about 45 degrees, and a NaN normal. place divides by n.z and
  // relies on this limit.
  if (!(n.z >= 0.7f)) return;
  cache.ground_valid = 1;
  cache.ground_normal = n;
  cache.ground_height = (h[0] + h[1] + h[2] + h[3]) / 4;
}

// Probes the ground under up to 32 models a frame; a probe is kept for 349 ms while its
// model stays within 6 units.
void probe_models(X86State& state, Models& m, uint32_t now_ms) {
  std::vector<Frame::Car>& cars = Frame::cars();
  // Must not be 0, as it is a divisor below; traffic_render calls draw_models only with at least
  // one car queued.
  const uint64_t n = cars.size();
  uint32_t budget = kMaxProbes;
  uint64_t k = 0;
  // Goes on where the last frame stopped: with a steady list of 100 cars all due for a probe, the
  // fourth frame reaches the last of them.
  const uint64_t first = m.probe_cursor % n;
  for (; k < n && budget > 0; ++k) {
    const Frame::Car& model = cars[(first + k) % n];
    RenderCache& cache = *model.cache;
    const CVector moved = model.position - cache.probe_position;
    if (cache.probed != 0 && now_ms - cache.probe_frame <= 349 && dot(moved, moved) <= 36) continue;
    --budget;
    cache.probed = 1;
    cache.probe_frame = now_ms;
    cache.probe_position = model.position;
    cache.ground_valid = 0;
    // A boat, or a car beyond 600 units, spends one of the 32 turns too, but is left without a
    // ground plane.
    if (model.water != 0 || model.distance2 > 600.0f * 600.0f) continue;
    probe_ground(state, model, cache);
  }
  m.probe_cursor = first + k;
}

// The day and night factors of the lighting.
struct Lighting {
  float light;    // L: head lights and lamps on
  float ambient;  // B
  float diffuse;  // S
  float car_lights, boat_lights;
};
Lighting lighting() {
  const float time = float(mem::read<uint8_t>(game::kClockHours)) + float(mem::read<uint8_t>(game::kClockMinutes)) / 60;
  // Rises from 5:30 to 7:00 and falls from 18:30 to 20:30. At 19:30 day is 0.5, so ambient is 0.35
  // and diffuse 0.17; with the weather value at 0, light is 0.5 and car_lights 0.775.
  const float day = clamp01((time - 5.5f) / 1.5f) * clamp01((20.5f - time) / 2);
  const float l = std::max(1 - day, 0.8f * mem::read<float>(game::kCoronaWeather));
  return {l, 0.14f + 0.42f * day, 0.34f * day, 0.55f + 0.45f * l, 0.4f + 0.6f * l};
}
constexpr CVector kLightDirection{-0.35f, -0.45f, 0.82f};

// Draws the staged batch; the number of its models drawn (0 when the game refused it).
size_t flush(X86State& state, Models& m) {
  bool drawn = false;
  if (m.vertex_count != 0 &&
      uint8_t(call_game(state, game::kIm3dTransform, {m.vertices, m.vertex_count, 0, kVertexFlags}, kCdecl)) != 0) {
    drawn = uint8_t(call_game(state, game::kIm3dDrawIndexed, {kTriangleList, m.indices, m.index_count}, kCdecl)) != 0;
    call_game(state, game::kIm3dEnd, {}, kCdecl);
  }
  if (!drawn) {
    // The lights were registered while the batch was being filled, before it was known whether it
    // would be drawn; a refused batch must not leave lights without cars.
    for (const uint32_t id : m.pending) unregister_model_lights(id);
  }
  const size_t models = drawn ? m.pending.size() : 0;
  m.pending.clear();
  m.vertex_count = m.index_count = 0;
  return models;
}

// The fog's share of a point still seen: 1 before the fog starts, 0 at the far distance.
float fog_visibility(const CVector& p) {
  const uint32_t camera = mem::read_u32(game::kSceneCamera);
  if (camera == 0) return 1;
  const float far = mem::read<float>(camera + 0x84), fog = mem::read<float>(camera + 0x88);
  if (!(far > fog)) return 1;
  const auto m = [&](int row) { return mem::read<float>(camera + 0x20 + 16 * uint32_t(row) + 8); };
  // The point's third component after the camera's matrix. With far at 800, fog from 300 and a
  // depth of 550, the result is 0.5.
  const float depth = p.x * m(0) + p.y * m(1) + p.z * m(2) + m(3);
  return clamp01((far - depth) / (far - fog));
}

uint32_t argb(uint8_t a, float r, float g, float b) {
  return uint32_t(a) << 24 | uint32_t(float_to_byte(r)) << 16 | uint32_t(float_to_byte(g)) << 8 | uint32_t(float_to_byte(b));
}

struct Basis {
  CVector origin, f, r, u;
};

// Where a model stands and how it is turned: on the water level for a boat, on the
// probed ground plane for a car while its probe is at most 999 ms old.
Basis place(X86State& state, const Frame::Car& model, uint32_t now_ms) {
  Basis b{model.position, model.direction, {}, {}};
  if (model.water != 0) {
    b.f.z = 0;
    if (const uint32_t s = scratch(); s != 0) {
      const CVector& o = b.origin;
      if (uint8_t(call_game(state, game::kWaterLevel, {bits(o.x), bits(o.y), bits(o.z), s + kLevel, 0, 0}, kCdecl)) !=
          0) {
        const float level = mem::read<float>(s + kLevel);
        if (std::isfinite(level)) b.origin.z = level;
      }
    }
  }
  b.f = unit_or_x(b.f);
  b.r = unit_or_x({b.f.y, -b.f.x, 0});
  b.u = unit_or_x(cross(b.r, b.f));
  const RenderCache& cache = *model.cache;
  const CVector moved = model.position - cache.probe_position;
  // These limits are looser than the 349 ms and 6 units in probe_models, so a model still waiting
  // for its turn in the probe budget keeps its plane meanwhile.
  if (model.water == 0 && cache.ground_valid != 0 && now_ms - cache.probe_frame <= 999 && dot(moved, moved) < 144) {
    const CVector& n = cache.ground_normal;
    const CVector& p = cache.probe_position;
    // Height of the plane at the car's present place: with normal (-0.6, 0, 0.8), a move of 2
    // units along x raises it by 1.5.
    const float plane = cache.ground_height - (n.x * (b.origin.x - p.x) + n.y * (b.origin.y - p.y)) / n.z;
    if (std::fabs(plane - b.origin.z) < 2) {
      b.origin.z = plane;
      // Takes out the part of the heading that runs along the normal, so the car tilts with the
      // ground and its axes stay at right angles.
      b.f = unit_or_x(b.f - dot(b.f, n) * n);
      b.r = unit_or_x(cross(b.f, n));
      b.u = n;
    }
  }
  return b;
}

void stage_model(Models& m, const TrafficMesh& mesh, const Frame::Car& model, const Basis& b, float scale,
                 const Lighting& lit) {
  const uint8_t alpha = float_to_byte(model.alpha * 255);
  const uint8_t* paint = kPaints[model.cache->paint % 10];
  for (uint64_t i = 0; i < mesh.vertex_count; ++i) {
    const MeshVertex& v = mesh.vertex_data[i];
    const CVector& p = v.position;
    const CVector world = b.origin + scale * (p.x * b.r + p.y * b.f + p.z * b.u);
    const CVector normal = v.normal.x * b.r + v.normal.y * b.f + v.normal.z * b.u;
    const float d = std::max(dot(normal, kLightDirection), 0.0f);
    uint32_t colour;
    // Materials from 6 on carry their colour in the vertex and are never dimmed below 0.3 of it; 0
    // takes the car's paint and 1 to 5 index kPalette.
    if (v.material >= 6) {
      const float k = std::max(lit.ambient + lit.diffuse * d, 0.3f);
      colour = argb(alpha, float((v.colour >> 16) & 0xFF) * k, float((v.colour >> 8) & 0xFF) * k,
                    float(v.colour & 0xFF) * k);
    } else {
      const uint8_t* c = v.material == 0 ? paint : kPalette[v.material];
      // Lamps are at least as bright as the light factor, so they stand out at night, when ambient
      // is 0.14 and light is 1.
      const bool lamp = v.material == 4 || v.material == 5;
      const float k = lit.diffuse == 0 ? (lamp ? std::max(lit.ambient, lit.light) : lit.ambient)
                                       : std::max(lit.ambient + lit.diffuse * d, lamp ? lit.light : 0.0f);
      colour = argb(alpha, float(c[0]) * k, float(c[1]) * k, float(c[2]) * k);
    }
    m.staged[i] = {world.x, world.y, world.z, normal.x, normal.y, normal.z, colour, 0, 0};
  }
  const uint64_t index_count = mesh.index_count != 0 ? mesh.index_count : mesh.vertex_count;
  for (uint64_t i = 0; i < index_count; ++i) {
    const uint16_t index = mesh.index_count != 0 ? mesh.index_data[i] : uint16_t(i);
    // Shifts the mesh's own indices to where its vertices lie in the batch. The batch limit of
    // 16'000 vertices keeps the sum within 16 bits.
    m.staged_indices[i] = uint16_t(index + m.vertex_count);
  }
  mem::copy_in(m.vertices + kVertexSize * m.vertex_count, m.staged, kVertexSize * mesh.vertex_count);
  mem::copy_in(m.indices + 2 * m.index_count, m.staged_indices, 2 * index_count);
  m.vertex_count += uint32_t(mesh.vertex_count);
  m.index_count += uint32_t(index_count);
}

// q is the common strength of the lights, from 0 to 1. A light whose alpha byte is under 4 is left
// out; traffic_render has already released this car's earlier lights, so none lingers.
void register_model_lights(const Frame::Car& model, const Basis& b, const CVector& camera, float q, float r,
                           const Lighting& lit) {
  const CVector view = unit_or_x(camera - b.origin);
  const float facing = dot(b.f, view);
  const auto add = [&](uint32_t k, uint8_t red, uint8_t green, uint8_t blue, float alpha, CVector at, float size) {
    const uint8_t a = float_to_byte(alpha);
    if (a >= 4) register_corona(model_light(model.id, k), red, green, blue, a, at.x, at.y, at.z, size, r);
  };
  if (model.water == 0) {
    // The lamps fade when seen from steeply above or below: gone at 0.95 along the up axis, full
    // at 0.5 or less.
    const float seen = clamp01((0.95f - std::fabs(dot(b.u, view))) / 0.45f);
    for (uint32_t k = 0; k < 4; ++k) {
      const bool front = k < 2;
      const float sign = front ? 1.0f : -1.0f;
      // Head lights weaken behind the car and tail lights ahead of it. Seen side-on, facing is 0
      // and both get 0.45 / 0.9, half strength.
      const float a = clamp01((sign * facing + 0.45f) / 0.9f) * 255 * q * seen * lit.car_lights;
      const float side = k % 2 == 0 ? -0.7f : 0.7f, along = front ? 2.42f : -2.42f;
      // 1.2 is the scale draw_models passes to stage_model for a car; the two must agree or the
      // lamps leave the bodywork.
      const CVector at = b.origin + 1.2f * (side * b.r + along * b.f + 0.74f * b.u);
      if (front)
        add(k, 255, 246, 220, a, at, 1.6f * std::sqrt(q));
      else
        add(k, 255, 28, 18, a, at, 1.6f * std::sqrt(q));
    }
    return;
  }
  const float side = dot(b.r, view);
  const float g = clamp01((facing + 0.38f) / 0.15f);
  const float base = 220 * q;
  const float size = 0.8f * std::sqrt(q);
  // The side lights cross over at the bow: with side 0 both are at half strength, and from 0.125
  // to the right only the green one is left, at full strength.
  add(0, 255, 25, 20, clamp01(0.5f - 4 * side) * g * base * lit.boat_lights,
      b.origin + 2 * b.f - 1.6f * b.r + 1.4f * b.u, size);
  add(1, 30, 240, 20, clamp01(0.5f + 4 * side) * g * base * lit.boat_lights,
      b.origin + 2 * b.f + 1.6f * b.r + 1.4f * b.u, size);
  add(2, 255, 240, 220, base * lit.boat_lights, b.origin - 3 * b.f + 1.4f * b.u, size);
}

// Draws this frame's models, farthest first, in batches; the number of models in the
// batches that were drawn, 0 when the batch blocks or the render states are missing.
size_t draw_models(X86State& state, const CVector& camera, float r) {
  Models& m = models();
  if (m.vertices == 0 || m.indices == 0) return 0;
  std::vector<Frame::Car>& cars = Frame::cars();
  const uint32_t now_ms = mem::read_u32(game::kTimerMs);
  // Runs before the sort, so that the probe cursor walks the cars in pool order and not by
  // distance.
  probe_models(state, m, now_ms);
  // Models can be partly transparent, so the far ones must be drawn before those in front. Equal
  // distances fall back on the id, which keeps the order the same from frame to frame.
  std::sort(cars.begin(), cars.end(), [](const Frame::Car& a, const Frame::Car& b) {
    return a.distance2 != b.distance2 ? a.distance2 > b.distance2 : a.id < b.id;
  });
  uint32_t saved[10];
  for (int i = 0; i < 10; ++i) {
    const std::optional<uint32_t> value = render_state_get(state, kStates[i]);
    if (!value) return 0;  // the engine's one cell is missing: the first read fails, nothing is set yet
    saved[i] = *value;
    render_state_set(state, kStates[i], kValues[i]);
  }
  const Lighting lit = lighting();
  size_t drawn = 0;
  for (const Frame::Car& model : cars) {
    const TrafficMesh& mesh = model.water != 0 ? static_cast<const TrafficMesh&>(m.boat_mesh) : m.car_mesh;
    const uint64_t mesh_indices = mesh.index_count != 0 ? mesh.index_count : mesh.vertex_count;
    const Basis b = place(state, model, now_ms);
    // A mesh is never split between batches. At 284 vertices and 426 indices, 56 cars fit; a 57th
    // would need 16'188 vertices, so the batch is drawn first.
    if (m.vertex_count + mesh.vertex_count > kBatchVertices || m.index_count + mesh_indices > kBatchIndices)
      drawn += flush(state, m);
    m.pending.push_back(model.id);
    const float la = clamp01((model.alpha - 0.1f) / 0.9f);
    stage_model(m, mesh, model, b, model.water != 0 ? 1.0f : 1.2f, lit);
    // The lights fade faster than the body: a model alpha of 0.55 gives 0.55 * 0.5 = 0.275 before
    // the fog, and 0.1 gives none.
    register_model_lights(model, b, camera, model.alpha * la * fog_visibility(b.origin), r, lit);
  }
  drawn += flush(state, m);
  // Puts the saved states back, last one first, so that what the game draws next finds its own
  // settings.
  for (int i = 10; i-- > 0;) render_state_set(state, kStates[i], saved[i]);
  return drawn;
}

}  // namespace

bool traffic_as_lights() {
  // Mode 1 gives lights everywhere, mode 2 only while the current area is not 0. Mode 0 gives
  // false here, yet traffic_render still shows its cars as lights, without boats.
  const uint32_t mode = distant_traffic();
  return mode == 1 || (mode == 2 && mem::read_u32(game::kCurrentArea) != 0);
}

// Releases last frame's model lights, then sends a visible car one of two ways: its coronas are
// registered at once, or it is queued in Frame::cars for draw_models. The two ways use different
// corona ids, so a change between them needs the other way's ids released.
void traffic_render(X86State& state) {
  Simulation& sim = traffic_simulation();
  if (sim.pool.empty()) return;
  const CVector camera = panorama::camera_position();
  const float r = mem::read<float>(game::kTimecycleFarClip);
  const uint32_t mode = distant_traffic();
  const bool with_models = mode != 0 && !traffic_as_lights();

  std::vector<uint32_t>& previous = Frame::previous_lights();
  for (const uint32_t id : previous) unregister_model_lights(id);
  previous.clear();
  std::vector<Frame::Car>& cars = Frame::cars();
  cars.clear();
  find_real_cars();
  const float fov = field_of_view();
  const float zoom = zoom_of(fov);

  // The share of a 1/30 step already passed: an accumulator of 0.02 shows the car 0.6 of the way
  // from its previous to its present position.
  const float t = clamp01(sim.accumulator * 30);
  size_t lights = 0;
  bool boats = false;
  for (DistantTraffic::Car& car : sim.pool) {
    if (car.status != 1 || (car.water != 0 && mode == 0)) continue;
    const CVector p = lerp(car.previous_position, car.position, t);
    const CVector dir = unit_or_x(lerp(car.previous_direction, car.direction, t));
    const float d2 = distance2_xy(p, camera);
    if (d2 > r * r) continue;
    const float h = clamp01((camera.z - p.z - 40) / 60);
    // A car within 140 units is skipped unless the camera is more than 40 units above it; from 100
    // units up, h alone gives full strength.
    if (d2 < 140.0f * 140.0f && h <= 0) continue;
    const float dist = std::sqrt(d2);
    if (dist < 0.001f) continue;
    const bool front = dot(dir, camera - p) > 0;
    // With r at 1000, a distance of 200, zoom 1 and h 0, the far fade is 1 and the near fade 60 /
    // 120, so a is 0.5 before nearby real cars lower it.
    const float a = clamp01((r - dist) / 250) * std::max(h, clamp01((dist * zoom - 140) / 120)) * clear_of_real_cars(p);
    unregister_model_lights(car.id);

    if (!with_models) {
      const LightCoronas shown = register_light_mode(car, p, dir, camera, dist, front, a * car.fade, r);
      lights += shown.main ? 1 : 0;
      boats |= shown.boat_sides;
      continue;
    }
    // Removes the coronas that light mode may have left for this car; the ids must match those
    // used in register_light_mode.
    unregister_corona(car.id);
    if (car.water != 0) {
      unregister_corona(car.id - 0x1000000);
      unregister_corona(car.id - 0x2000000);
    }
    const float alpha = clamp01(car.fade * a);
    if (!(alpha > 0.01f) || dot(dir, dir) < 0.001f) continue;
    const float scale = car.water != 0 ? 1.0f : 1.2f;
    const float margin = car.water != 0 ? 8.0f : 4.8f;
    // Tests a point 0.8 model units above the ground; the margin lets a car whose middle is just
    // off the screen still be drawn.
    if (!on_screen(state, {p.x, p.y, p.z - 0.55f + 0.8f * scale}, margin)) continue;
    previous.push_back(car.id);
    const CVector ground{p.x, p.y, p.z - 0.55f};
    const CVector e = ground - camera;
    // The cache pointer leads into sim.pool, which must not be resized until draw_models is done
    // with the list.
    cars.push_back({ground, dir, &car.cache, car.id, alpha, dot(e, e), car.water});
    boats |= car.water != 0;
  }

  size_t drawn = 0;
  if (!cars.empty()) {
    drawn = draw_models(state, camera, r);
    render_model_lamps(state);
    cars.clear();
  }

  TrafficStats& stats = traffic_stats();
  // The count is tested before first() is asked, so a frame that showed no lights does not reach
  // it.
  if (lights != 0 && stats.lights.first())
    log_line(Family::panorama, "distant traffic: {} cars shown as lights", lights);
  if (drawn != 0 && stats.models.first())
    log_line(Family::panorama, "distant traffic: {} cars and boats drawn as models (camera FOV {:.1f})", drawn, fov);
  if (boats && stats.boats.first()) log_line(Family::panorama, "distant traffic: boats on the water paths");
}

}  // namespace vl::host::native::p2
