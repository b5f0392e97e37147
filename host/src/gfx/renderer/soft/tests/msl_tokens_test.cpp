/*
 * Checks the tokenizer, which must lose no character of the source, and to_cpp, which turns the
 * tokens into C++ text. The conversion may change only unsuffixed floating literals and certain
 * casts; comments, strings and directives have to come through as written.
 */
#include "msl_tokens.hpp"

#include <gtest/gtest.h>

namespace vl::gfx::soft::msl {
namespace {

std::string cpp(std::string_view source) { return to_cpp(tokenize(source)); }

TEST(MslTokens, JoiningTheTokensGivesTheSourceBack) {
  const std::string source =
      "#include <metal_stdlib>\n#define TWO(x) \\\n  (x + x)\nusing namespace metal;\n"
      "/* a 1.0 comment */ float4 f(float4 a) { return a.xyzw * 2.5e-1f + 'c' - \"1.5\"; } // 3.0\n";
  std::string joined;
  for (const Token& t : tokenize(source)) joined += t.text;
  EXPECT_EQ(joined, source);
  const std::vector<Token> tokens = tokenize("a\nb\n\n  c");
  EXPECT_EQ(tokens.back().text, "c");
  EXPECT_EQ(tokens.back().line, 4u);
}

// An unsuffixed 1.0 is a double in C++ but a float in Metal. The hexadecimal integer 0x1E is left
// alone although it ends in E, whereas 0x1p3 has an exponent and gets the suffix.
TEST(MslTokens, UnsuffixedFloatLiteralsBecomeFloat) {
  struct Case {
    const char* source;
    const char* cpp;
  } cases[] = {
      {"x = 1.0;", "x = 1.0f;"},
      {"x = 1.;", "x = 1.f;"},
      {"x = .5;", "x = .5f;"},
      {"x = 1e-6;", "x = 1e-6f;"},
      {"x = 2.5E+3;", "x = 2.5E+3f;"},
      {"x = 0x1p3;", "x = 0x1p3f;"},
      {"x = 127.9961 - 1.5;", "x = 127.9961f - 1.5f;"},
      {"x = 1.0f + 2.0F + 3.0h;", "x = 1.0f + 2.0F + 3.0h;"},
      {"x = 255 + 0u + 0x1E + 0xFFu;", "x = 255 + 0u + 0x1E + 0xFFu;"},
      {"float4 t1 = float4(a0.x);", "float4 t1 = float4(a0.x);"},
      {"as_type<float>(1065353216u)", "as_type<float>(1065353216u)"},
      {"// 1.0\n/* 2.0 */ \"3.0\" '4'", "// 1.0\n/* 2.0 */ \"3.0\" '4'"},
      {"#line 10 \"a.0\"\nb = 2.0;", "#line 10 \"a.0\"\nb = 2.0f;"},
  };
  for (const Case& c : cases) EXPECT_EQ(cpp(c.source), c.cpp) << c.source;
}

// A cast is rewritten only when int, short or char is followed by parentheses with a value in
// them. An empty int() stays, and so do declarators such as int (*f)(int), which would no longer
// compile if taken for casts.
TEST(MslTokens, KeywordCastsConvertThroughTheHeader) {
  struct Case {
    const char* source;
    const char* cpp;
  } cases[] = {
      {"i = int(x);", "i = ::metal::vl_detail::construct<int>(x);"},
      {"i = int (x) + short(y) + char(z);",
       "i = ::metal::vl_detail::construct<int>(x) + ::metal::vl_detail::construct<short>(y) + "
       "::metal::vl_detail::construct<char>(z);"},
      {"int i = int();", "int i = int();"},
      {"int (*f)(int);", "int (*f)(int);"},
      {"int (&r)[4] = a;", "int (&r)[4] = a;"},
      {"static_cast<int>(x) + sizeof(int)", "static_cast<int>(x) + sizeof(int)"},
      {"float(x) + uint(y)", "float(x) + uint(y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cpp(c.source), c.cpp) << c.source;
}

}  // namespace
}  // namespace vl::gfx::soft::msl
