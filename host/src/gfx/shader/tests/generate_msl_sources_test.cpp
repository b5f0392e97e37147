// Two complete generated sources, written out by hand line by line.
#include "vl/gfx/generate_msl.hpp"

#include "draw_cases.hpp"
#include "ff_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl::gfx {
namespace {

// Starts both expected sources, whether or not a key uses lights or textures. Every member is a
// float4, a float4x4 or made of them, so there is no padding: LightU takes 7 * 16 = 112 bytes, the
// lights in VSU start at 768 and VSU ends at 1664, and FSU takes 176. The compile test holds these
// offsets against the C++ blocks, so a member changed here has to change there too.
const std::string kDeclarations =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "struct LightU { float4 diffuse; float4 specular; float4 ambient; float4 position; float4 direction; float4 p0; "
    "float4 p1; };\n"
    "struct VSU { float4x4 wvp; float4x4 wv; float4x4 tex[8]; float4 viewport; float4 depth_range; float4 "
    "global_ambient; float4 mat_diffuse; float4 mat_ambient; float4 mat_specular; float4 mat_emissive; float4 "
    "mat_power; LightU lights[8]; };\n"
    "struct FSU { float4 texture_factor; float4 fog_color; float4 fog; float4 stage_constant[8]; };\n";

// No programs, no vertex elements and no texture stage: the diffuse colour, unfogged and
// untested, with the vertex inputs falling back to their defaults.
TEST(GeneratedSource, EmptyKey) {
  // VIn keeps one attribute even without elements, though vs_main never reads it. The shift added
  // to o.pos.xy is half a pixel: in a viewport 640 wide a pixel spans 2/640 of clip space, and
  // 1/640 is added. Multiplying by o.pos.w lets the shift survive the perspective divide.
  const std::string expected = kDeclarations +
                               "struct VIn {\n"
                               "  float4 a0 [[attribute(0)]];\n"
                               "};\n"
                               "struct VOut {\n"
                               "  float4 pos [[position]];\n"
                               "  float4 diffuse;\n"
                               "  float4 specular;\n"
                               "  float fogz;\n"
                               "};\n"
                               "vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]]) {\n"
                               "  VOut o;\n"
                               "  float4 P = float4(0.0, 0.0, 0.0, 1.0);\n"
                               "  float4 vdiff = float4(1.0);\n"
                               "  float4 vspec = float4(0.0);\n"
                               "  float4 vpos = float4(0.0, 0.0, 0.0, 1.0);\n"
                               "  float3 N = float3(0.0);\n"
                               "  o.pos = u.wvp * P;\n"
                               "  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;\n"
                               "  vpos = u.wv * P;\n"
                               "  o.fogz = vpos.z;\n"
                               "  o.diffuse = saturate(vdiff);\n"
                               "  o.specular = saturate(vspec);\n"
                               "  return o;\n"
                               "}\n"
                               "fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]]) {\n"
                               "  float4 diffuse = in.diffuse;\n"
                               "  float4 specular = in.specular;\n"
                               "  float4 cur = diffuse;\n"
                               "  float4 tmp = float4(0.0);\n"
                               "  return cur;\n"
                               "}\n";
  EXPECT_EQ(generate_msl(ShaderKey{}), expected);
}

// The default device state with FVF 0x144 (XYZRHW, DIFFUSE, TEX1), a 2D texture on stage
// 0 and the alpha test GREATER: screen-space vertices, no lighting, MODULATE of the
// texture and the diffuse colour with the texture's alpha.
TEST(GeneratedSource, PretransformedTexturedAlphaTested) {
  FixedFunctionState state = test::default_state();
  state.render_states[15] = 1;  // ALPHATESTENABLE
  // GREATER is strict, unlike the >= of function 7: an alpha that rounds to 200 is discarded at a
  // reference of 200. The reference stays out of the text, which reads it from u.fog.w.
  state.render_states[25] = 5;  // ALPHAFUNC GREATER
  // 16 bytes of XYZRHW, 4 of colour and 8 for one coordinate pair; the other streams get 0.
  const uint16_t strides[8] = {28};
  // The remaining seven entries are value-initialised, and the expected source binds a texture for
  // stage 0 alone.
  const TextureKind textures[8] = {TextureKind::texture_2d};
  const ShaderKey key =
      build_pipeline_key(state, layout_from_fvf(0x144), strides, textures, true, true, nullptr, nullptr).shader;

  // The position is already projected, so vs_main undoes the divide that follows it: P.w = 0.5
  // gives w = 2, and ndc * 2 divided by 2 is ndc again. A P.w of 0 uses w = 1 instead of dividing
  // by zero. With the viewport at x = 0, 640 wide, and depth_range.z = 0, P.x = 319.5 maps to 320
  // / 640 * 2 - 1 = 0, the centre.
  const std::string expected =
      kDeclarations +
      "struct VIn {\n"
      "  float4 a0 [[attribute(0)]];\n"
      "  float4 a1 [[attribute(1)]];\n"
      "  float4 a2 [[attribute(2)]];\n"
      "};\n"
      "struct VOut {\n"
      "  float4 pos [[position]];\n"
      "  float4 diffuse;\n"
      "  float4 specular;\n"
      "  float fogz;\n"
      "  float4 t0;\n"
      "};\n"
      "vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]]) {\n"
      "  VOut o;\n"
      "  float4 P = in.a0;\n"
      "  float4 vdiff = in.a1;\n"
      "  float4 vspec = float4(0.0);\n"
      "  float4 vpos = float4(0.0, 0.0, 0.0, 1.0);\n"
      "  float3 N = float3(0.0);\n"
      "  float w = P.w != 0.0 ? 1.0 / P.w : 1.0;\n"
      "  float2 ndc = (P.xy + float2(u.depth_range.z, 0.0) + 0.5 - u.viewport.xy) / u.viewport.zw * float2(2.0, "
      "-2.0) + float2(-1.0, 1.0);\n"
      "  float zr = u.depth_range.y - u.depth_range.x;\n"
      "  float z = zr != 0.0 ? (P.z - u.depth_range.x) / zr : P.z;\n"
      "  o.pos = float4(ndc * w, z * w, w);\n"
      "  o.fogz = w;\n"
      "  o.diffuse = saturate(vdiff);\n"
      "  o.specular = saturate(vspec);\n"
      "  float4 t0 = float4((in.a2).xy, 1.0, 0.0);\n"
      "  o.t0 = t0;\n"
      "  return o;\n"
      "}\n"
      "fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], texture2d<float> tex0 "
      "[[texture(0)]], sampler smp0 [[sampler(0)]]) {\n"
      "  float4 diffuse = in.diffuse;\n"
      "  float4 specular = in.specular;\n"
      "  float4 cur = diffuse;\n"
      "  float4 tmp = float4(0.0);\n"
      "  float4 tx0 = tex0.sample(smp0, in.t0.xy);\n"
      "  cur = saturate(float4((tx0 * diffuse).rgb, (tx0).a));\n"
      "  if (!(round(cur.a * 255.0) > u.fog.w)) discard_fragment();\n"
      "  return cur;\n"
      "}\n";
  EXPECT_EQ(generate_msl(key), expected);
}

// The text depends on the key's bytes alone: keys built again from the same states, and
// generated in the other order, give the same bytes.
TEST(GeneratedSource, EqualKeysGiveIdenticalText) {
  const std::vector<test::DrawCase> cases = test::all_draw_cases();
  // Holds the texts by case index, so the second pass can compare each one although it runs
  // backwards.
  std::vector<std::string> first;
  for (const test::DrawCase& c : cases) first.push_back(generate_msl(c.key()));
  // Testing before the decrement makes the unsigned index safe: three cases visit 2, 1, 0, and an
  // empty table never enters the loop. The reversed order exposes anything one call leaves behind
  // for the next.
  for (size_t i = cases.size(); i-- > 0;) {
    // Needed beside the comparison, since two failed generations would both be empty and compare
    // equal.
    EXPECT_FALSE(first[i].empty()) << cases[i].name;
    EXPECT_EQ(generate_msl(cases[i].key()), first[i]) << cases[i].name;
  }
}

}  // namespace
}  // namespace vl::gfx
