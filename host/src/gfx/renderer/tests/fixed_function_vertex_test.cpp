// The fixed-function vertex stage executed on the software GPU: the transform, lighting
// by directional, point and spot lights, and vertex and table fog, each against the
// Direct3D 9 formulas computed here.
#include "fixed_function_support.hpp"

#include <array>
#include <string>

namespace vl::gfx::test {
namespace {

// Draws single points through the fixed-function pipeline and compares the result with values
// worked out on the CPU. Every test starts from plain_state(), overrides the states it is about,
// and computes its expectation with the vector helpers here, with lit() or with fog_factor(). The
// transform test checks which pixel the point lands on; the lighting and fog tests check its
// colour through near_colour. A test keeps one state object for all its cases, so its loop has to
// set again whatever an earlier case may have left behind.
constexpr uint32_t kXyz = 0x002, kXyzRhw = 0x004, kNormal = 0x010, kDiffuseFvf = 0x040, kSpecularFvf = 0x080;

struct Vec3 {
  float x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(float k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The argument must not be the zero vector, whose length would be divided by. In lit() this means
// a vertex may sit neither at the eye (the origin) nor on a point or spot light.
Vec3 normalize(Vec3 a) { return (1 / length(a)) * a; }

// The row vector (x, y, z, 1) times the matrix.
std::array<float, 4> times(Vec3 p, const Matrix& m) {
  std::array<float, 4> out{};
  // The fourth component of the point is an implied 1, so the translation row m.m[3] is added
  // without a factor.
  for (int c = 0; c < 4; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
  return out;
}

// Squeezes view space into the clip volume without perspective: x and y by 1/64, z to
// 0.5 + z/64, so points up to 32 units away stay visible.
const Matrix kSqueeze{{{1.0f / 64, 0, 0, 0}, {0, 1.0f / 64, 0, 0}, {0, 0, 1.0f / 64, 0}, {0, 0, 0.5f, 1}}};

// Predicts the pixel from the matrices alone. Traced for the point (0, 0, 0): world gives (1, -2,
// 0), view turns that into (2, 1, 4), and projection yields clip (0.5, 0.25, 0.5, 1). That puts it
// at three quarters of the width and three eighths of the height.
TEST_F(FixedFunctionTest, TheTransformPlacesAPointOnTheDirect3dPixel) {
  // Matrices no transposition or sign error leaves alone: shears, a translation and a
  // perspective projection whose w grows with z.
  const Matrix world{{{1, 0.25f, 0, 0}, {0, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, -2, 0, 1}}};
  const Matrix view{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 4, 1}}};
  const Matrix projection{{{0.25f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.125f, 0.25f}, {0, 0, 0, 0}}};
  FixedFunctionState state = plain_state();
  state.world = world;
  state.view = view;
  state.projection = projection;
  // With row vectors the first transform stands leftmost: world, then view, then projection.
  const Matrix wvp = multiply(multiply(world, view), projection);
  int on_target = 0;
  // Seven land inside the target, none near a pixel's edge; two outside it.
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{2, 3, 0}, Vec3{-4, 1, 4}, Vec3{-6, -6, 8}, Vec3{4, 4, 4},
                       Vec3{-1, 5, 2}, Vec3{2, -3, 8}, Vec3{3, -5, -2}, Vec3{-20, 0, 2}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z));
    const std::array<float, 4> clip = times(p, wvp);
    // The mapping below divides by w and assumes it is positive. Here w is a quarter of the
    // view-space z, so a new point must end up in front of the eye.
    ASSERT_GT(clip[3], 0);
    // Direct3D's viewport mapping, with pixel centres on whole numbers.
    const float sx = (clip[0] / clip[3] + 1) * 0.5f * kSize, sy = (1 - clip[1] / clip[3]) * 0.5f * kSize;
    // The vertex is a plain list of floats, so the packed diffuse colour travels as the bit
    // pattern of one.
    const std::vector<Hit> hits = draw_point(state, kXyz | kDiffuseFvf, {p.x, p.y, p.z, std::bit_cast<float>(0xFFFFFFFFu)});
    // Pixel 0 covers -0.5 up to 0.5 because centres lie on whole numbers, so the visible span is
    // shifted by half a pixel at both ends. Outside it the draw must leave no hit at all.
    if (sx < -0.5f || sx >= kSize - 0.5f || sy < -0.5f || sy >= kSize - 0.5f) {
      EXPECT_TRUE(hits.empty());
      continue;
    }
    ++on_target;
    ASSERT_EQ(hits.size(), 1u) << sx << " " << sy;
    // Rounding to the nearest whole number finds the pixel whose centre is closest. This is why
    // the points must stay away from pixel edges, where a tiny float difference would pick the
    // neighbour.
    EXPECT_EQ(hits[0].x, uint32_t(std::lround(sx))) << sx;
    EXPECT_EQ(hits[0].y, uint32_t(std::lround(sy))) << sy;
  }
  // Guards the test itself: were points to drift off the target, the loop would accept them with
  // the weaker check for no hits.
  EXPECT_EQ(on_target, 7);
}

// One light of Direct3D 9, with what the formulas need of it.
struct Light {
  uint32_t type;  // 1 point, 2 spot, 3 directional
  Colour diffuse, specular, ambient;
  // A directional light ignores position and a point light ignores direction. The direction is the
  // way the light travels, so it is negated to get the vector towards the light.
  Vec3 position, direction;
  // The cases fill this struct by position, so the order of fields matters. Range and a0 to a2
  // count for point and spot lights; falloff, theta and phi for spots alone. Theta and phi are the
  // full inner and outer cone angles in radians.
  float range, falloff, a0, a1, a2, theta, phi;
};

D3DLIGHT9 d3d_light(const Light& l) {
  D3DLIGHT9 out{};
  out.type = l.type;
  out.diffuse = {l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a};
  out.specular = {l.specular.r, l.specular.g, l.specular.b, l.specular.a};
  out.ambient = {l.ambient.r, l.ambient.g, l.ambient.b, l.ambient.a};
  out.position = {l.position.x, l.position.y, l.position.z};
  out.direction = {l.direction.x, l.direction.y, l.direction.z};
  out.range = l.range;
  out.falloff = l.falloff;
  out.attenuation0 = l.a0;
  out.attenuation1 = l.a1;
  out.attenuation2 = l.a2;
  out.theta = l.theta;
  out.phi = l.phi;
  return out;
}

struct Material {
  Colour diffuse, ambient, specular, emissive;
  float power;
};

// Direct3D 9's vertex lighting in view space (world and view are identity here): the
// diffuse and specular colours of the vertex, each saturated, with a local viewer.
std::pair<Colour, Colour> lit(const std::vector<Light>& lights, const Material& m, Colour global, Vec3 p, Vec3 n) {
  // The three sums are gathered over all lights before the material is applied; ambient starts
  // from the global ambient colour.
  Colour ambient = global, diffuse, specular;
  for (const Light& l : lights) {
    Vec3 to_light;
    float attenuation = 1;
    if (l.type == 3) {
      to_light = normalize(-1 * l.direction);
    } else {
      const float d = length(l.position - p);
      to_light = normalize(l.position - p);
      // A vertex exactly at the range is still lit; past it the factor is 0, which removes the
      // light's ambient as well. For the case with linear and quadratic terms, d is about 6.56, so
      // the factor is 1 / (0.5 + 0.656 + 0.86), about 0.50.
      attenuation = d > l.range ? 0 : 1 / (l.a0 + l.a1 * d + l.a2 * d * d);
      if (l.type == 2) {
        // Cosine of the angle between the spot's axis and the ray from the light to the vertex. It
        // shrinks as the angle grows, so a larger rho is nearer the axis and inner exceeds outer.
        const float rho = dot(normalize(l.direction), -1 * to_light);
        const float inner = std::cos(l.theta / 2), outer = std::cos(l.phi / 2);
        // Full strength inside the inner cone, nothing from the outer cone's edge outwards, a
        // power curve between. In the falloff 2 case rho is about 0.917, inner 0.995 and outer
        // 0.825, giving 0.54 squared, about 0.29.
        attenuation *= rho > inner ? 1 : rho <= outer ? 0 : std::pow((rho - outer) / (inner - outer), l.falloff);
      }
    }
    // The clamp keeps a light behind the surface from subtracting diffuse colour. Its ambient part
    // does not depend on the angle and is still added.
    const float ndl = std::max(dot(n, to_light), 0.0f);
    ambient = {ambient.r + attenuation * l.ambient.r, ambient.g + attenuation * l.ambient.g,
               ambient.b + attenuation * l.ambient.b};
    diffuse = {diffuse.r + attenuation * ndl * l.diffuse.r, diffuse.g + attenuation * ndl * l.diffuse.g,
               diffuse.b + attenuation * ndl * l.diffuse.b};
    // Without this test a light behind the surface could still leave a highlight, since the half
    // vector may face the normal when the light does not.
    if (ndl > 0) {
      // The eye is at the origin of view space, so -p points to it. The half vector therefore
      // changes with the vertex position, as a local viewer requires.
      const Vec3 half = normalize(to_light + normalize(-1 * p));
      const float s = attenuation * std::pow(std::max(dot(n, half), 0.0f), m.power);
      specular = {specular.r + s * l.specular.r, specular.g + s * l.specular.g, specular.b + s * l.specular.b};
    }
  }
  // The sums are returned unclamped and the test saturates them. Alpha comes from the material's
  // diffuse colour; lights do not touch it.
  const Colour out_diffuse{m.emissive.r + m.ambient.r * ambient.r + m.diffuse.r * diffuse.r,
                           m.emissive.g + m.ambient.g * ambient.g + m.diffuse.g * diffuse.g,
                           m.emissive.b + m.ambient.b * ambient.b + m.diffuse.b * diffuse.b, m.diffuse.a};
  const Colour out_specular{m.specular.r * specular.r, m.specular.g * specular.g, m.specular.b * specular.b,
                            m.specular.a};
  return {out_diffuse, out_specular};
}

struct LightCase {
  const char* what;
  std::vector<Light> lights;
  // The normal must have unit length, as lit() uses it without normalizing.
  Vec3 position, normal;
};

const Colour kWhite{1, 1, 1, 1};
const Colour kNone{0, 0, 0, 0};

TEST_F(FixedFunctionTest, LightingFollowsTheDirect3dFormulas) {
  const Material material{{0.8f, 0.6f, 0.4f, 1}, {0.5f, 0.5f, 1, 1}, {1, 0.5f, 0.25f, 1}, {0.05f, 0.1f, 0, 1}, 4};
  const Colour global{0.1f, 0.05f, 0.2f, 1};
  const Colour red{0.9f, 0.2f, 0.1f, 1}, blue{0.1f, 0.3f, 0.8f, 1}, dim{0.2f, 0.1f, 0.05f, 1};
  const Vec3 up{0, 1, 0};
  // The first case can be checked by hand: emissive plus material ambient times global ambient is
  // roughly (0.10, 0.125, 0.2).
  const LightCase cases[] = {
      {"no light: emissive and global ambient", {}, {0, 0, 10}, up},
      {"directional, from above", {{3, red, kWhite, dim, {}, {0, -1, 0}, 0, 0, 0, 0, 0, 0, 0}}, {0, 0, 10}, up},
      {"directional, at an angle", {{3, red, kWhite, dim, {}, {1, -1, 0.5f}, 0, 0, 0, 0, 0, 0, 0}}, {2, 1, 8},
       normalize({0.2f, 1, -0.3f})},
      {"directional, from behind the surface", {{3, red, kWhite, dim, {}, {0, 1, 0}, 0, 0, 0, 0, 0, 0, 0}},
       {0, 0, 10}, up},
      {"point, constant attenuation", {{1, blue, kWhite, dim, {1, 5, 10}, {}, 100, 0, 1, 0, 0, 0, 0}}, {0, 0, 10}, up},
      {"point, linear and quadratic attenuation",
       {{1, blue, kWhite, dim, {-2, 4, 12}, {}, 100, 0, 0.5f, 0.1f, 0.02f, 0, 0}}, {1, -1, 9}, up},
      {"point beyond its range: not even its ambient",
       {{1, blue, kWhite, dim, {0, 5, 10}, {}, 4.9f, 0, 1, 0, 0, 0, 0}}, {0, 0, 10}, up},
      {"spot, inside the inner cone",
       {{2, red, kWhite, dim, {0, 6, 10}, {0, -1, 0}, 100, 1, 1, 0, 0, 0.5f, 1.0f}}, {0, 0, 10}, up},
      {"spot, between the cones, falloff 2",
       {{2, red, kWhite, dim, {0, 6, 10}, {0.25f, -1, 0}, 100, 2, 1, 0, 0, 0.2f, 1.2f}}, {-1, 0, 10}, up},
      {"spot, outside the outer cone",
       {{2, red, kWhite, dim, {0, 6, 10}, {1, -1, 0}, 100, 1, 1, 0, 0, 0.2f, 0.6f}}, {0, 0, 10}, up},
      {"three lights add up",
       {{3, red, kWhite, dim, {}, {0, -1, 1}, 0, 0, 0, 0, 0, 0, 0},
        {1, blue, kWhite, dim, {1, 3, 9}, {}, 50, 0, 1, 0.2f, 0, 0, 0},
        {2, dim, kWhite, dim, {0, 4, 10}, {0, -1, 0}, 50, 1, 2, 0, 0, 0.4f, 0.9f}},
       {0, 0, 10}, up},
  };
  FixedFunctionState state = plain_state();
  state.render_states[kRsLighting] = 1;
  state.render_states[kRsLocalViewer] = 1;
  state.render_states[kRsSpecularEnable] = 0;
  state.render_states[kRsAmbient] = stored(global);
  state.projection = kSqueeze;
  state.material = {{material.diffuse.r, material.diffuse.g, material.diffuse.b, material.diffuse.a},
                    {material.ambient.r, material.ambient.g, material.ambient.b, material.ambient.a},
                    {material.specular.r, material.specular.g, material.specular.b, material.specular.a},
                    {material.emissive.r, material.emissive.g, material.emissive.b, material.emissive.a},
                    material.power};
  // Every case twice: specular off, then on, when the specular colour is added after the
  // stages, so that both lighting outputs show in the pixel.
  for (const bool specular : {false, true}) {
    state.render_states[kRsSpecularEnable] = specular ? 1 : 0;
    for (const LightCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (specular ? ", with specular" : ""));
      // The state outlives the case, so lights switched on earlier must go off first; otherwise
      // the three lights of the last case would still shine in the second pass.
      for (int i = 0; i < 16; ++i) state.light_enabled[i] = false;
      for (size_t i = 0; i < c.lights.size(); ++i) {
        state.lights[i] = d3d_light(c.lights[i]);
        state.light_enabled[i] = true;
      }
      // The global ambient goes through its packed form and back, so the model starts from the
      // same rounded value that the render state holds.
      auto [diffuse, spec] = lit(c.lights, material, colour_of(stored(global)), c.position, c.normal);
      // Diffuse and specular are clamped separately before they are added. Clamping the sum alone
      // would give a different colour whenever one of them exceeds 1.
      Colour expected{saturate(diffuse.r), saturate(diffuse.g), saturate(diffuse.b), diffuse.a};
      if (specular)
        expected = {expected.r + saturate(spec.r), expected.g + saturate(spec.g), expected.b + saturate(spec.b),
                    expected.a};
      const std::optional<uint32_t> got = point_colour(
          state, kXyz | kNormal,
          {c.position.x, c.position.y, c.position.z, c.normal.x, c.normal.y, c.normal.z});
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(near_colour(*got, stored(expected)));
    }
  }
}

// A fog distance d to the Direct3D 9 fog factor.
float fog_factor(uint32_t mode, float d, float start, float end, float density) {
  // Modes 1 and 2 are the exponential and squared exponential curves; anything else is taken as
  // linear. Mode 0 must not be passed, as it would count as linear too.
  switch (mode) {
    case 1: return 1 / std::exp(d * density);
    case 2: return 1 / std::exp((d * density) * (d * density));
    // Equal ends would divide by zero and are defined as no fog. The result is not clamped: with
    // fog from 10 to 20, a distance of 5 gives 1.5 and 25 gives -0.5.
    default: return end == start ? 1 : (end - d) / (end - start);
  }
}

struct FogCase {
  const char* what;
  uint32_t vertex_mode, table_mode;
  bool range;
  Vec3 position;
  // Linear fog reads start and end, the exponential modes density; the cases leave the unused ones
  // at 0.
  float start, end, density;
};

TEST_F(FixedFunctionTest, FogBlendsTowardsTheFogColourByTheDirect3dFactor) {
  // The two cases at (9, 12, 16) differ only in the range flag. Range fog measures the length 25
  // and gets (30 - 25) / 20 = 0.25, while depth fog uses z = 16 and gets 0.7.
  const FogCase cases[] = {
      {"vertex linear, halfway", 3, 0, false, {0, 0, 15}, 10, 20, 0},
      {"vertex linear, before the start", 3, 0, false, {0, 0, 5}, 10, 20, 0},
      {"vertex linear, past the end", 3, 0, false, {0, 0, 25}, 10, 20, 0},
      {"vertex linear, end equal to start: no fog", 3, 0, false, {0, 0, 15}, 12, 12, 0},
      {"vertex exp", 1, 0, false, {0, 0, 12}, 0, 0, 0.05f},
      {"vertex exp2", 2, 0, false, {0, 0, 12}, 0, 0, 0.07f},
      {"vertex linear, range fog", 3, 0, true, {9, 12, 16}, 10, 30, 0},
      {"vertex linear, depth fog off axis", 3, 0, false, {9, 12, 16}, 10, 30, 0},
      {"table linear", 0, 3, false, {0, 0, 14}, 10, 20, 0},
      {"table exp", 0, 1, false, {0, 0, 14}, 0, 0, 0.04f},
      {"table exp2, over the vertex mode", 3, 2, false, {0, 0, 14}, 0, 0, 0.06f},
  };
  const Colour vertex{0.9f, 0.3f, 0.1f, 1}, fog{0.2f, 0.4f, 0.8f, 1};
  FixedFunctionState state = plain_state();
  state.projection = kSqueeze;
  state.render_states[kRsFogEnable] = 1;
  state.render_states[kRsFogColor] = stored(fog);
  for (const FogCase& c : cases) {
    SCOPED_TRACE(c.what);
    state.render_states[kRsFogVertexMode] = c.vertex_mode;
    state.render_states[kRsFogTableMode] = c.table_mode;
    state.render_states[kRsRangeFogEnable] = c.range ? 1 : 0;
    // Render states hold 32-bit integers, so these floats are stored by their bits, not converted
    // to whole numbers.
    state.render_states[kRsFogStart] = float_bits(c.start);
    state.render_states[kRsFogEnd] = float_bits(c.end);
    state.render_states[kRsFogDensity] = float_bits(c.density);
    const float d = c.range ? length(c.position) : c.position.z;
    // A table mode takes precedence over a vertex mode when both are set, as the last case checks.
    // Saturating turns distances before the start into 1 and past the end into 0.
    const float f = saturate(fog_factor(c.table_mode != 0 ? c.table_mode : c.vertex_mode, d, c.start, c.end, c.density));
    const Colour v = colour_of(stored(vertex)), g = colour_of(stored(fog));
    // A factor of 1 keeps the vertex colour and 0 gives pure fog colour.
    const Colour expected{f * v.r + (1 - f) * g.r, f * v.g + (1 - f) * g.g, f * v.b + (1 - f) * g.b, 1};
    const std::optional<uint32_t> got = point_colour(
        state, kXyz | kDiffuseFvf, {c.position.x, c.position.y, c.position.z, std::bit_cast<float>(stored(vertex))});
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(near_colour(*got, stored(expected))) << "factor " << f;
  }
}

// Pre-transformed vertices: table fog takes its distance from 1 / rhw; vertex fog takes
// the factor from the specular colour's alpha.
TEST_F(FixedFunctionTest, PretransformedFogTakesItsDistanceOrItsFactorFromTheVertex) {
  struct Case {
    const char* what;
    uint32_t table_mode;
    float rhw;
    uint32_t specular;  // its alpha is the factor of vertex fog
    float factor;
  };
  // In the table cases the specular alpha is 0, so taking the factor from there would show pure
  // fog. The first has w = 15 and expects (20 - 15) / 10 = 0.5. With factor 0x40, rhw is 1: a
  // distance of 1 lies before the start and would wrongly give no fog.
  const Case cases[] = {
      {"table linear from w", 3, 1.0f / 15, 0, 0.5f},
      {"table exp from w", 1, 1.0f / 8, 0, 1 / std::exp(8 * 0.05f)},
      {"vertex fog, factor 0x40", 0, 1, 0x40000000, 64.0f / 255},
      {"vertex fog, factor 0xFF", 0, 1, 0xFF000000, 1},
  };
  const Colour vertex{0.9f, 0.3f, 0.1f, 1}, fog{0.2f, 0.4f, 0.8f, 1};
  FixedFunctionState state = plain_state();
  state.render_states[kRsFogEnable] = 1;
  // Stays linear throughout, so the cases with table mode 0 show that the specular alpha is used
  // even though a start and an end are set.
  state.render_states[kRsFogVertexMode] = 3;
  state.render_states[kRsFogColor] = stored(fog);
  state.render_states[kRsFogStart] = float_bits(10);
  state.render_states[kRsFogEnd] = float_bits(20);
  state.render_states[kRsFogDensity] = float_bits(0.05f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.render_states[kRsFogTableMode] = c.table_mode;
    const Colour v = colour_of(stored(vertex)), g = colour_of(stored(fog));
    const float f = c.factor;
    const Colour expected{f * v.r + (1 - f) * g.r, f * v.g + (1 - f) * g.g, f * v.b + (1 - f) * g.b, 1};
    // The position is already in pixels, so no projection is set. The floats must follow the
    // vertex layout: x, y, z, rhw, diffuse, specular.
    const std::optional<uint32_t> got =
        point_colour(state, kXyzRhw | kDiffuseFvf | kSpecularFvf,
                     {5, 6, 0.5f, c.rhw, std::bit_cast<float>(stored(vertex)), std::bit_cast<float>(c.specular)});
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(near_colour(*got, stored(expected))) << "factor " << f;
  }
}

}  // namespace
}  // namespace vl::gfx::test
