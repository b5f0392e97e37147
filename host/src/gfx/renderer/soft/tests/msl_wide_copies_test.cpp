#include "msl_wide_copies.hpp"

#include <gtest/gtest.h>

namespace vl::gfx::soft::msl {
namespace {

constexpr std::string_view kSource = R"(struct VOut {
  float4 pos [[position]];
  float fogz;
};
struct Other { float x; };
fragment float4 fs_a(VOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  float a = in.fogz;
  if (a < 0.5) discard_fragment();
  if (in.pos.x > 2.0) { discard_fragment(); }
  if (a > 3.0) discard_fragment(); else a = 1.0;
  if (a > 4.0) { discard_fragment(); } else { a = 2.0; }
  return float4(a) + t.sample(s, float2(a));
}
fragment float fs_b(constant Other& o [[buffer(0)]]) { return o.x; }
fragment float4 fs_c(float4 p [[position]], Other in [[stage_in]]) { return p; }
vertex VOut vs(uint v [[vertex_id]]) { VOut o; return o; }
)";

std::string strip_space(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
  return s;
}

TEST(MslWideCopies, CandidatesAreFragmentFunctionsWithASourceStageIn) {
  const std::vector<Token> tokens = tokenize(kSource);
  auto s = read_signatures(tokens);
  ASSERT_TRUE(s) << s.error();
  // fs_c's stage_in is a struct of the source too; a function without stage_in qualifies.
  EXPECT_EQ(wide_candidates(*s), (std::set<std::string>{"fs_a", "fs_b", "fs_c"}));
}

TEST(MslWideCopies, FloatsNameLaneFloatsAndPlainDiscardsDiscardWhere) {
  const std::vector<Token> tokens = tokenize(kSource);
  auto s = read_signatures(tokens);
  ASSERT_TRUE(s) << s.error();
  const std::string text = strip_space(wide_copies(*s, tokens, {"fs_a", "fs_b"}));

  EXPECT_NE(text.find("namespacevl_quad{namespacevl_fs_a{"), std::string::npos) << text;
  EXPECT_NE(text.find("structVOut{float4pos[[position]];vl_floatfogz;};"), std::string::npos) << text;
  // A template argument keeps float: the texture is of uniform floats.
  EXPECT_NE(text.find("texture2d<float>t"), std::string::npos) << text;
  EXPECT_NE(text.find("vl_floata=in.fogz;"), std::string::npos) << text;
  // (Literals are floats in the text, as they are in Metal.)
  EXPECT_NE(text.find("vl_discard_where(a<0.5f);"), std::string::npos) << text;
  EXPECT_NE(text.find("vl_discard_where(in.pos.x>2.0f);"), std::string::npos) << text;
  // A discard with an else branch stays a branch.
  EXPECT_NE(text.find("if(a>3.0f)discard_fragment();elsea=1.0f;"), std::string::npos) << text;
  EXPECT_NE(text.find("if(a>4.0f){discard_fragment();}else{a=2.0f;}"), std::string::npos) << text;
  // A scalar return names the lane float; the struct the copy does not shade is not copied.
  EXPECT_NE(text.find("staticvl_floatfs_b(constantOther&o)"), std::string::npos) << text;
  EXPECT_EQ(text.find("structOther"), std::string::npos) << text;
  EXPECT_EQ(text.find("vl_fs_c"), std::string::npos) << text;
}

TEST(MslWideCopies, LinesAreMarkedForTheCopy) {
  const std::vector<Token> tokens = tokenize(kSource);
  auto s = read_signatures(tokens);
  ASSERT_TRUE(s) << s.error();
  const std::string text = wide_copies(*s, tokens, {"fs_a"});
  EXPECT_NE(text.find("#line 1 \"vl_wide_fs_a\""), std::string::npos) << text;
  EXPECT_NE(text.find("#line 6 \"vl_wide_fs_a\""), std::string::npos) << text;

  const std::string message = "vl_wide_fs_a:7:3: error: no viable conversion\nvl_wide_fs_b.h:1: note";
  EXPECT_EQ(wide_copies_in(message, {"fs_a", "fs_b", "fs_c"}), (std::set<std::string>{"fs_a"}));
  EXPECT_EQ(wide_name("fs_a"), "::vl_quad::vl_fs_a::fs_a");
  EXPECT_EQ(wide_name("fs_a", "VOut"), "::vl_quad::vl_fs_a::VOut");
}

}  // namespace
}  // namespace vl::gfx::soft::msl
