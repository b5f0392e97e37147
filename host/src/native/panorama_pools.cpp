// The light pools of the frame drawn on the scene: each pool's box around the lamp's
// foot becomes a screen rectangle of two triangles, and all of them go to the device in
// one pass that lights the drawn scene from its depth.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_d3d9.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_pools.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vl::host::native::panorama {
namespace {

// In the scene camera: the near, far and fog planes (float).
constexpr uint32_t kNearPlane = 0x80;
constexpr uint32_t kFarPlane = 0x84;
constexpr uint32_t kFogPlane = 0x88;

// A box reaches this far above and below the lamp's foot; its corners nearer to the camera
// plane than kMinW count as behind it.
constexpr float kBoxHalfHeight = 3;
constexpr double kMinW = 0.1;
constexpr double kSingular = 1e-12;

using Matrix4 = std::array<std::array<double, 4>, 4>;

Matrix4 product(const gfx::Matrix& a, const gfx::Matrix& b) {
  Matrix4 p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) p[r][c] += double(a.m[r][k]) * double(b.m[k][c]);
  return p;
}

// Gauss-Jordan elimination with partial pivoting; false when a pivot is below kSingular.
bool invert(Matrix4 m, Matrix4& inverse) {
  inverse = {};
  for (int i = 0; i < 4; ++i) inverse[i][i] = 1;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < kSingular) return false;
    std::swap(m[pivot], m[col]);
    std::swap(inverse[pivot], inverse[col]);
    const double scale = 1 / m[col][col];
    for (int c = 0; c < 4; ++c) {
      m[col][c] *= scale;
      inverse[col][c] *= scale;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double factor = m[r][col];
      for (int c = 0; c < 4; ++c) {
        m[r][c] -= factor * m[col][c];
        inverse[r][c] -= factor * inverse[col][c];
      }
    }
  }
  return true;
}


float colour_share(float component) { return std::clamp(std::floor(component), 0.0f, 255.0f) / 255; }

struct Planes {
  float near_plane, far_plane;
};

// The pool's rectangle in normalised device coordinates with y down, or false when the
// pool is off screen.
bool screen_rectangle(const Matrix4& vp, const Lamp& lamp, float radius, float min[2], float max[2]) {
  uint32_t shared = 0x1F;
  bool behind = false;
  min[0] = min[1] = std::numeric_limits<float>::infinity();
  max[0] = max[1] = -std::numeric_limits<float>::infinity();
  for (int j = 0; j < 8; ++j) {
    const double p[3] = {lamp.position.x + ((j & 1) != 0 ? radius : -radius),
                         lamp.position.y + ((j & 2) != 0 ? radius : -radius),
                         lamp.bottom_z + (j >= 4 ? kBoxHalfHeight : -kBoxHalfHeight)};
    double clip[4];
    for (int c = 0; c < 4; ++c) clip[c] = p[0] * vp[0][c] + p[1] * vp[1][c] + p[2] * vp[2][c] + vp[3][c];
    const double w = clip[3];
    uint32_t code = 0;
    if (clip[0] < -w) code |= 1;
    if (clip[0] > w) code |= 2;
    if (clip[1] < -w) code |= 4;
    if (clip[1] > w) code |= 8;
    if (w <= kMinW) code |= 16;
    shared &= code;
    if (w <= kMinW) {
      behind = true;
      continue;
    }
    const float x = float(clip[0] / w), y = float(-clip[1] / w);
    min[0] = std::min(min[0], x);
    min[1] = std::min(min[1], y);
    max[0] = std::max(max[0], x);
    max[1] = std::max(max[1], y);
  }
  if (shared != 0) return false;
  if (behind) {
    min[0] = min[1] = -1;
    max[0] = max[1] = 1;
  }
  for (int k = 0; k < 2; ++k) {
    min[k] = std::clamp(min[k], -1.0f, 1.0f);
    max[k] = std::clamp(max[k], -1.0f, 1.0f);
  }
  return min[0] < max[0] && min[1] < max[1];
}

// Appends the pool's two triangles unless it is off screen or has no foot.
void add_pool(std::vector<gfx::LightPoolVertex>& vertices, const gfx::Matrix& view, const Matrix4& vp,
              const Planes& planes, const PoolDraw& pool, const Lamp& lamp) {
  if (!std::isfinite(lamp.bottom_z)) return;
  const float radius =
      lamp.pool_radius * (1 + 0.65f * smoothstep(std::clamp((pool.distance - 100) / 300, 0.0f, 1.0f)));
  const float depth = lamp.position.x * view.m[0][2] + lamp.position.y * view.m[1][2] +
                      lamp.bottom_z * view.m[2][2] + view.m[3][2];
  const float reach = std::max(radius, kBoxHalfHeight);
  if (depth + reach <= planes.near_plane || depth - reach >= planes.far_plane) return;
  float min[2], max[2];
  if (!screen_rectangle(vp, lamp, radius, min, max)) return;
  const gfx::Float4 colour{colour_share(pool.red), colour_share(pool.green), colour_share(pool.blue), 0};
  const gfx::Float4 light{lamp.position.x, lamp.position.y, lamp.bottom_z, 1 / radius};
  const gfx::Float4 vertical{1.0f / 3, 0, pool.direction[0], pool.direction[1]};
  for (const int corner : {0, 1, 2, 2, 1, 3}) {
    const float a = (corner & 1) != 0 ? max[0] : min[0];
    const float c = (corner & 2) != 0 ? max[1] : min[1];
    vertices.push_back({{a, -c, (a + 1) / 2, (c + 1) / 2}, colour, light, vertical});
  }
}

}  // namespace

uint32_t p2_render_pools(X86State&, uint32_t address) {
  const State& s = panorama::state();
  if (s.distant_lights == 0 || s.distant_light_shadows == 0 || s.pools.empty()) return address;
  const uint32_t camera = mem::read_u32(game::kSceneCamera);
  SceneTransforms scene;
  if (camera == 0 || !d3d9::main_scene_transforms(scene)) return address;

  const Matrix4 vp = product(scene.view, scene.projection);
  Matrix4 inverse;
  if (!invert(vp, inverse)) return address;
  gfx::LightPoolPass pass;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pass.inverse.m[r][c] = float(inverse[r][c]);
  const Planes planes{mem::read<float>(camera + kNearPlane), mem::read<float>(camera + kFarPlane)};
  const float fog_plane = mem::read<float>(camera + kFogPlane);
  pass.fog = {1 / std::max(planes.far_plane - fog_plane, 1.0f), planes.far_plane, scene.projection.m[2][2],
              scene.projection.m[3][2]};

  // Kept between frames so that its storage is reused.
  static std::vector<gfx::LightPoolVertex> vertices;
  vertices.clear();
  for (const PoolDraw& pool : s.pools)
    if (pool.lamp < s.lamps.size()) add_pool(vertices, scene.view, vp, planes, pool, s.lamps[pool.lamp]);
  if (vertices.empty()) return address;
  pass.vertices = vertices.data();
  pass.count = vertices.size();
  static OnceFlag drawn;
  if (d3d9::draw_light_pools(pass) && drawn.first())
    log_line(Family::panorama, "light pools: distant light pools drawn on the scene depth");
  return address;
}

}  // namespace vl::host::native::panorama
