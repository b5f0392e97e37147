// The shared MSL text pieces, byte for byte.
#include "vl/gfx/msl_pieces.hpp"

#include <gtest/gtest.h>

namespace vl::gfx {
namespace {

// The type code alone picks the conversion. Types 5, 7, 6 and 13 are widened or scaled to a
// float4, with type 6 filled up by 0.0 and 1.0, while the other types listed here pass the
// attribute through unchanged.
TEST(MslInputExpr, ByElementType) {
  struct Row {
    uint8_t type;
    const char* text;
  };
  const Row rows[] = {
      {5, "float4(in.a3)"},                         // UBYTE4
      {7, "float4(in.a3)"},                         // SHORT4
      {6, "float4(float2(in.a3), 0.0, 1.0)"},       // SHORT2
      {13, "float4(in.a3.xyz * 1023.0, 1.0)"},      // UDEC3
      {0, "in.a3"},  {2, "in.a3"}, {4, "in.a3"}, {8, "in.a3"}, {9, "in.a3"}, {14, "in.a3"}, {16, "in.a3"},
      {17, "in.a3"},
  };
  for (const Row& row : rows) {
    const VertexElement element{0, row.type, 0, 0, 0, 0};
    EXPECT_EQ(msl_input_expr(element, 3), row.text) << int(row.type);
  }
  // A second attribute index, of two digits, shows that the number in the name comes from the
  // argument.
  EXPECT_EQ(msl_input_expr({0, 6, 0, 0, 0, 0}, 15), "float4(float2(in.a15), 0.0, 1.0)");
}

TEST(MslCompare, ByComparisonFunction) {
  // Indexed by the function's value. 1 to 8 are the real comparisons, and 0 and 9 lie just outside
  // and must pass like 8.
  const char* expected[] = {"true", "false", "x < y", "x == y", "x <= y", "x > y", "x != y", "x >= y", "true", "true"};
  for (uint8_t func = 0; func < 10; ++func) EXPECT_EQ(msl_compare(func, "x", "y"), expected[func]) << int(func);
  EXPECT_EQ(msl_compare(255, "x", "y"), "true");
  EXPECT_EQ(msl_compare(2, "a + b", "c"), "a + b < c");  // no parentheses are added
}

// Every field not set here is zero, so alpha_func 0 leaves the alpha test out of the text.
ShaderKey fog_key(uint8_t kind, uint8_t mode, uint8_t alpha_func) {
  ShaderKey key{};
  key.fog_kind = kind;
  key.fog_mode = mode;
  key.alpha_func = alpha_func;
  return key;
}

constexpr const char* kMix = "  f = saturate(f);\n  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);\n";
constexpr const char* kDistance = "  float d = in.fogz;\n  float f;\n";
// Equal fog start and end would divide by zero, so f becomes 1.0 and the mix keeps the colour
// unfogged. With x = 10, y = 20 and d = 15, f is 0.5.
constexpr const char* kLinear = "  f = u.fog.y != u.fog.x ? (u.fog.y - d) / (u.fog.y - u.fog.x) : 1.0;\n";

TEST(MslFogAndAlpha, FogKindsAndModes) {
  struct Row {
    uint8_t kind, mode;
    std::string text;
  };
  // Kinds 0 and 3 emit nothing whatever the mode. Kind 2 takes in.fogz as a finished factor, and
  // kind 1 treats it as a distance, where modes other than 1 and 2 fall back to linear.
  const Row rows[] = {
      {0, 3, ""},
      {3, 1, ""},
      {2, 0, "  float f = saturate(in.fogz);\n  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);\n"},
      {1, 1, std::string(kDistance) + "  f = exp(-d * u.fog.z);\n" + kMix},
      {1, 2, std::string(kDistance) + "  f = exp(-(d * u.fog.z) * (d * u.fog.z));\n" + kMix},
      {1, 3, std::string(kDistance) + kLinear + kMix},
      {1, 0, std::string(kDistance) + kLinear + kMix},
      {1, 9, std::string(kDistance) + kLinear + kMix},
  };
  for (const Row& row : rows)
    EXPECT_EQ(msl_fog_and_alpha(fog_key(row.kind, row.mode, 0)), row.text) << int(row.kind) << "/" << int(row.mode);
}

TEST(MslFogAndAlpha, AlphaTestFollowsTheFog) {
  struct Row {
    uint8_t func;
    const char* condition;
  };
  // The condition is negated, so "false" discards every fragment and "true" none. Alpha is scaled
  // to 0 to 255 before it meets the reference in u.fog.w.
  const Row rows[] = {{1, "false"},
                      {5, "round(cur.a * 255.0) > u.fog.w"},
                      {7, "round(cur.a * 255.0) >= u.fog.w"},
                      {8, "true"}};
  for (const Row& row : rows)
    EXPECT_EQ(msl_fog_and_alpha(fog_key(0, 0, row.func)),
              std::string("  if (!(") + row.condition + ")) discard_fragment();\n")
        << int(row.func);
  EXPECT_EQ(msl_fog_and_alpha(fog_key(2, 0, 3)),
            "  float f = saturate(in.fogz);\n  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);\n"
            "  if (!(round(cur.a * 255.0) == u.fog.w)) discard_fragment();\n");
}

}  // namespace
}  // namespace vl::gfx
