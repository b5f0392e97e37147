// The texture-stage combiner's operands and operations, and the material sources.
#include "vl/gfx/msl_stages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl::gfx {
namespace {

// Checks the MSL text that the texture-stage combiner and the material colours generate, comparing
// it character for character with written-out strings. The tests build up in layers: a source
// number alone, then a source with modifier bits, then whole operations made from the text of
// three arguments, and last the material sources. Numbers outside the defined ranges are covered
// too, with a definite result expected for them. The calls take only plain values, so no test
// depends on another.
TEST(ArgExpr, SourcesAtStageZeroAndLater) {
  struct Row {
    uint8_t source;
    const char* stage0;
    const char* stage3;
  };
  const Row rows[] = {
      {0, "diffuse", "diffuse"},
      {1, "diffuse", "cur"},  // CURRENT: nothing has written cur before stage 0
      {2, "tx0", "tx3"},
      {3, "u.texture_factor", "u.texture_factor"},
      {4, "specular", "specular"},
      {5, "tmp", "tmp"},
      {6, "u.stage_constant[0]", "u.stage_constant[3]"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(arg_expr(row.source, 0), row.stage0) << int(row.source);
    EXPECT_EQ(arg_expr(row.source, 3), row.stage3) << int(row.source);
  }
  // Stage 2 tells diffuse from cur, which shows that four bits choose the source: if only three
  // counted, 9 would read as 1 and give cur.
  for (uint8_t source = 7; source < 16; ++source) EXPECT_EQ(arg_expr(source, 2), "diffuse") << int(source);
}

TEST(ArgExpr, ComplementThenAlphaReplicate) {
  struct Row {
    uint8_t arg;
    uint32_t stage;
    const char* text;
  };
  // At stage 1, 0x32 splits into source 2, which is tx1, then 0x10 for the complement and 0x20 for
  // .aaaa. The replicate comes last, so it copies the alpha of the complemented value.
  const Row rows[] = {
      {0x12, 1, "(1.0 - tx1)"},
      {0x22, 1, "tx1.aaaa"},
      {0x32, 1, "(1.0 - tx1).aaaa"},
      {0x31, 0, "(1.0 - diffuse).aaaa"},
      {0x36, 7, "(1.0 - u.stage_constant[7]).aaaa"},
      {0x1F, 2, "(1.0 - diffuse)"},
      {0xC5, 4, "tmp"},  // bits 0x40 and 0x80 mean nothing here
      {0xF3, 4, "(1.0 - u.texture_factor).aaaa"},
  };
  for (const Row& row : rows) EXPECT_EQ(arg_expr(row.arg, row.stage), row.text) << std::hex << int(row.arg);
}

// Arguments 0, 1 and 2 are TFACTOR, TEXTURE and the complement of CURRENT at stage 2, so
// each pattern shows which argument lands where.
TEST(OpExpr, EveryOperation) {
  const std::string a0 = "u.texture_factor", a1 = "tx2", a2 = "(1.0 - cur)";
  // The index is the operation number, so the order of the entries matters. mix(x, y, t) gives x
  // at t = 0 and y at t = 1, which is why argument 2 stands first in the blends: a factor of 1
  // yields argument 1.
  const std::string patterns[27] = {
      a1,                                                          // 0
      a1,                                                          // DISABLE
      a1,                                                          // SELECTARG1
      a2,                                                          // SELECTARG2
      a1 + " * " + a2,                                             // MODULATE
      "(" + a1 + " * " + a2 + ") * 2.0",                           // MODULATE2X
      "(" + a1 + " * " + a2 + ") * 4.0",                           // MODULATE4X
      a1 + " + " + a2,                                             // ADD
      a1 + " + " + a2 + " - 0.5",                                  // ADDSIGNED
      "(" + a1 + " + " + a2 + " - 0.5) * 2.0",                     // ADDSIGNED2X
      a1 + " - " + a2,                                             // SUBTRACT
      a1 + " + " + a2 + " - " + a1 + " * " + a2,                   // ADDSMOOTH
      "mix(" + a2 + ", " + a1 + ", diffuse.a)",                    // BLENDDIFFUSEALPHA
      "mix(" + a2 + ", " + a1 + ", tx2.a)",                        // BLENDTEXTUREALPHA
      "mix(" + a2 + ", " + a1 + ", u.texture_factor.a)",           // BLENDFACTORALPHA
      a1 + " + " + a2 + " * (1.0 - tx2.a)",                        // BLENDTEXTUREALPHAPM
      "mix(" + a2 + ", " + a1 + ", cur.a)",                        // BLENDCURRENTALPHA
      a1,                                                          // PREMODULATE
      "float4(" + a1 + ".rgb + " + a1 + ".a * " + a2 + ".rgb, " + a1 + ".a)",              // 18
      "float4(" + a1 + ".rgb * " + a2 + ".rgb + " + a1 + ".a, " + a1 + ".a)",              // 19
      "float4((1.0 - " + a1 + ".a) * " + a2 + ".rgb + " + a1 + ".rgb, " + a1 + ".a)",      // 20
      "float4((1.0 - " + a1 + ".rgb) * " + a2 + ".rgb + " + a1 + ".a, " + a1 + ".a)",      // 21
      "tx2",                                                       // BUMPENVMAP
      "tx2",                                                       // BUMPENVMAPLUMINANCE
      "float4(saturate(dot((" + a1 + ".rgb - 0.5) * 2.0, (" + a2 + ".rgb - 0.5) * 2.0)))",  // DOTPRODUCT3
      a0 + " + " + a1 + " * " + a2,                                // MULTIPLYADD
      "mix(" + a2 + ", " + a1 + ", " + a0 + ")",                   // LERP
  };
  // The counter is an int because a uint8_t would wrap after 255 and the loop would never end.
  // From 27 up, argument 1 alone is expected, and the same condition keeps the index inside
  // patterns.
  for (int op = 0; op < 256; ++op)
    EXPECT_EQ(op_expr(uint8_t(op), 0x03, 0x02, 0x11, 2), op < 27 ? patterns[op] : a1) << op;
}

TEST(OpExpr, CurrentAtStageZeroIsTheDiffuseColour) {
  // Operation 16 blends by the alpha of CURRENT. At stage 0 both that factor and argument 0x01
  // become diffuse, while at stage 1 both stay cur.
  EXPECT_EQ(op_expr(16, 0, 0x02, 0x01, 0), "mix(diffuse, tx0, diffuse.a)");
  EXPECT_EQ(op_expr(16, 0, 0x02, 0x01, 1), "mix(cur, tx1, cur.a)");
  EXPECT_EQ(op_expr(4, 0, 0x32, 0x05, 1), "(1.0 - tx1).aaaa * tmp");
}

// Source 1 reads vdiff and 2 reads vspec, whatever name is passed; the other numbers tried give
// the uniform of that name.
TEST(MaterialExpr, BySource) {
  EXPECT_EQ(material_expr(0, "mat_ambient"), "u.mat_ambient");
  EXPECT_EQ(material_expr(1, "mat_ambient"), "vdiff");
  EXPECT_EQ(material_expr(2, "mat_emissive"), "vspec");
  EXPECT_EQ(material_expr(3, "mat_emissive"), "u.mat_emissive");
  EXPECT_EQ(material_expr(255, "mat_diffuse"), "u.mat_diffuse");
}

}  // namespace
}  // namespace vl::gfx
