// Texture coordinates executed on the software GPU: passed through, generated from the
// camera-space normal, position and reflection vector, transformed by the stage's matrix,
// divided when projected, and cube textures sampled by direction, each against the
// Direct3D 9 rules computed here. A coordinate texture tells by its colour which texel
// a sample read.
#include "fixed_function_support.hpp"

#include <array>
#include <string>

namespace vl::gfx::test {
namespace {

constexpr uint32_t kXyz = 0x002, kNormal = 0x010, kTex1 = 0x100, kTex1Size3 = 0x10000;
constexpr uint32_t kTexSize = 16;
constexpr uint32_t kCameraNormal = 0x10000, kCameraPosition = 0x20000, kCameraReflection = 0x30000;
constexpr uint32_t kCount2 = 2, kCount3 = 3, kProjected = 0x100;

const Matrix kSqueeze{{{1.0f / 64, 0, 0, 0}, {0, 1.0f / 64, 0, 0}, {0, 0, 1.0f / 64, 0}, {0, 0, 0.5f, 1}}};

struct Texel {
  uint32_t face, x, y;
};

// The texel a point sample at (u, v) reads with wrapping.
Texel texel_at(float u, float v, uint32_t face = 0) {
  const auto wrap = [](float c) { return uint32_t(int(std::floor((c - std::floor(c)) * kTexSize)) % int(kTexSize)); };
  return {face, wrap(u), wrap(v)};
}

Texel texel_of(uint32_t argb) { return {((argb >> 16) & 255) / 40, (argb & 255) / 4, ((argb >> 8) & 255) / 4}; }

::testing::AssertionResult same_texel(const Texel& got, const Texel& expected) {
  if (got.face == expected.face && got.x == expected.x && got.y == expected.y) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read face " << got.face << " (" << got.x << ", " << got.y << "), expected "
                                       << expected.face << " (" << expected.x << ", " << expected.y << ")";
}

class TexturesTest : public FixedFunctionTest {
 protected:
  static void SetUpTestSuite() {
    FixedFunctionTest::SetUpTestSuite();
    flat_ = coordinate_texture(kTexSize);
    cube_ = coordinate_texture(kTexSize, true);
  }
  static void TearDownTestSuite() {
    renderer_->destroy_texture(flat_);
    renderer_->destroy_texture(cube_);
    FixedFunctionTest::TearDownTestSuite();
  }
  // Stage 0 shows its texture, alpha included.
  static FixedFunctionState textured_state() {
    FixedFunctionState state = plain_state();
    state.projection = kSqueeze;
    state.stage_states[0][kColorArg1] = kTexture;
    state.stage_states[0][kAlphaArg1] = kTexture;
    return state;
  }
  std::optional<Texel> sampled(const FixedFunctionState& state, uint32_t fvf, const std::vector<float>& vertex,
                               bool cube = false) {
    const std::optional<uint32_t> got = point_colour(state, fvf, vertex, {cube ? cube_ : flat_});
    if (!got) return std::nullopt;
    return texel_of(*got);
  }
  static GpuTexture* flat_;
  static GpuTexture* cube_;
};

GpuTexture* TexturesTest::flat_ = nullptr;
GpuTexture* TexturesTest::cube_ = nullptr;

struct Vec3 {
  float x, y, z;
};
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalize(Vec3 a) {
  const float k = 1 / std::sqrt(dot(a, a));
  return {k * a.x, k * a.y, k * a.z};
}
// The row vector (x, y, z, w) times the matrix.
std::array<float, 4> times(std::array<float, 4> v, const Matrix& m) {
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c] + v[3] * m.m[3][c];
  return out;
}

// A quarter turn about z (x goes to y) and a step back, so that camera space differs from
// world space; the point sits at world (1, 2, 8).
const Matrix kView{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 1}}};
const Vec3 kWorldPoint{1, 2, 8};

TEST_F(TexturesTest, CoordinatesPassThroughOrAreTransformedByTheStagesMatrix) {
  // Two components are extended to (u, v, 1, 0): a 2D translation sits in the third row.
  const Matrix shift{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0.25f, 0.125f, 1, 0}, {0, 0, 0, 1}}};
  const Matrix swap_and_scale{{{0, 0.5f, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  struct Case {
    const char* what;
    Matrix matrix;
    uint32_t flags;
    float u, v;
  };
  const Case cases[] = {
      {"passed through", kIdentity, 0, 0.28f, 0.72f},
      {"a matrix with the flags off is not applied", shift, 0, 0.28f, 0.72f},
      {"translated by the third row", shift, kCount2, 0.28f, 0.72f},
      {"swapped and scaled", swap_and_scale, kCount2, 0.28f, 0.2f},
      {"wrapped past 1", shift, kCount2, 0.9f, 0.95f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedFunctionState state = textured_state();
    state.texture_transforms[0] = c.matrix;
    state.stage_states[0][kTransformFlags] = c.flags;
    const std::array<float, 4> t = c.flags != 0 ? times({c.u, c.v, 1, 0}, c.matrix) : std::array<float, 4>{c.u, c.v};
    const std::optional<Texel> got = sampled(state, kXyz | kTex1, {0, 0, 10, c.u, c.v});
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_texel(*got, texel_at(t[0], t[1])));
  }
}

TEST_F(TexturesTest, ProjectedCoordinatesAreDividedByTheirLastComponent) {
  FixedFunctionState state = textured_state();
  state.stage_states[0][kTransformFlags] = kCount3 | kProjected;
  const Matrix tilt{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.25f, 0.5f, 1}}};
  for (const Matrix& m : {kIdentity, tilt}) {
    state.texture_transforms[0] = m;
    const std::array<float, 4> t = times({0.6f, 0.3f, 2, 1}, m);
    const std::optional<Texel> got = sampled(state, kXyz | kTex1 | kTex1Size3, {0, 0, 10, 0.6f, 0.3f, 2});
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_texel(*got, texel_at(t[0] / t[2], t[1] / t[2])));
  }
}

TEST_F(TexturesTest, CameraSpaceCoordinatesAreGeneratedFromTheNormalPositionAndReflection) {
  // Generated coordinates are (x, y, z, 1): their translation sits in the fourth row.
  const Matrix to_unit{{{0.25f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.0625f, 0}, {0.5f, 0.5f, 0, 1}}};
  const Matrix from_position{{{0.05f, 0, 0, 0}, {0, 0.05f, 0, 0}, {0, 0, 0, 0}, {0.3f, 0.6f, 0, 1}}};
  const Vec3 world_normal = normalize({0.3f, -0.5f, -0.8f});
  const std::array<float, 4> camera_point =
      times({kWorldPoint.x, kWorldPoint.y, kWorldPoint.z, 1}, kView);
  const std::array<float, 4> n4 = times({world_normal.x, world_normal.y, world_normal.z, 0}, kView);
  const Vec3 n{n4[0], n4[1], n4[2]};
  struct Case {
    const char* what;
    uint32_t generation;
    bool local_viewer;
    Matrix matrix;
    Vec3 expected;  // the generated coordinate before the matrix
  };
  const auto reflect = [&](Vec3 i) {
    const float k = 2 * dot(n, i);
    return Vec3{i.x - k * n.x, i.y - k * n.y, i.z - k * n.z};
  };
  const Vec3 p{camera_point[0], camera_point[1], camera_point[2]};
  const Case cases[] = {
      {"camera-space normal", kCameraNormal, false, to_unit, n},
      {"camera-space position", kCameraPosition, false, from_position, p},
      {"reflection, local viewer", kCameraReflection, true, to_unit, reflect(normalize(p))},
      {"reflection, distant viewer", kCameraReflection, false, to_unit, reflect({0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedFunctionState state = textured_state();
    state.view = kView;
    // LOCALVIEWER is read with lighting on only.
    state.render_states[kRsLighting] = c.local_viewer ? 1 : 0;
    state.render_states[kRsLocalViewer] = c.local_viewer ? 1 : 0;
    state.stage_states[0][kTexcoordIndex] = c.generation;
    state.stage_states[0][kTransformFlags] = kCount2;
    state.texture_transforms[0] = c.matrix;
    const std::array<float, 4> t = times({c.expected.x, c.expected.y, c.expected.z, 1}, c.matrix);
    const std::optional<Texel> got = sampled(
        state, kXyz | kNormal,
        {kWorldPoint.x, kWorldPoint.y, kWorldPoint.z, world_normal.x, world_normal.y, world_normal.z});
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_texel(*got, texel_at(t[0], t[1])));
  }
}

// Direct3D's cube faces (+x, -x, +y, -y, +z, -z) and the face coordinates of a direction.
Texel cube_texel(Vec3 d) {
  const float ax = std::abs(d.x), ay = std::abs(d.y), az = std::abs(d.z);
  uint32_t face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1;
    sc = d.x > 0 ? -d.z : d.z;
    tc = -d.y;
    ma = ax;
  } else if (ay >= az) {
    face = d.y > 0 ? 2 : 3;
    sc = d.x;
    tc = d.y > 0 ? d.z : -d.z;
    ma = ay;
  } else {
    face = d.z > 0 ? 4 : 5;
    sc = d.z > 0 ? d.x : -d.x;
    tc = -d.y;
    ma = az;
  }
  return texel_at((sc / ma + 1) / 2, (tc / ma + 1) / 2, face);
}

TEST_F(TexturesTest, CubeTexturesAreSampledOnTheFaceOfTheMajorAxis) {
  const FixedFunctionState state = textured_state();
  for (const Vec3 d : {Vec3{1, 0.3f, -0.6f}, Vec3{-1, -0.45f, 0.2f}, Vec3{0.35f, 1, 0.7f}, Vec3{-0.2f, -1, 0.55f},
                       Vec3{0.6f, -0.3f, 1}, Vec3{-0.7f, 0.4f, -1}}) {
    SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z));
    const std::optional<Texel> got = sampled(state, kXyz | kTex1 | kTex1Size3, {0, 0, 10, d.x, d.y, d.z}, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_texel(*got, cube_texel(d)));
  }
}

}  // namespace
}  // namespace vl::gfx::test
