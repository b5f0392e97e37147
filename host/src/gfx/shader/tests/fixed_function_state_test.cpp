// The fixed-function state's initial values and defaults, the matrix product, the colour
// conversion and the once-per-key report.
#include "vl/gfx/fixed_function_state.hpp"
#include "vl/gfx/report_once.hpp"

#include "ff_cases.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace vl::gfx {
namespace {

// Tests the fixed-function record and the small helpers around it: its state when new and after a
// reset, the matrix product, the colour conversion and the report that prints once per key. Most
// comparisons are exact, by bytes or by float equality, so a change in rounding or in the sign of
// a zero shows up as a failure. The record tests depend on its memory layout as well as on its
// values.
bool same_bytes(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The expected light is directional, shines along +z and is white with an alpha of 0. It starts
// zeroed, so the byte comparison also requires the remaining fields to be 0.
void expect_initial_light(const D3DLIGHT9& light) {
  D3DLIGHT9 expected{};
  expected.type = 3;
  expected.diffuse = {1, 1, 1, 0};
  expected.direction = {0, 0, 1};
  EXPECT_EQ(std::memcmp(&light, &expected, sizeof light), 0);
}

TEST(FixedFunctionState, NewRecordHoldsOnlyTheInitialValues) {
  const FixedFunctionState state;
  for (const D3DLIGHT9& light : state.lights) expect_initial_light(light);
  for (const Matrix* m : {&state.world, &state.view, &state.projection}) EXPECT_TRUE(same_bytes(*m, kIdentity));
  for (const Matrix& m : state.texture_transforms) EXPECT_TRUE(same_bytes(m, kIdentity));
  EXPECT_EQ(state.viewport.max_z, 1.0f);

  // Blank out the initial values: every other byte is zero.
  FixedFunctionState blanked = state;
  // Blanking works on a copy and covers exactly the members checked above. A member that gains a
  // nonzero initial value must be checked and blanked here too, or the byte loop fails.
  std::memset(blanked.lights, 0, sizeof blanked.lights);
  for (Matrix* m : {&blanked.world, &blanked.view, &blanked.projection}) *m = {};
  std::memset(blanked.texture_transforms, 0, sizeof blanked.texture_transforms);
  blanked.viewport.max_z = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&blanked);
  for (size_t i = 0; i < sizeof blanked; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(FixedFunctionState, ResetReplacesEverythingAndStoresTheDefaults) {
  FixedFunctionState state;
  // The filler is neither zero nor a default, so a field that reset_state leaves alone shows up
  // below.
  std::memset(static_cast<void*>(&state), 0x5A, sizeof state);
  reset_state(state);

  const uint32_t* rs = state.render_states;
  struct Row {
    uint32_t state, value;
  };
  // Float states are listed by their bits: 0x3F800000 is 1.0 and 0x42800000 is 64.0.
  const Row render_states[] = {
      {7, 1},   {8, 3},    {9, 2},    {14, 1},  {16, 1},   {19, 2},   {20, 1},           {22, 3},
      {23, 4},  {25, 8},   {37, 0x3F800000},    {38, 0x3F800000},     {53, 1},           {54, 1},
      {55, 1},  {56, 8},   {58, 0xFFFFFFFF},    {59, 0xFFFFFFFF},     {60, 0xFFFFFFFF},  {136, 1},
      {137, 1}, {141, 1},  {142, 1},  {145, 1}, {146, 2},  {154, 0x3F800000}, {155, 0x3F800000},
      {161, 1}, {162, 0xFFFFFFFF},    {166, 0x42800000},   {168, 0xF}, {171, 1}, {190, 0xF},
      {191, 0xF}, {192, 0xF}, {193, 0xFFFFFFFF}, {207, 2}, {208, 1}, {209, 1}};
  // Marks the states in the table, so that the second loop can require zero in the rest.
  uint32_t listed[256] = {};
  for (const Row& row : render_states) {
    EXPECT_EQ(rs[row.state], row.value) << "render state " << row.state;
    listed[row.state] = 1;
  }
  for (uint32_t n = 0; n < 256; ++n)  // ALPHAREF, FOGCOLOR, AMBIENT ... are 0
    EXPECT_TRUE(listed[n] || rs[n] == 0) << "render state " << n;
  EXPECT_EQ(std::bit_cast<float>(rs[166]), 64.0f);

  for (uint32_t s = 0; s < 8; ++s) {
    SCOPED_TRACE(s);
    const uint32_t* tss = state.stage_states[s];
    // Stage 0 modulates colour and selects the first alpha argument, while later stages are
    // disabled, which is operation 1. Entry 11 is the stage's own coordinate set, and entries 26
    // to 28 all name CURRENT.
    const uint32_t expected[33] = {0, s == 0 ? 4u : 1u, 2, 1, s == 0 ? 2u : 1u, 2, 1, 0, 0, 0, 0, s,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
    for (int n = 0; n < 33; ++n) EXPECT_EQ(tss[n], expected[n]) << "stage state " << n;
  }
  for (const auto& sampler : state.sampler_states) {
    const uint32_t expected[14] = {0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int n = 0; n < 14; ++n) EXPECT_EQ(sampler[n], expected[n]) << "sampler state " << n;
  }

  // Everything outside the states is back to the initial record.
  const FixedFunctionState fresh;
  // The comparison runs from lights to the end of the record, so it relies on the state arrays
  // lying before lights. A member placed ahead of lights would not be covered here.
  const size_t lights_at = offsetof(FixedFunctionState, lights);
  EXPECT_EQ(std::memcmp(state.lights, fresh.lights, sizeof state - lights_at), 0);
  expect_initial_light(state.lights[15]);
  for (bool enabled : state.light_enabled) EXPECT_FALSE(enabled);
}

using test::translation;

TEST(Multiply, IdentityAndRowVectorOrder) {
  Matrix m;
  // The elements are quarters from -1.75 to 9.5, which floats hold exactly, and none is zero, so a
  // product with the identity has to match byte for byte.
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(i * 3 - 7) / 4.0f;
  EXPECT_TRUE(same_bytes(multiply(kIdentity, m), m));
  EXPECT_TRUE(same_bytes(multiply(m, kIdentity), m));
  // Translate, then scale: the translation is scaled.
  const Matrix scale{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}};
  // With row vectors the left matrix applies first, so the offsets 1, 2 and 3 are scaled by 2, 3
  // and 4 into 2, 6 and 12. In the opposite order they would stay 1, 2 and 3.
  Matrix expected = scale;
  expected.m[3][0] = 2;
  expected.m[3][1] = 6;
  expected.m[3][2] = 12;
  EXPECT_TRUE(same_bytes(multiply(translation(1, 2, 3), scale), expected));
}

TEST(Multiply, EachElementIsAccumulatedByFusedMultiplyAdds) {
  // r[0][0] = -1 x 1 + (1 + 2^-12)^2: fused, the 2^-24 of the square survives; rounding
  // the square first would lose it and give 2^-11.
  const float e = 1.0f + 0x1p-12f;
  Matrix a{}, b{};
  // The -1 has to be accumulated first. If the square came first, it would be rounded on its own
  // and lose the 2^-24 even with fused steps.
  a.m[0][0] = -1;
  b.m[0][0] = 1;
  a.m[0][1] = e;
  b.m[1][0] = e;
  EXPECT_EQ(multiply(a, b).m[0][0], 0x1p-11f + 0x1p-24f);
  // The sum starts from +0, so products of -0 give +0.
  a = {};
  b = {};
  a.m[1][1] = -0.0f;
  b.m[1][1] = 1.0f;
  // Checks the sign bit because -0 and +0 compare equal.
  EXPECT_FALSE(std::signbit(multiply(a, b).m[1][1]));
}

TEST(ColorToFloat4, ChannelsInARGBOrder) {
  struct Row {
    uint32_t color;
    float r, g, b, a;
  };
  // The last row gives each channel a different value, so two swapped channels cannot pass
  // unnoticed.
  const Row rows[] = {{0x80FF0000, 1, 0, 0, 128 / 255.0f},
                      {0x00000000, 0, 0, 0, 0},
                      {0xFFFFFFFF, 1, 1, 1, 1},
                      {0x01020304, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f, 1 / 255.0f}};
  for (const Row& row : rows) {
    float c[4];
    color_to_float4(row.color, c);
    EXPECT_EQ(c[0], row.r) << std::hex << row.color;
    EXPECT_EQ(c[1], row.g) << std::hex << row.color;
    EXPECT_EQ(c[2], row.b) << std::hex << row.color;
    EXPECT_EQ(c[3], row.a) << std::hex << row.color;
  }
}

TEST(ReportOnce, PrintsAKeyOnlyTheFirstTime) {
  testing::internal::CaptureStderr();
  report_once(0x00ab00000000cd01ull, "a");
  // Same key, different message: nothing is printed, since the key alone decides.
  report_once(0x00ab00000000cd01ull, "b");
  report_once(0x00ab00000000cd02ull, "c");
  report_once(0x00ab00000000cd01ull, "a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[SHADER] 00ab00000000cd01: a\n[SHADER] 00ab00000000cd02: c\n");
}

}  // namespace
}  // namespace vl::gfx
