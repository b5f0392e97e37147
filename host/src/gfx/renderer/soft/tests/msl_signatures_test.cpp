/*
 * Feeds small Metal shader sources through the tokenizer and the signature reader, then checks the
 * entry points, parameter bindings and struct members that come out. Errors are tested at two
 * stages: some sources are refused while being read, others read well and fail only when
 * entry_points_source has to build code that binds them. The last two tests look into fragment
 * function bodies, at the facts a renderer could use to do less work: whether the body is just one
 * texture sample, and which stage_in members it reads. Expected errors are compared as whole
 * strings, so a changed wording or line number fails here.
 */
#include "msl_signatures.hpp"

#include "msl_entry_points.hpp"
#include "msl_wide_copies.hpp"

#include <gtest/gtest.h>

namespace vl::gfx::soft::msl {
namespace {

// The Signatures keep no tie to the tokens that the tests depend on: the token list is a temporary
// that ends with this call.
Result<Signatures> read(std::string_view source) { return read_signatures(tokenize(source)); }

// The shape of the generated shaders.
constexpr std::string_view kGenerated = R"(#include <metal_stdlib>
using namespace metal;
struct VSU { float4x4 wvp; float4 viewport; };
struct FSU { float4 fog; };
struct VIn {
  float4 a0 [[attribute(0)]];
  short2 a1 [[attribute(1)]];
};
struct VOut {
  float4 pos [[position]];
  float4 diffuse;
  float fogz;
  float4 t0;
};
static float4 vs_c(constant VSU& C, int i) { return C.viewport; }
vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]]) {
  VOut o;
  o.pos = u.wvp * in.a0;
  return o;
}
fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]], texturecube<float, access::sample> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]]) {
  return in.diffuse;
}
)";

TEST(MslSignatures, TheGeneratedShape) {
  auto s = read(kGenerated);
  ASSERT_TRUE(s) << s.error();
  // Only functions marked with a stage count, so the static helper vs_c, which stands before
  // vs_main, is not in the list, and the order is that of the source.
  ASSERT_EQ(s->functions.size(), 2u);
  const Function& v = s->functions[0];
  EXPECT_EQ(v.stage, Stage::vertex);
  EXPECT_EQ(v.name, "vs_main");
  EXPECT_EQ(v.return_type, "VOut");
  EXPECT_EQ(v.line, 16u);
  ASSERT_EQ(v.parameters.size(), 2u);
  EXPECT_EQ(v.parameters[0].binding, Binding::stage_in);
  EXPECT_EQ(v.parameters[0].type, "VIn");
  EXPECT_EQ(v.parameters[1].binding, Binding::buffer);
  // The type is put together again from its tokens: words are parted by one space, and the
  // reference sign follows without one. The attribute and the parameter name are not part of it.
  EXPECT_EQ(v.parameters[1].type, "constant VSU&");
  EXPECT_EQ(v.parameters[1].index, 8u);

  const Function& f = s->functions[1];
  EXPECT_EQ(f.stage, Stage::fragment);
  ASSERT_EQ(f.parameters.size(), 6u);
  EXPECT_EQ(f.parameters[2].type, "texture2d<float>");
  // The source has a space after the comma; the rebuilt type has none. Code that compares types as
  // text must use this form.
  EXPECT_EQ(f.parameters[4].type, "texturecube<float,access::sample>");
  // The index comes from the attribute and not from the position: this is parameter 4, bound as
  // texture 1.
  EXPECT_EQ(f.parameters[4].index, 1u);
  EXPECT_EQ(f.parameters[5].binding, Binding::sampler);

  const StructType* in = s->find_struct("VIn");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->members.size(), 2u);
  EXPECT_EQ(in->members[1].name, "a1");
  ASSERT_EQ(in->members[1].attributes.size(), 1u);
  EXPECT_EQ(in->members[1].attributes[0].name, "attribute");
  // Arguments of member attributes stay text, unlike the index of a parameter, which is a number.
  EXPECT_EQ(in->members[1].attributes[0].argument, "1");
  const StructType* out = s->find_struct("VOut");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->members.size(), 4u);
  EXPECT_EQ(out->members[0].attributes[0].name, "position");
  // fogz has no attribute and yields an empty list, not a missing member.
  EXPECT_TRUE(out->members[2].attributes.empty());
}

TEST(MslSignatures, UtilityShapes) {
  // Shapes the generated shaders do not have: two declarators in one declaration, initialisers, a
  // member function, an array member, and an entry point declared before it is defined.
  auto s = read(R"(
struct Pair { float4 pos [[position]]; float2 uv [[user(coord)]], extra [[flat]]; };
struct Tricky {
  float4 a = float4(1.0, 2.0, 3.0, 4.0);
  float f() const { return a.x; }
  float4 t[2];
};
vertex Pair quad_vs(uint vid [[vertex_id]], uint iid [[instance_id]], const device Pair* v [[buffer(0)]]);
vertex Pair quad_vs(uint vid [[vertex_id]], uint iid [[instance_id]], const device Pair* v [[buffer(0)]]) { return v[vid]; }
fragment float4 depth_fs(float4 p [[position]], bool front [[front_facing]], depth2d<float> depth [[texture(0)]]) { return p; }
)");
  ASSERT_TRUE(s) << s.error();
  // quad_vs appears twice in the source, first ending in a semicolon and then with a body. Were
  // the declaration counted, there would be three functions, or the second would be refused as
  // defined twice.
  ASSERT_EQ(s->functions.size(), 2u) << "a declaration is not an entry point";
  const Function& v = s->functions[0];
  EXPECT_EQ(v.parameters[0].binding, Binding::vertex_id);
  EXPECT_EQ(v.parameters[1].binding, Binding::instance_id);
  EXPECT_EQ(v.parameters[2].type, "const device Pair*");
  const Function& f = s->functions[1];
  EXPECT_EQ(f.parameters[0].binding, Binding::position);
  EXPECT_EQ(f.parameters[1].binding, Binding::front_facing);
  EXPECT_EQ(f.parameters[2].binding, Binding::texture);

  const StructType* pair = s->find_struct("Pair");
  // One declaration gives two members here: uv and extra share the type float2, but each keeps the
  // attribute written after its own name.
  ASSERT_EQ(pair->members.size(), 3u);
  EXPECT_EQ(pair->members[1].name, "uv");
  EXPECT_EQ(pair->members[1].attributes[0].argument, "coord");
  EXPECT_EQ(pair->members[2].name, "extra");
  EXPECT_EQ(pair->members[2].attributes[0].name, "flat");
  const StructType* tricky = s->find_struct("Tricky");
  // The commas inside float4(1.0, 2.0, 3.0, 4.0) must not be taken for separators between
  // declarators, and the body of f must be skipped as a whole for t to be found after it. The
  // array t[2] is one member, named without its extent.
  ASSERT_EQ(tricky->members.size(), 2u) << "initialisers and member functions are no members";
  EXPECT_EQ(tricky->members[0].name, "a");
  EXPECT_EQ(tricky->members[1].name, "t");
}

TEST(MslSignatures, EntryPointsThatCannotBeBound) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"kernel void k() {}", "program_source:1: kernel functions are not supported"},
      {"vertex float4 v(uint x) { return 0; }", "program_source:1: parameter x of v needs exactly one attribute"},
      {"\nvertex float4 v(constant float4& u [[buffer(31)]]) { return u; }",
       "program_source:2: parameter u of v: [[buffer(31)]] is out of range"},
      {"fragment float4 f(sampler s [[sampler(16)]]) { return 0; }",
       "program_source:1: parameter s of f: [[sampler(16)]] is out of range"},
      {"fragment float4 f(texture2d<float> t [[texture(x)]]) { return 0; }",
       "program_source:1: parameter t of f: [[texture(x)]] is out of range"},
      {"fragment float4 f(uint v [[vertex_id]]) { return 0; }",
       "program_source:1: parameter v of f: [[vertex_id]] is not supported"},
      {"vertex float4 v(float4 p [[position]]) { return p; }",
       "program_source:1: parameter p of v: [[position]] is not supported"},
      {"fragment float4 f(uint s [[sample_id]]) { return 0; }",
       "program_source:1: parameter s of f: [[sample_id]] is not supported"},
      {"vertex float4 v(uint a [[vertex_id]]) { return 0; }\nvertex float4 v(uint b [[vertex_id]]) { return 0; }",
       "program_source:2: v is defined twice"},
      {"fragment float4 f(float4 p [[position]]) { return p;", "program_source:1: the body of f is not closed"},
  };
  for (const Case& c : cases) {
    auto s = read(c.source);
    // Stops the test if the source was accepted, since there is then no error to compare.
    ASSERT_FALSE(s) << c.source;
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(MslSignatures, StructsTheEntryPointsCannotDescribe) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"struct In { float4 p; };\nvertex float4 v(In in [[stage_in]]) { return in.p; }",
       "program_source:2: member p of In needs an [[attribute(n)]] of its own, n below 31"},
      {"struct In { float4 p [[attribute(3)]]; float4 q [[attribute(3)]]; };\n"
       "vertex float4 v(In in [[stage_in]]) { return in.p; }",
       "program_source:2: member q of In needs an [[attribute(n)]] of its own, n below 31"},
      {"vertex float4 v(Missing in [[stage_in]]) { return 0; }",
       "program_source:1: the stage_in of v is not a struct defined in the source"},
      {"struct Out { float4 p; };\nvertex Out v(uint i [[vertex_id]]) { return Out(); }",
       "program_source:2: v returns no [[position]]"},
      {"struct Out { float4 p [[position]]; float s [[point_size]]; };\n"
       "vertex Out v(uint i [[vertex_id]]) { return Out(); }",
       "program_source:2: member s of Out: [[point_size]] is not supported"},
      {"struct In { float4 p [[position]]; };\n"
       "fragment float4 f(In a [[stage_in]], In b [[stage_in]]) { return a.p; }",
       "program_source:2: f has two stage_in parameters"},
  };
  for (const Case& c : cases) {
    auto s = read(c.source);
    // Reading has to succeed first; otherwise the error would come from the wrong stage.
    ASSERT_TRUE(s) << s.error();
    auto text = entry_points_source(*s, wide_candidates(*s));
    ASSERT_FALSE(text) << c.source;
    EXPECT_EQ(text.error(), c.error);
  }
}

// A fragment function whose body is one sample of a 2D float texture at a stage_in member,
// and nothing else, is known as such; anything more or other is not.
TEST(MslSignatures, AFunctionThatOnlyReturnsASampleIsKnown) {
  // The function text has no struct of its own, as V is put before it below; sampled tells whether
  // returns_sample must be set.
  struct Case {
    const char* what;
    const char* function;
    bool sampled;
  };
  // The two accepted forms differ only in the spelling of the texture type. The others each change
  // one thing: the result is scaled, sample gets a third argument, a statement comes first, the
  // texture is of another type, or the coordinate comes from a buffer that has the same struct
  // type as the stage_in.
  const Case cases[] = {
      {"the sample", "fragment float4 f(V in [[stage_in]], texture2d<float> t [[texture(3)]], sampler s [[sampler(2)]]) "
                     "{ return t.sample(s, in.uv); }", true},
      {"a texture with its access", "fragment float4 f(V in [[stage_in]], texture2d<float, access::sample> t "
                                    "[[texture(3)]], sampler s [[sampler(2)]]) { return t.sample(s, in.uv); }", true},
      {"a scaled sample", "fragment float4 f(V in [[stage_in]], texture2d<float> t [[texture(3)]], sampler s "
                          "[[sampler(2)]]) { return t.sample(s, in.uv) * 2.0; }", false},
      {"a biased sample", "fragment float4 f(V in [[stage_in]], texture2d<float> t [[texture(3)]], sampler s "
                          "[[sampler(2)]]) { return t.sample(s, in.uv, bias(1.0)); }", false},
      {"a sample at a value kept first", "fragment float4 f(V in [[stage_in]], texture2d<float> t [[texture(3)]], "
                                         "sampler s [[sampler(2)]]) { float2 c = in.uv; return t.sample(s, c); }", false},
      {"a depth texture", "fragment float4 f(V in [[stage_in]], depth2d<float> t [[texture(3)]], sampler s "
                          "[[sampler(2)]]) { return t.sample(s, in.uv); }", false},
      {"a cube texture", "fragment float4 f(V in [[stage_in]], texturecube<float> t [[texture(3)]], sampler s "
                         "[[sampler(2)]]) { return t.sample(s, in.uv); }", false},
      {"a coordinate that is not stage_in", "fragment float4 f(V in [[stage_in]], constant V& u [[buffer(0)]], "
                                            "texture2d<float> t [[texture(3)]], sampler s [[sampler(2)]]) "
                                            "{ return t.sample(s, u.uv); }", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = std::string("struct V { float4 p [[position]]; float2 uv; };\n") + c.function;
    auto s = read(source);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->functions.size(), 1u);
    const std::optional<SampledInput>& sampled = s->functions[0].returns_sample;
    // A fatal check, because the lines below read the value whenever there is one.
    ASSERT_EQ(sampled.has_value(), c.sampled);
    if (!sampled) continue;
    // Texture 3 and sampler 2 are different and neither is 0, so swapped indices or ones left at a
    // default are noticed.
    EXPECT_EQ(sampled->texture, 3u);
    EXPECT_EQ(sampled->sampler, 2u);
    EXPECT_EQ(sampled->member, "uv");
  }
}

// The members of its stage_in a fragment function is known to read, where it only reads
// them; where it uses the stage_in any other way, writes to it, or a macro could, any member
// may be read or written.
TEST(MslSignatures, TheStageInMembersAFunctionReads) {
  using Members = std::set<std::string>;
  // An empty reads and a missing one mean opposite things: Members{} says the function is known to
  // read no member, nullopt says that nothing is known and all members must be supplied.
  struct Case {
    const char* what;
    const char* source;
    std::optional<Members> reads;
  };
  // The name in counts as the stage_in only where it is not itself a member: w.in + in.c reads
  // just c. Spaces around the dot do not matter, and naming c twice gives one entry. The == after
  // in.c.x and in.uv[0] must not pass for an assignment, while =, +=, ++ and & on a member, even
  // behind a swizzle or a subscript, make the answer unknown.
  const Case cases[] = {
      {"members named", "fragment float4 f(V in [[stage_in]]) { return in.c * in.uv.x + in . c; }",
       Members{"c", "uv"}},
      {"none", "fragment float4 f(V in [[stage_in]]) { return float4(1.0); }", Members{}},
      {"a member of another value named as the stage_in",
       "struct W { float4 in; };\nfragment float4 f(V in [[stage_in]], constant W& w [[buffer(0)]]) "
       "{ return w.in + in.c; }",
       Members{"c"}},
      {"the stage_in passed whole", "static float4 g(V v) { return v.p; }\n"
                                    "fragment float4 f(V in [[stage_in]]) { return g(in); }",
       std::nullopt},
      {"the stage_in copied", "fragment float4 f(V in [[stage_in]]) { V v = in; return v.p; }", std::nullopt},
      {"a member compared", "fragment float4 f(V in [[stage_in]]) { return in.uv[0] == in.c.x ? in.c : in.c; }",
       Members{"c", "uv"}},
      {"a member assigned", "fragment float4 f(V in [[stage_in]]) { in.c.x = 1.0; return in.c; }", std::nullopt},
      {"an element assigned", "fragment float4 f(V in [[stage_in]]) { in.uv[1] += 1.0; return in.c; }",
       std::nullopt},
      {"a member stepped", "fragment float4 f(V in [[stage_in]]) { ++in.c.x; return in.c; }", std::nullopt},
      {"a member's address", "fragment float4 f(V in [[stage_in]]) { thread float4* c = &in.c; return *c; }",
       std::nullopt},
      {"a macro", "#define P in.p\nfragment float4 f(V in [[stage_in]]) { return P; }", std::nullopt},
      {"no stage_in", "fragment float4 f(float4 p [[position]]) { return p; }", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The newline after V matters to the macro case, whose #define has to begin a line.
    auto s = read(std::string("struct V { float4 p [[position]]; float4 c; float2 uv; };\n") + c.source);
    ASSERT_TRUE(s) << s.error();
    // Each source holds a single entry point and the static helper g is not listed, so the last
    // function is the one under test.
    const Function& f = s->functions.back();
    EXPECT_EQ(f.stage_in_reads, c.reads);
  }
}

}  // namespace
}  // namespace vl::gfx::soft::msl
