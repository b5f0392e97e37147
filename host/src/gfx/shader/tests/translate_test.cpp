// The translation of programs written as listings: tables of programs with the lines
// their function must hold (in order) or must not, the errors of what is refused, and a
// complete vertex and pixel function written out by hand.
#include "vl/gfx/sm/translate.hpp"

#include "listing_programs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vl::gfx::sm {
namespace {

using KeyEdit = std::function<void(ShaderKey&)>;

// The parameters follow the way a dcl is read (usage, index, type), but the aggregate wants the
// type ahead of both, so element(5, 2, 1) becomes {0, 1, 5, 2, 0, 0}. All three are uint8_t, so
// the compiler will not notice two swapped arguments; keep the call order in mind when adding a
// layout.
VertexElement element(uint8_t usage, uint8_t index, uint8_t type) { return {0, type, usage, index, 0, 0}; }

// Stage n holds a texture of this kind.
KeyEdit textures(std::vector<std::pair<int, TextureKind>> stages) {
  // The list is moved into the closure, which then owns it. That matters because the returned edit
  // is stored in a table and runs long after the parameter is gone.
  return [stages = std::move(stages)](ShaderKey& k) {
    // The stage number indexes the key directly, with no range check here, so a row must name a
    // stage the key has. The other settings of the stage stay as translate() initialised them.
    for (const auto& [n, kind] : stages) k.stages[n].texture_kind = uint8_t(kind);
  };
}

// Bit n of the mask passes texture coordinate set n between the stages. 0b1010'0010 has bits 1, 5
// and 7 set, so the vertex case using it expects o.t1, o.t5 and o.t7 to be initialised, while oT3,
// which the program writes, is not copied out.
KeyEdit texcoords(uint8_t mask) {
  return [mask](ShaderKey& k) { k.texcoord_mask = mask; };
}

// Result of one translation. An empty error means success; the refusal cases also require the text
// to be empty, so the two strings are never expected to be filled together.
struct Translation {
  std::string text;
  std::string error;
};

// by_kind follows the program's own pixel flag. The two explicit values override it, which is how
// the error table hands a pixel program to the vertex translator and the reverse.
enum class Function { by_kind, vertex, fragment };

Translation translate(const Program& program, const KeyEdit& edit, Function function = Function::by_kind) {
  // Value-initialised, so a row sets just the key fields its case is about and inherits nothing
  // from the row before.
  ShaderKey key{};
  // Rows that need no key settings write {} and so hold an empty std::function; calling that would
  // throw std::bad_function_call.
  if (edit) edit(key);
  const bool vertex = function == Function::vertex || (function == Function::by_kind && !program.pixel);
  Translation t;
  // The error goes out through a reference to the result's own member while the returned text is
  // assigned to the other, so both come back from one call.
  t.text = vertex ? vertex_function(program, key, t.error) : fragment_function(program, key, t.error);
  return t;
}

// One row of a table of accepted programs. Rows are filled by position, so a new field belongs at
// the end with a default, as alter has, or the existing rows shift. An in_order entry may span
// several lines: lines joined by \n in one entry must be adjacent in the output, while separate
// entries allow other text between them.
struct LineCase {
  const char* name;
  const char* listing;
  KeyEdit key;
  std::vector<std::string> in_order;  // each found after the one before it
  // Searched for in the whole output, helper function and signature included. Entries such as
  // "float4 r1 " end in a space so that they match the declaration of r1 and not that of r10.
  std::vector<std::string> absent;
  std::function<void(Program&)> alter = {};  // what no listing can say
};

// Parses the listing, applies the row's changes to the parsed program, translates it with the
// row's key and then searches the text. The alteration has to come between parsing and
// translating, since it edits the instructions the translator will read.
void expect_lines(const LineCase& c) {
  SCOPED_TRACE(c.name);
  Program program = test::parse_listing(c.listing);
  if (c.alter) c.alter(program);
  const Translation t = translate(program, c.key);
  // ASSERT returns from this function alone, so a refused program skips its own text checks and
  // the calling loop still goes on to the next row. Without the early return, each expected line
  // would be reported as well, against text that is empty on errors.
  ASSERT_EQ(t.error, "") << c.listing;
  size_t at = 0;
  for (const std::string& line : c.in_order) {
    // The search starts where the previous match ended, so matches cannot overlap and a line
    // listed twice must occur twice. On a miss the position stays where it was: the remaining
    // entries are still looked for after the last good match, and one wrong line does not make the
    // rest fail with it.
    const size_t found = t.text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << t.text;
    if (found != std::string::npos) at = found + line.size();
  }
  for (const std::string& line : c.absent) EXPECT_EQ(t.text.find(line), std::string::npos) << "unexpected: " << line;
}

// Opaque black, which the translator writes both for a sample from a stage without a texture and
// for a vertex input that has no matching element or no dcl. It is a std::string because the
// tables join it to literals with +, which two literals do not allow, and it must stay above those
// tables, since objects in one source file are initialised in order of definition.
const std::string kNoTexture = "float4(0.0, 0.0, 0.0, 1.0)";

// The declarations, inputs and outputs of the frame.
const LineCase kFrameCases[] = {
    {"a vertex program without temporaries still has r0",
     "vs_1_1\nmov oPos, c0",
     {},
     {"  float4 r0 = float4(0.0);\n  int4 a0 = int4(0);\n"},
     {"float4 r1 "}},
    {"ps_1_1 has r0 and r1",
     "ps_1_1\nmov r0, v0",
     {},
     {"  float4 r0 = float4(0.0);\n  float4 r1 = float4(0.0);\n  float4 v0 = in.diffuse;\n"},
     {"float4 r2 "}},
    {"a temporary matrix operand declares its rows",
     "vs_1_1\nm4x4 oPos, v0, r4",
     {},
     {"  float4 r7 = float4(0.0);\n"},
     {"float4 r8 "}},
    {"a matrix instruction without its matrix operand reads r0-r3", "vs_1_1\nm4x4 oPos, v0", {},
     {"  float4 r3 = float4(0.0);\n", "dot((float4(0.0, 0.0, 0.0, 1.0)), (r3))"}, {"float4 r4 "}},
    {"inputs by usage; one the layout lacks reads (0, 0, 0, 1)",
     "vs_1_1\ndcl_position v0\ndcl_color v3\ndcl_texcoord2 v5\nmov oPos, v0",
     [](ShaderKey& k) {
       // The slot in the layout names the stage input, whatever the order of the dcls. POSITION
       // sits in slot 2, so v0 reads in.a2; COLOR0 in slot 1 gives v3 in.a1, and TEXCOORD2 in slot
       // 0 gives v5 in.a0. The UBYTE4 element is the one whose input is converted with float4().
       k.elements[0] = element(5, 2, 1);   // TEXCOORD2, FLOAT2
       k.elements[1] = element(10, 0, 5);  // COLOR0, UBYTE4
       k.elements[2] = element(0, 0, 2);   // POSITION, FLOAT3
       k.element_count = 3;
     },
     {"  float4 v0 = in.a2;\n  float4 v3 = float4(in.a1);\n  float4 v5 = in.a0;\n"},
     {}},
    {"a dcl no element matches",
     "vs_1_1\ndcl_normal v1\nmov oD0, v1",
     [](ShaderKey& k) {
       // The usage agrees with dcl_normal but the index does not: the dcl asks for 0 and the
       // layout has 1. A match needs both, so v1 falls back to the default value.
       k.elements[0] = element(3, 1, 2);  // NORMAL1
       k.element_count = 1;
     },
     {"  float4 v1 = " + kNoTexture + ";\n"},
     {}},
    {"the later of two defs is the helper's",
     "vs_1_1\ndef c3, 1, 1, 1, 1\ndef c3, 2, 0, 0, 0\nmov oPos, c[a0.x + 3]",
     {},
     {"static float4 vs_c(constant VSC& C, int i) {\n  switch (i) {\n"
      "  case 3: return float4(as_type<float>(1073741824u), as_type<float>(0u), as_type<float>(0u), "
      "as_type<float>(0u));\n"
      "  default: break;\n  }\n  return uint(i) < 256u ? C.c[i] : float4(0.0);\n}\n",
      "  oPos = (vs_c(C, a0.x + 3));\n"},
     {"1065353216u"}},
    {"texture coordinates copied where the key passes them and the program writes them",
     "vs_1_1\nmov oT1, c0\nmov oT3, c1",
     texcoords(0b1010'0010),
     {"  VOut o;\n  o.t1 = float4(0.0);\n  o.t5 = float4(0.0);\n  o.t7 = float4(0.0);\n",
      "  o.t1 = oT1;\n  return o;\n"},
     {"o.t3", "o.t5 = oT5", "o.t7 = oT7"}},
    {"fog from distance takes oPos.w over oFog",
     "vs_1_1\nmov oFog, c0.x\nmov oPos, c1",
     [](ShaderKey& k) { k.fog_kind = 1; },
     {"  o.fogz = oPos.w;\n"},
     {"o.fogz = oFog"}},
    {"fog from the vertex stage takes oFog",
     "vs_1_1\nmov oFog, c0.x",
     [](ShaderKey& k) { k.fog_kind = 2; },
     {"  o.fogz = oFog.x;\n"},
     {}},
    {"a sampler without a texture has no parameter and reads black",
     "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_2d s2\ntex r0, t0, s2\ntex r1, t0, s0\nmov oC0, r0",
     textures({{0, TextureKind::texture_2d}}),
     {"constant PSC& C [[buffer(1)]], texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]]) {\n",
      "  r0 = (" + kNoTexture + ");\n  r1 = (tex0.sample(smp0, (tc0).xy));\n"},
     {"tex2"}},
    {"a cube texture's parameter",
     "ps_2_0\ndcl t0\ndcl_cube s3\ntex r0, t0, s3\nmov oC0, r0",
     textures({{3, TextureKind::cube}}),
     {", texturecube<float> tex3 [[texture(3)]], sampler smp3 [[sampler(3)]]) {\n",
      "  r0 = (tex3.sample(smp3, (tc0).xyz));\n"},
     {}},
    {"ps_1_1: t registers, r0 is the colour",
     "ps_1_1\nmov r0, t2",
     texcoords(0b100),
     {"  float4 t0 = float4(0.0);\n  float4 t1 = float4(0.0);\n  float4 t2 = in.t2;\n", "  r0 = (t2);\n",
      "  float4 cur = r0;\n  return cur;\n}\n"},
     {"tc0", "in_t"}},
    {"ps_1_4: tc registers",
     "ps_1_4\ntexcoord r0.xyz, t1\nmov r0.w, t0",
     texcoords(0b10),
     {"  float4 tc0 = float4(0.0);\n  float4 tc1 = in.t1;\n", "  r0.xyz = (tc1).xyz;\n  r0.w = (tc0).w;\n",
      "  float4 cur = r0;\n"},
     {"float4 t0 "}},
    {"ps_2_0: oC0 is the colour", "ps_2_0\nmov oC0, v1", {}, {"  oC0 = (v1);\n  float4 cur = oC0;\n"}, {}},
    {"the raw coordinates texcoord reads, declared before the colours",
     "ps_1_1\ntexcoord t1\nmov r0, t1",
     texcoords(0b11),
     {"  float4 r1 = float4(0.0);\n  float4 in_t1 = in.t1;\n  float4 v0 = in.diffuse;\n",
      "  t1 = (float4(saturate(in_t1.xyz), 1.0));\n"},
     {"in_t0"}},
    {"a raw coordinate the key does not pass reads zero",
     "ps_1_1\ntexcoord t1\nmov r0, t1",
     {},
     {"  float4 in_t1 = float4(0.0);\n  float4 v0 = in.diffuse;\n"},
     {}},
    {"the fog and alpha-test tail",
     "ps_2_0\nmov oC0, v0",
     [](ShaderKey& k) {
       k.fog_kind = 2;
       // Function 5 keeps a pixel whose alpha, scaled to 0-255 and rounded, is greater than the
       // reference in u.fog.w. With a reference of 128, an alpha of 0.6 gives 153 and stays, while
       // 0.502 gives 128 and is discarded, because equal is not greater.
       k.alpha_func = 5;
     },
     {"  float4 cur = oC0;\n  float f = saturate(in.fogz);\n",
      "  if (!(round(cur.a * 255.0) > u.fog.w)) discard_fragment();\n  return cur;\n}\n"},
     {}},
};

// Several rows fix how many temporaries are declared. The count covers the highest register
// reached, including rows a matrix operand reads implicitly: m4x4 with r4 uses r4 to r7, so r7
// must be declared and r8 must not. Below that there is a minimum, r0 for vs_1_1 and r0 with r1
// for ps_1_1.
TEST(Translation, FrameLines) {
  for (const LineCase& c : kFrameCases) expect_lines(c);
}

// The statements of the body.
const LineCase kBodyCases[] = {
    {"mov of a constant", "vs_1_1\nmov r1, c0", {}, {"  r1 = (C.c[0]);\n"}, {}},
    {"add, and mad with a mask",
     "vs_1_1\nadd r0, r1, r2\nmad r0.xy, r1, r2, r3",
     {},
     {"  r0 = (r1 + r2);\n  r0.xy = (r1 * r2 + r3).xy;\n"},
     {}},
    {"lrp, cnd and cmp take their sources last to first",
     "ps_1_4\nlrp r0, r1, r2, r3\ncnd r0, r1, r2, r3\ncmp r0, r1, r2, r3",
     {},
     {"  r0 = (mix(r3, r2, r1));\n  r0 = (select(r3, r2, r1 > 0.5));\n  r0 = (select(r3, r2, r1 >= 0.0));\n"},
     {}},
    {"expp and logp in shader model 1",
     "vs_1_1\nexpp r0, c0.w\nlogp r1, c0.w",
     {},
     {"  r0 = (float4(exp2(floor(((C.c[0]).wwww).w)), fract(((C.c[0]).wwww).w), exp2(((C.c[0]).wwww).w), 1.0));\n",
      "  r1 = (float4(floor(log2(abs(((C.c[0]).wwww).w))), abs(((C.c[0]).wwww).w) / "
      "exp2(floor(log2(abs(((C.c[0]).wwww).w)))), log2(abs(((C.c[0]).wwww).w)), 1.0));\n"},
     {}},
    {"expp and logp later are exp and log",
     "vs_2_0\nexpp r0, c0\nlogp r1, c0",
     {},
     {"  r0 = (exp2(C.c[0]));\n  r1 = (log2(abs(C.c[0])));\n"},
     {}},
    {"the first rep",
     "vs_2_0\nrep i0\nadd r0, r0, r1\nendrep",
     {},
     {"  for (int rep0 = 0, rep0_n = min(C.i[0].x, 255); rep0 < rep0_n; ++rep0) {\n  r0 = (r0 + r1);\n  }\n"},
     {}},
    {"a rep of a defi",
     "vs_2_0\ndefi i2, 300, 0, 0, 0\nrep i2\nendrep",
     {},
     {"  for (int rep0 = 0, rep0_n = min(int4(300, 0, 0, 0).x, 255); rep0 < rep0_n; ++rep0) {\n"},
     {}},
    {"sibling blocks numbered 0 and 1",
     "vs_2_0\nrep i0\nendrep\nloop aL, i1\nendloop",
     {},
     {"  for (int rep0 = 0,",
      "  }\n  int aL_save1 = aL;\n  aL = C.i[1].y;\n"
      "  for (int lp1 = 0, lp1_n = min(C.i[1].x, 255); lp1 < lp1_n; ++lp1, aL += C.i[1].z) {\n"
      "  }\n  aL = aL_save1;\n"},
     {}},
    {"sibling loops numbered 0 and 1, each restoring aL",
     "vs_2_0\nloop aL, i0\nendloop\nloop aL, i0\nendloop",
     {},
     {"  int aL_save0 = aL;\n", "for (int lp0 = 0,", "  }\n  aL = aL_save0;\n  int aL_save1 = aL;\n",
      "for (int lp1 = 0,", "  }\n  aL = aL_save1;\n"},
     {}},
    {"a closing instruction without an open block still closes a brace",
     "vs_2_0\nendif\nmov r0, c0",
     {},
     {"  }\n  r0 = (C.c[0]);\n"},
     {}},
    {"a nested loop restores aL after its brace",
     "vs_2_0\ndefi i1, 4, -2, 3, 0\nloop aL, i0\nloop aL, i1\nadd r0, r0, c[aL.x + 2]\nendloop\nmov r1, aL\nendloop",
     {},
     {"  int aL_save0 = aL;\n  aL = C.i[0].y;\n",
      "  int aL_save1 = aL;\n  aL = int4(4, -2, 3, 0).y;\n"
      "  for (int lp1 = 0, lp1_n = min(int4(4, -2, 3, 0).x, 255); lp1 < lp1_n; ++lp1, aL += int4(4, -2, 3, 0).z) {\n"
      "  r0 = (r0 + vs_c(C, aL + 2));\n  }\n  aL = aL_save1;\n  r1 = (float4(float(aL)));\n  }\n  aL = aL_save0;\n"},
     {}},
    {"if, else and a negated boolean",
     "vs_2_0\nif !b3\nmov r0, c0\nelse\nif b5\nendif\nendif",
     {},
     {"  if (!(C.b[0].w != 0u)) {\n  r0 = (C.c[0]);\n  } else {\n  if ((C.b[1].y != 0u)) {\n  }\n  }\n"},
     {}},
    {"if of a defb", "vs_2_0\ndefb b2, true\nif b2\nendif", {}, {"  if (true) {\n"}, {}},
    {"ifc and breakc compare x components",
     "vs_2_0\nrep i0\nifc_ctl4 r0.y, c1\nendif\nbreakc_ctl3 r1, -r2.z\nbreak\nendrep",
     {},
     {"  if (((r0).yyyy).x < (C.c[1]).x) {\n  }\n  if ((r1).x >= ((-(r2).zzzz)).x) break;\n  break;\n  }\n"},
     {}},
    {"ret ends the main program; the subroutines are not translated",
     "vs_2_0\nmov r0, c0\nret\nlabel l0\nmov r1, c9\nret",
     {},
     {"  r0 = (C.c[0]);\n"},
     {"C.c[9]"}},
    {"ps_1_1 tex projected by a 3-component transform",
     "ps_1_1\ntex t0\nmov r0, t0",
     [](ShaderKey& k) {
       k.stages[0].texture_kind = 1;
       k.stages[0].projected = 1;
       // The transform count decides the divisor ahead of the coordinate count: 3 divides by z.
       // The two components set below would on their own give a division by y, as stage 2 of the
       // next case shows, so the row would fail if the precedence were reversed.
       k.stages[0].transform_count = 3;
       k.stages[0].texcoord_components = 2;
     },
     {"  t0 = (tex0.sample(smp0, (float4(t0.xyz / t0.z, 1.0)).xy));\n"},
     {}},
    {"ps_1_1 tex projected by its coordinate count",
     "ps_1_1\ntex t1\ntex t2\nmov r0, t1",
     [](ShaderKey& k) {
       // The transform count is left untouched here, so the divisor is the last component the
       // coordinates have: 4 components divide t1 by w, and 2 components divide t2 by y.
       for (int n : {1, 2}) {
         k.stages[n].texture_kind = 1;
         k.stages[n].projected = 1;
       }
       k.stages[1].texcoord_components = 4;
       k.stages[2].texcoord_components = 2;
     },
     {"(float4(t1.xyz / t1.w, 1.0)).xy", "(float4(t2.xyz / t2.y, 1.0)).xy"},
     {}},
    {"ps_1_1 texkill reads the raw coordinate",
     "ps_1_1\ntexkill t1\nmov r0, v0",
     texcoords(0b10),
     {"  float4 in_t1 = in.t1;\n", "  if (any((in_t1).xyz < 0.0)) discard_fragment();\n"},
     {}},
    {"ps_2_0 texkill reads its register",
     "ps_2_0\ndcl t2\ntexkill t2\ntexkill r1\nmov oC0, v0",
     {},
     {"  if (any((tc2).xyz < 0.0)) discard_fragment();\n  if (any((r1).xyz < 0.0)) discard_fragment();\n"},
     {}},
    {"ps_1_4 texld with its divides and a phase",
     "ps_1_4\ntex r0, t0_dz\ntex r1, t1_dw\nphase\ntex r2, r0\nmov r0, r2",
     textures({{0, TextureKind::texture_2d}, {1, TextureKind::texture_2d}, {2, TextureKind::cube}}),
     {"  r0 = (tex0.sample(smp0, (float4((tc0).xy / (tc0).z, 0.0, 1.0)).xy));\n"
      "  r1 = (tex1.sample(smp1, ((tc1).xy / (tc1).w)));\n  r2 = (tex2.sample(smp2, (r0).xyz));\n"},
     {"phase"}},
    {"ps_2_0 texld on a cube stage",
     "ps_2_0\ndcl t0\ndcl_cube s1\ntex r0, t0, s1\nmov oC0, r0",
     textures({{1, TextureKind::cube}}),
     {"  r0 = (tex1.sample(smp1, (tc0).xyz));\n"},
     {}},
    {"ps_2_0 texldp, texldb and a sampler swizzle",
     "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_cube s1\ntex_ctl1 r0, t0, s0\ntex_ctl2 r1, t0, s1\ntex_ctl1 r2, t0, s1\n"
     "tex r3, t0, s0.wzyx\nmov oC0, r0",
     textures({{0, TextureKind::texture_2d}, {1, TextureKind::cube}}),
     {"  r0 = (tex0.sample(smp0, ((tc0).xy / (tc0).w)));\n"
      "  r1 = (tex1.sample(smp1, (tc0).xyz, bias((tc0).w)));\n"
      "  r2 = (tex1.sample(smp1, ((tc0).xyz / (tc0).w)));\n"
      "  r3 = (tex0.sample(smp0, (tc0).xy).wzyx);\n"},
     {}},
    {"texldb on a stage without texture",
     "ps_2_0\ndcl t0\ndcl_2d s0\ntex_ctl2 r0, t0, s0\nmov oC0, r0",
     {},
     {"  r0 = (" + kNoTexture + ");\n"},
     {}},
    {"texldl by texture kind",
     "ps_2_0\ndcl t0\ntexldl r0, t0, s0\ntexldl r1, t0, s1\ntexldl r2, t0, s2.xxxx\nmov oC0, r0",
     textures({{0, TextureKind::texture_2d}, {2, TextureKind::cube}}),
     {"  r0 = (tex0.sample(smp0, (tc0).xy, level((tc0).w)));\n  r1 = (" + kNoTexture +
      ");\n"
      "  r2 = (tex2.sample(smp2, (tc0).xyz, level((tc0).w)));\n"},
     {}},
    {"samplers 8-15 are never bound",
     "ps_2_0\ndcl t0\ndcl_2d s1\ndcl_2d s9\ntex r0, t0, s9\ntexldl r1, t0, s9\nmov oC0, r0",
     textures({{1, TextureKind::texture_2d}}),
     {"  r0 = (" + kNoTexture + ");\n  r1 = (" + kNoTexture + ");\n"},
     {"tex1.sample"}},
};

// The loop rows pin down three rules. The count is capped at 255, so a defi of 300 runs 255 times.
// Block numbers keep rising across siblings and are shared by rep and loop, because aL_save0
// declared twice in one scope would not compile. And aL is saved before a loop and restored after
// its brace: with defi 4, -2, 3 the inner loop sees -2, 1, 4 and 7, after which the outer loop
// gets its own value back.
TEST(Translation, BodyLines) {
  for (const LineCase& c : kBodyCases) expect_lines(c);
}

// The operands and the writes.
const LineCase kOperandCases[] = {
    {"a replicated swizzle, negated",
     "vs_1_1\nmov r0, c3.x\nmov r1, -c3.x",
     {},
     {"  r0 = ((C.c[3]).xxxx);\n  r1 = ((-(C.c[3]).xxxx));\n"},
     {}},
    {"ps_1_x constants are clamped, def'd ones too",
     "ps_1_1\ndef c2, 0.5, 0, 0, 1\nmov r0, c1\nmov r1, c2",
     {},
     {"  r0 = (clamp(C.c[1], -1.0, 1.0));\n",
      "  r1 = (clamp(float4(as_type<float>(1056964608u), as_type<float>(0u), as_type<float>(0u), "
      "as_type<float>(1065353216u)), -1.0, 1.0));\n"},
     {}},
    {"ps_2_0 constants are not clamped", "ps_2_0\nmov oC0, c1", {}, {"  oC0 = (C.c[1]);\n"}, {"clamp"}},
    {"a relative constant, and as a matrix operand",
     "vs_1_1\ndcl_position v0\nmov r0, c[a0.x + 4]\nm4x4 r1, v0, c[a0.x + 4]",
     {},
     {"  r0 = (vs_c(C, a0.x + 4));\n",
      "  r1 = (float4(dot((v0), (vs_c(C, a0.x + 4))), dot((v0), (vs_c(C, a0.x + 5))), dot((v0), (vs_c(C, a0.x + 6))), "
      "dot((v0), (vs_c(C, a0.x + 7)))));\n"},
     {}},
    {"a relative constant through another component", "vs_2_0\nmov r0, c[a0.z + 1]", {}, {"vs_c(C, a0.z + 1)"}, {}},
    {"a pixel program's relative read", "ps_2_0\nmov oC0, c[aL.x + 7]", {}, {"  oC0 = (ps_c(C, aL + 7));\n"}, {}},
    {"inputs a vertex program did not declare, and pixel colours",
     "vs_1_1\nmov r0, v7",
     {},
     {"  r0 = (" + kNoTexture + ");\n"},
     {}},
    {"a pixel program's v3 is v1", "ps_2_0\nmov oC0, v3", {}, {"  oC0 = (v1);\n"}, {}},
    {"t0 in ps_1_4 is tc0", "ps_1_4\nmov r0, t0", {}, {"  r0 = (tc0);\n"}, {}},
    {"booleans and integers by their packed entries",
     "vs_2_0\nmov r0, b5\nmov r1, b19\nmov r2, b3\nmov r3, i18",
     {},
     {"  r0 = (float4((C.b[1].y != 0u) ? 1.0 : 0.0));\n  r1 = (float4((C.b[0].w != 0u) ? 1.0 : 0.0));\n"
      "  r2 = (float4((C.b[0].w != 0u) ? 1.0 : 0.0));\n  r3 = (float4(C.i[2]));\n"},
     {}},
    {"def'd booleans and integers",
     "vs_2_0\ndefb b1, false\ndefi i4, -1, 2, -3, 2147483647\nmov r0, b1\nmov r1, i4",
     {},
     {"  r0 = (float4(false ? 1.0 : 0.0));\n  r1 = (float4(int4(-1, 2, -3, 2147483647)));\n"},
     {}},
    {"the address register read as a float4", "vs_1_1\nmov r0, a0", {}, {"  r0 = (float4(a0));\n"}, {}},
    {"source modifiers",
     "ps_1_4\nmov r0, r1_bias\nmov r0, -r1_bias\nmov r0, r1_bx2\nmov r0, -r1_bx2\nmov r0, 1-r1\n"
     "mov r0, r1_x2\nmov r0, -r1_x2\nmov r0, r1.x_dz\nmov r0, r1_dw",
     {},
     {"  r0 = ((r1 - 0.5));\n  r0 = ((-(r1 - 0.5)));\n  r0 = (((r1 - 0.5) * 2.0));\n  r0 = ((-((r1 - 0.5) * 2.0)));\n"
      "  r0 = ((1.0 - r1));\n  r0 = ((r1 * 2.0));\n  r0 = ((-(r1 * 2.0)));\n"
      "  r0 = (((r1).xxxx / ((r1).xxxx).z));\n  r0 = ((r1 / (r1).w));\n"},
     {}},
    {"abs modifiers", "vs_2_0\nmov r0, r1_abs\nmov r0, -r1_abs", {}, {"  r0 = (abs(r1));\n  r0 = ((-abs(r1)));\n"}, {}},
    {"result shifts and saturate",
     "ps_1_4\nadd_d2_sat r0, r1, r2\nmul_x4 r0.w, r1, r2\nmov_d8 r0, r1",
     {},
     {"  r0 = saturate(((r1 + r2) / 2.0));\n  r0.w = ((r1 * r2) * 4.0).w;\n  r0 = ((r1) / 8.0);\n"},
     {}},
    {"a write mask of 0 writes every component, a0 in its masked form",
     "vs_1_1\nmov r0.x, c0\nmov a0.x, c1",
     {},
     {"  r0 = (C.c[0]);\n  a0.xyzw = (int4(floor((C.c[1])))).xyzw;\n"},
     {"r0.x ="},
     [](Program& p) {
       // A mask of 0 is taken as all four components. The listing writes r0.x and a0.x, yet the
       // output must be a plain r0 assignment and a0.xyzw; the address register keeps its swizzle
       // even when every component is written.
       for (Instr& in : p.instrs) in.dst.mask = 0;
     }},
    {"vs_1_1 mov into a0 rounds down",
     "vs_1_1\nmov a0.x, c0.x",
     {},
     {"  a0.x = (int4(floor(((C.c[0]).xxxx)))).x;\n"},
     {}},
    {"vs_2_0 mova rounds to nearest",
     "vs_2_0\nmova a0.x, c0.x\nmov a0, c1",
     {},
     {"  a0.x = (int4(floor(((C.c[0]).xxxx) + 0.5))).x;\n  a0.xyzw = (int4(floor((C.c[1]) + 0.5))).xyzw;\n"},
     {}},
    {"the outputs by register",
     "vs_1_1\nmov oPos, c0\nmov oFog, c1.x\nmov oPts, c2.x\nmov oD1, c3\nmov oT7.xy, c4",
     {},
     {"  oPos = (C.c[0]);\n  oFog = ((C.c[1]).xxxx);\n  oPts = ((C.c[2]).xxxx);\n  oD1 = (C.c[3]);\n"
      "  oT7.xy = (C.c[4]).xy;\n"},
     {}},
    {"m3x2 rows",
     "vs_1_1\ndcl_position v0\nm3x2 r0.xy, v0, c8",
     {},
     {"  r0.xy = (float4(dot((v0).xyz, (C.c[8]).xyz), dot((v0).xyz, (C.c[9]).xyz), 0.0, 0.0)).xy;\n"},
     {}},
    {"m4x3 and m3x4 rows",
     "vs_1_1\nm4x3 r0.xyz, r1, c0\nm3x4 r2, r1, r4",
     {},
     {"  r0.xyz = (float4(dot((r1), (C.c[0])), dot((r1), (C.c[1])), dot((r1), (C.c[2])), 0.0)).xyz;\n"
      "  r2 = (float4(dot((r1).xyz, (r4).xyz), dot((r1).xyz, (r5).xyz), dot((r1).xyz, (r6).xyz), "
      "dot((r1).xyz, (r7).xyz)));\n"},
     {}},
    {"float literals bit for bit",
     "vs_1_1\ndef c0, 1, 0, -0, nan\ndef c1, inf, -inf, 1e-45, -2.5\nmov r0, c0\nmov r1, c1",
     {},
     {"  case 0: return float4(as_type<float>(1065353216u), as_type<float>(0u), as_type<float>(2147483648u), NAN);\n"
      "  case 1: return float4(INFINITY, (-INFINITY), as_type<float>(1u), as_type<float>(3223322624u));\n",
      "  r1 = (float4(INFINITY, (-INFINITY), as_type<float>(1u), as_type<float>(3223322624u)));\n"},
     {}},
    // Reads at or past the bank are zero unless a def gives them; the relative reads
    // are checked by the lookup function.
    {"a vertex constant past the bank",
     "vs_2_0\ndef c301, 1, 1, 1, 1\nmov r0, c300\nmov r1, c301\nmov r2, c[a0.x + 300]",
     {},
     {"  r0 = (float4(0.0));\n  r1 = (float4(as_type<float>(1065353216u),", "  r2 = (vs_c(C, a0.x + 300));\n"},
     {"C.c[300]"}},
    {"matrix rows past the bank",
     "vs_2_0\ndcl_position v0\nm4x4 r0, v0, c254",
     {},
     {"  r0 = (float4(dot((v0), (C.c[254])), dot((v0), (C.c[255])), dot((v0), (float4(0.0))), "
      "dot((v0), (float4(0.0)))));\n"},
     {"C.c[256]"}},
    {"the pixel bank ends at 224",
     "ps_2_0\nmov r0, c223\nmov r1, c224\nmov oC0, c[aL.x + 224]",
     {},
     {"static float4 ps_c(constant PSC& C, int i) {\n  return uint(i) < 224u ? C.c[i] : float4(0.0);\n}\n",
      "  r0 = (C.c[223]);\n  r1 = (float4(0.0));\n  oC0 = (ps_c(C, aL + 224));\n"},
     {"C.c[224]"}},
    {"ps_1_x past the bank, clamped", "ps_1_1\nmov r0, c300", {}, {"  r0 = (clamp(float4(0.0), -1.0, 1.0));\n"}, {}},
};

// Booleans are packed four to a vector: b5 is entry 5 / 4 = 1, component 5 % 4 = 1, hence
// C.b[1].y. Register numbers wrap, so b19 reads the same place as b3, C.b[0].w, and i18 reads
// C.i[2]. Matrix rows are checked against the bank one by one: m4x4 at c254 reads c254 and c255,
// then two zero rows.
TEST(Translation, OperandLines) {
  for (const LineCase& c : kOperandCases) expect_lines(c);
}

// What is refused, and the first of several errors.
struct ErrorCase {
  const char* name;
  const char* listing;
  const char* error;
  Function function = Function::by_kind;
  std::function<void(Program&)> alter = {};
};

// Where two operands of one instruction are bad, the message depends on the order in which
// operands are translated. For lrp that is the order of the emitted arguments, mix(source 2,
// source 1, source 0), so the bad modifier on source 2 is reported before the bad register in
// source 0.
const ErrorCase kErrorCases[] = {
    {"vs_3_0", "vs_3_0\nmov o0, v0", "vs_3_0 is not supported"},
    {"ps_3_0", "ps_3_0\nmov oC0, v0", "ps_3_0 is not supported"},
    {"depth output", "ps_2_0\nmov oC0, v0\nmov oDepth, v0.x", "depth output is not supported"},
    {"a pixel program as the vertex function", "ps_2_0\nmov oC0, v0", "not a vertex shader", Function::vertex},
    {"a vertex program as the fragment function", "vs_1_1\nmov oPos, v0", "not a pixel shader", Function::fragment},
    {"texbem", "ps_1_1\ntex t0\ntexbem t1, t0", "unsupported instruction texbem"},
    {"call", "vs_2_0\ncall l0\nret\nlabel l0\nret", "unsupported instruction call"},
    {"a label in the main program", "vs_2_0\nlabel l0\nret", "unsupported instruction label"},
    {"an unnamed opcode", "vs_2_0\nmov r0, c0", "unsupported instruction unknown", Function::by_kind,
     [](Program& p) { p.instrs[0].opcode = 50; }},
    {"ret inside a block", "vs_2_0\nif b0\nret\nendif", "ret inside a block is not supported"},
    {"an if without endif", "vs_2_0\nif b0\nmov r0, c0", "unbalanced control flow"},
    {"a rep without endrep", "vs_2_0\nrep i0", "unbalanced control flow"},
    {"a source register the programs cannot read", "vs_2_0\nmov r0, oPos", "unsupported source register type 4"},
    {"the not modifier outside if", "vs_2_0\nmov r0, !b0", "unsupported source modifier"},
    {"a relative destination", "vs_2_0\nmov r0, c0", "relative destination addressing is not supported",
     Function::by_kind, [](Program& p) { p.instrs[0].dst.relative = true; }},
    {"a predicated instruction", "vs_2_0\nmov (p0.x) r0, c0", "predicated instructions are not supported"},
    {"ps_1_4 writes a texture register", "ps_1_4\nmov t0, r0", "write to a texture coordinate register"},
    {"a pixel program writes oT", "ps_2_0\nmov oT0, r0", "pixel shader writes an output register"},
    {"a second render target", "ps_2_0\nmov oC1, r0", "multiple render targets are not supported"},
    {"a destination the programs cannot write", "vs_2_0\nmov i0, r0", "unsupported destination register type 7"},
    {"a comparison outside 1-6", "vs_2_0\nrep i0\nbreakc_ctl7 r0.x, r1.x\nendrep", "bad comparison"},
    // The first error wins: the sources before the write, lrp's source 2 before its 0.
    {"source error before destination error", "ps_2_0\nmov oT0, oPos", "unsupported source register type 4"},
    {"lrp reads source 2 first", "vs_2_0\nlrp r0, oPos, r1, !b0", "unsupported source modifier"},
    {"the first failing instruction", "vs_2_0\nmov r0, oD0\ncall l0", "unsupported source register type 5"},
};

TEST(Translation, Errors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    Program program = test::parse_listing(c.listing);
    if (c.alter) c.alter(program);
    // The key is the default one, so nothing refused in this table depends on textures, layout or
    // fog settings.
    Translation t = translate(program, {}, c.function);
    EXPECT_EQ(t.error, c.error);
    // No partial output may come back with an error. In the depth output row the first mov is
    // valid and the second is refused, and the text must still be empty. Both checks are EXPECT,
    // so a wrong message does not hide leftover text or stop the later rows.
    EXPECT_EQ(t.text, "");
  }
}

// Calls vertex_function directly because translate() starts with an empty error string each time
// and could not show whether a stale message is cleared.
TEST(Translation, SuccessClearsTheError) {
  std::string error = "left over";
  const std::string text = vertex_function(test::parse_listing("vs_1_1\nmov oPos, v0"), ShaderKey{}, error);
  EXPECT_NE(text, "");
  EXPECT_EQ(error, "");
}

// Two functions written out whole: the order of every part of the frame.
TEST(Translation, WholeVertexFunction) {
  // The comparison is exact, so a change to the order, spacing or set of declarations in the frame
  // has to be repeated here. The helper vs_c is expected although the listing has no relative
  // read, and oT0 to oT7 are declared whatever the key passes.
  ShaderKey key{};
  key.elements[0] = element(0, 0, 2);  // POSITION, FLOAT3
  key.elements[1] = element(5, 0, 1);  // TEXCOORD0, FLOAT2
  key.element_count = 2;
  // Passes coordinate set 0 alone, so of the eight oT registers just oT0 is copied to the output.
  // It is written through .xy, and its z and w keep the zeros of the declaration.
  key.texcoord_mask = 1;
  std::string error;
  const std::string text = vertex_function(
      test::parse_listing("vs_1_1\ndcl_position v0\ndcl_texcoord v1\nm4x4 oPos, v0, c0\nmov oT0.xy, v1"), key, error);
  EXPECT_EQ(error, "");
  // The index test in vs_c casts to uint, so a negative index fails it as well: -1 becomes
  // 4294967295, which is not below 256, and reads zero. The offset added to o.pos.xy is multiplied
  // by w so that it survives the perspective divide; a viewport.z of 800 moves x by 1/800 in a
  // space 2 wide, which is half of an 800th of the width.
  EXPECT_EQ(text,
            "static float4 vs_c(constant VSC& C, int i) {\n"
            "  return uint(i) < 256u ? C.c[i] : float4(0.0);\n"
            "}\n"
            "vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]], constant VSC& C [[buffer(9)]]) {\n"
            "  VOut o;\n"
            "  o.t0 = float4(0.0);\n"
            "  float4 r0 = float4(0.0);\n"
            "  int4 a0 = int4(0);\n"
            "  int aL = 0;\n"
            "  float4 oPos = float4(0.0, 0.0, 0.0, 1.0);\n"
            "  float4 oFog = float4(1.0);\n"
            "  float4 oPts = float4(0.0);\n"
            "  float4 oD0 = float4(0.0);\n"
            "  float4 oD1 = float4(0.0);\n"
            "  float4 oT0 = float4(0.0);\n"
            "  float4 oT1 = float4(0.0);\n"
            "  float4 oT2 = float4(0.0);\n"
            "  float4 oT3 = float4(0.0);\n"
            "  float4 oT4 = float4(0.0);\n"
            "  float4 oT5 = float4(0.0);\n"
            "  float4 oT6 = float4(0.0);\n"
            "  float4 oT7 = float4(0.0);\n"
            "  float4 v0 = in.a0;\n"
            "  float4 v1 = in.a1;\n"
            "  oPos = (float4(dot((v0), (C.c[0])), dot((v0), (C.c[1])), dot((v0), (C.c[2])), dot((v0), (C.c[3]))));\n"
            "  oT0.xy = (v1).xy;\n"
            "  o.pos = oPos;\n"
            "  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;\n"
            "  o.diffuse = saturate(oD0);\n"
            "  o.specular = saturate(oD1);\n"
            "  o.fogz = oFog.x;\n"
            "  o.t0 = oT0;\n"
            "  return o;\n"
            "}\n");
}

// Shows why texcoord needs a raw copy. In ps_1_1 the t registers are also destinations, as tex t0
// replaces its coordinate with the sampled colour, so in_t1 keeps the incoming value apart from
// t1. A copy is declared just for t1, the set that texcoord reads.
TEST(Translation, WholeFragmentFunction) {
  ShaderKey key{};
  key.texcoord_mask = 0b11;
  // Stage 0 alone gets a texture, and so one texture and sampler pair appears in the signature.
  // Stage 1 needs none, since texcoord t1 passes its coordinate on without sampling.
  key.stages[0].texture_kind = 1;
  key.fog_kind = 2;
  key.alpha_func = 5;
  std::string error;
  const std::string text = fragment_function(
      test::parse_listing("ps_1_1\ndef c1, 0.5, 0, 0, 1\ntex t0\ntexcoord t1\nmul r0, t0, t1\nadd r0, r0, c1"), key,
      error);
  EXPECT_EQ(error, "");
  // The def's values by their bit patterns: 1056964608 is 0x3F000000, or 0.5, and 1065353216 is
  // 0x3F800000, or 1.0. The string is expected twice, in the switch of ps_c for relative reads and
  // inline, clamped, where the add names c1 directly.
  const std::string c1 =
      "float4(as_type<float>(1056964608u), as_type<float>(0u), as_type<float>(0u), as_type<float>(1065353216u))";
  // In ps_c the switch comes before the range check, so a def takes precedence over the bank's own
  // value. At the end, r0 becomes cur, then fog is mixed in, then alpha is tested. A fog factor of
  // 1 keeps the colour and 0 gives the fog colour; the mix touches rgb alone, so the alpha tested
  // is the one the program produced.
  EXPECT_EQ(
      text,
      "static float4 ps_c(constant PSC& C, int i) {\n"
      "  switch (i) {\n"
      "  case 1: return " +
          c1 +
          ";\n"
          "  default: break;\n"
          "  }\n"
          "  return uint(i) < 224u ? C.c[i] : float4(0.0);\n"
          "}\n"
          "fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], constant PSC& C [[buffer(1)]], "
          "texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]]) {\n"
          "  float4 r0 = float4(0.0);\n"
          "  float4 r1 = float4(0.0);\n"
          "  float4 in_t1 = in.t1;\n"
          "  float4 v0 = in.diffuse;\n"
          "  float4 v1 = in.specular;\n"
          "  float4 t0 = in.t0;\n"
          "  float4 t1 = in.t1;\n"
          "  float4 t2 = float4(0.0);\n"
          "  float4 t3 = float4(0.0);\n"
          "  float4 t4 = float4(0.0);\n"
          "  float4 t5 = float4(0.0);\n"
          "  float4 t6 = float4(0.0);\n"
          "  float4 t7 = float4(0.0);\n"
          "  float4 oC0 = float4(0.0);\n"
          "  int aL = 0;\n"
          "  t0 = (tex0.sample(smp0, (t0).xy));\n"
          "  t1 = (float4(saturate(in_t1.xyz), 1.0));\n"
          "  r0 = (t0 * t1);\n"
          "  r0 = (r0 + clamp(" +
          c1 +
          ", -1.0, 1.0));\n"
          "  float4 cur = r0;\n"
          "  float f = saturate(in.fogz);\n"
          "  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);\n"
          "  if (!(round(cur.a * 255.0) > u.fog.w)) discard_fragment();\n"
          "  return cur;\n"
          "}\n");
}

}  // namespace
}  // namespace vl::gfx::sm
