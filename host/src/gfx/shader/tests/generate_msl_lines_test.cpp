// The generated source's edge cases, as keys and the lines that must appear (in order)
// or must not appear; and the reports of keys that name programs.
#include "vl/gfx/generate_msl.hpp"
#include "vl/gfx/sm/registry.hpp"

#include "ff_vertex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vl::gfx {
namespace {

// The parameters come as usage, index, type, but the aggregate stores the type before the usage.
// These are plain uint8_t values, so the compiler would not catch a swap.
VertexElement element(uint8_t usage, uint8_t index, uint8_t type = kDeclFloat4) {
  return {0, type, usage, index, 0, 0};
}

// A key with these elements, changed further by `edit`.
ShaderKey key(std::initializer_list<VertexElement> elements, const std::function<void(ShaderKey&)>& edit = {}) {
  // Value-initialised, so a field that a case leaves alone has a fixed value and element_count
  // starts at 0.
  ShaderKey k{};
  // The position in the list becomes the attribute number: with a normal first and POSITIONT
  // second, the position is read as in.a1. Nothing checks the bound, so the list must fit
  // k.elements.
  for (const VertexElement& e : elements) k.elements[k.element_count++] = e;
  // Runs last, so a case can override what the elements set up. An empty std::function must be
  // skipped, because calling it throws.
  if (edit) edit(k);
  return k;
}

// Stage i samples a texture of `kind` with coordinates of `components` from set `index`.
void textured(ShaderKey& k, int i, uint8_t components = 2, uint8_t kind = 1, uint8_t index = 0) {
  // Raises the stage count but never lowers it: textured(k, 1) on a fresh key gives 2 stages,
  // while a count of 3 set beforehand stays 3.
  if (k.stage_count <= i) k.stage_count = uint8_t(i + 1);
  StageKey& s = k.stages[i];
  s.color_op = 2;
  s.color_arg1 = 2;
  s.alpha_op = 2;
  s.alpha_arg1 = 2;
  s.texcoord_index = index;
  s.texcoord_components = components;
  s.texture_kind = kind;
}

// Leaves the second arguments alone, so cases with a two-argument operation set them separately.
// In the expected lines operation 2 passes argument 1 through, 4 multiplies, 7 adds and 24 is the
// dot product, while alpha operation 1 keeps the previous alpha. Arguments 0 to 6 read diffuse,
// cur, the stage's texture, the texture factor, specular, tmp and the stage constant; adding 0x20
// replicates the alpha.
void channel(StageKey& s, uint8_t color_op, uint8_t color_arg1, uint8_t alpha_op, uint8_t alpha_arg1) {
  s.color_op = color_op;
  s.color_arg1 = color_arg1;
  s.alpha_op = alpha_op;
  s.alpha_arg1 = alpha_arg1;
}

// Comes first wherever it is used, so its input is in.a0; kTexcoord0 follows it as in.a1.
const VertexElement kPosition = element(kUsagePosition, 0, kDeclFloat3);
const VertexElement kTexcoord0 = element(kUsageTexcoord, 0, kDeclFloat2);

// The entries are substrings of the whole source, not parsed lines. Leading spaces and newlines in
// them pin a statement to its place, and an entry of several lines demands that they be adjacent.
struct LineCase {
  const char* name;
  ShaderKey key;
  std::vector<std::string> in_order;  // each found after the one before it
  // Searched from the start of the text through both functions, so an entry must not occur
  // legitimately in the other stage.
  std::vector<std::string> absent;
};

// Uses EXPECT rather than ASSERT, so one failing line hides neither the remaining lines nor the
// following cases; the case name in the message tells them apart.
void expect_lines(const std::string& text, const LineCase& c) {
  size_t at = 0;
  for (const std::string& line : c.in_order) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << c.name << ": missing or out of order: " << line;
    // Continues behind the match, so text listed twice has to occur twice. After a miss the
    // position stays put, and the next line is still searched from the last good match.
    if (found != std::string::npos) at = found + line.size();
  }
  for (const std::string& line : c.absent)
    EXPECT_EQ(text.find(line), std::string::npos) << c.name << ": unexpected: " << line;
}

// The ordinary transformed path writes this. Screen-space positions and range fog put another
// value in o.fogz, so their cases demand its absence.
const std::string kFixedDistance = "  o.fogz = vpos.z;\n";
const std::string kSpotCone = "    float rho = dot(-dir, L.direction.xyz);\n";
// Shared by point and spot lights; a directional light has no position to measure from, so its
// case lists this as absent.
const std::string kPositional = "    float3 lv = L.position.xyz - vpos.xyz;\n    float d = length(lv);\n";

// Duplicates resolve differently by usage: the first POSITION wins, but the later COLOR of the
// same index does. The element type decides both the declaration and the conversion: type 6 is
// declared short2 and widened to float4(float2(in.a2), 0.0, 1.0).
std::vector<LineCase> vertex_cases() {
  return {
      {"the first of two positions", key({element(kUsagePosition, 0, kDeclFloat3), element(kUsagePosition, 0)}),
       {"  float4 P = in.a0;\n"}, {"in.a1;"}},
      {"POSITIONT stands for POSITION", key({element(kUsageNormal, 0), element(kUsagePositionT, 0)}),
       {"  float4 P = in.a1;\n"}, {}},
      {"no position of usage index 0", key({element(kUsagePosition, 1), element(kUsageBlendWeight, 0)}),
       {"  float4 P = float4(0.0, 0.0, 0.0, 1.0);\n"}, {"in.a0", "in.a1"}},
      {"the later COLOR 0 feeds vdiff", key({element(kUsageColor, 0, kDeclColor), element(kUsageColor, 0, kDeclColor)}),
       {"  float4 vdiff = in.a1;\n", "  float4 vspec = float4(0.0);\n"}, {"in.a0"}},
      {"COLOR 1 is specular and COLOR 2 ignored",
       key({element(kUsageColor, 2, kDeclColor), element(kUsageColor, 1, kDeclColor)}),
       {"  float4 vdiff = float4(1.0);\n", "  float4 vspec = in.a1;\n"}, {"in.a0"}},
      {"attribute types and input expressions",
       key({element(kUsagePosition, 0, 7), element(kUsageColor, 0, 5), element(kUsageColor, 1, 6),
            element(kUsageNormal, 0, 13), element(kUsageTexcoord, 0, 16)},
           [](ShaderKey& k) { k.lighting = 1; }),
       {"struct VIn {\n  short4 a0 [[attribute(0)]];\n  uchar4 a1 [[attribute(1)]];\n  short2 a2 [[attribute(2)]];\n"
        "  float4 a3 [[attribute(3)]];\n  float4 a4 [[attribute(4)]];\n};\n",
        "  float4 P = float4(in.a0);\n", "  float4 vdiff = float4(in.a1);\n",
        "  float4 vspec = float4(float2(in.a2), 0.0, 1.0);\n",
        "  N = (u.wv * float4(float4(in.a3.xyz * 1023.0, 1.0).xyz, 0.0)).xyz;\n"},
       {"  N = length(N)"}},
      {"normalised normals", key({kPosition, element(kUsageNormal, 0, kDeclFloat3)}, [](ShaderKey& k) {
         // The length test in the expected line keeps a zero normal at zero instead of dividing by
         // its length. The attribute-types case leaves this flag unset and expects no such line.
         k.normalize_normals = 1;
       }),
       {"  N = (u.wv * float4(in.a1.xyz, 0.0)).xyz;\n  N = length(N) > 0.0 ? normalize(N) : N;\n"}, {}},
      {"a normal of usage index 1 is no normal", key({kPosition, element(kUsageNormal, 1)}), {}, {"  N = (u.wv"}},
      {"screen-space positions", key({element(kUsagePositionT, 0)}, [](ShaderKey& k) { k.pretransformed = 1; }),
       {"  float3 N = float3(0.0);\n  float w = P.w != 0.0 ? 1.0 / P.w : 1.0;\n",
        "  float z = zr != 0.0 ? (P.z - u.depth_range.x) / zr : P.z;\n  o.pos = float4(ndc * w, z * w, w);\n"
        "  o.fogz = w;\n  o.diffuse = saturate(vdiff);\n"},
       {"u.wvp", "vpos = u.wv", kFixedDistance}},
      {"range fog", key({kPosition}, [](ShaderKey& k) { k.range_fog = 1; }),
       {"  vpos = u.wv * P;\n  o.fogz = length(vpos.xyz);\n"}, {kFixedDistance}},
      {"fog factor from the specular alpha", key({kPosition}, [](ShaderKey& k) { k.fog_kind = 2; }),
       {kFixedDistance, "  o.fogz = vspec.a;\n  return o;\n"}, {}},
      {"fog factor on the screen-space path", key({kPosition}, [](ShaderKey& k) {
         // The element is a plain POSITION, so it is this flag and not the usage that selects the
         // screen-space path.
         k.pretransformed = 1;
         // The specular alpha is assigned after the distance has been written, so the order of the
         // two expected lines decides which value reaches the fragment stage.
         k.fog_kind = 2;
       }),
       {"  o.fogz = w;\n", "  o.fogz = vspec.a;\n"}, {}},
      {"lighting with every slot empty", key({kPosition}, [](ShaderKey& k) { k.lighting = 1; }),
       {"  float4 mdiff = u.mat_diffuse;\n  float4 mamb = u.mat_ambient;\n  float4 mspec = u.mat_specular;\n"
        "  float4 memis = u.mat_emissive;\n"
        "  float3 la = float3(0.0);\n  float3 ld = float3(0.0);\n  float3 ls = float3(0.0);\n"
        "  float3 V = float3(0.0, 0.0, -1.0);\n"
        "  o.diffuse = saturate(float4(memis.rgb + mamb.rgb * (u.global_ambient.rgb + la) + mdiff.rgb * ld, "
        "mdiff.a));\n"
        "  o.specular = saturate(float4(mspec.rgb * ls, mspec.a));\n"},
       {"LightU L", "saturate(vdiff)", "  N = (u.wv"}},
      {"material colours from the vertex", key({kPosition}, [](ShaderKey& k) {
         k.lighting = 1;
         // Source 1 reads vdiff and 2 reads vspec. The 3 given to specular falls back to the
         // material uniform, as the zero sources of the preceding lighting case do. No COLOR
         // element is needed, because vdiff and vspec are declared with defaults.
         k.diffuse_source = 1;
         k.ambient_source = 2;
         k.emissive_source = 1;
         k.specular_source = 3;
       }),
       {"  float4 mdiff = vdiff;\n  float4 mamb = vspec;\n  float4 mspec = u.mat_specular;\n"
        "  float4 memis = vdiff;\n"},
       {}},
      {"a directional light without specular", key({kPosition}, [](ShaderKey& k) {
         k.lighting = 1;
         // The slot number becomes the index into u.lights, so this light is u.lights[2]. The
         // expected block runs straight on into o.diffuse, which shows that no later slot emits
         // anything.
         k.light_types[2] = 3;
       }),
       {"  {\n    LightU L = u.lights[2];\n    float3 dir;\n    float att = 1.0;\n    dir = -L.direction.xyz;\n"
        "    float ndl = max(dot(N, dir), 0.0);\n"
        "    la += att * L.ambient.rgb;\n    ld += att * ndl * L.diffuse.rgb;\n  }\n  o.diffuse"},
       {kPositional, kSpotCone, "if (ndl > 0.0)", "u.lights[0]"}},
      {"a point light", key({kPosition}, [](ShaderKey& k) {
         k.lighting = 1;
         // Attenuation is the reciprocal of a quadratic in d: with p0.z = 1, p0.w = 0, p1.x = 0.25
         // and d = 2, den is 2 and att is 0.5, unless d exceeds p0.x. At d = 0 the direction is a
         // fixed +Z, which avoids dividing by zero.
         k.light_types[0] = 1;
       }),
       {"    LightU L = u.lights[0];\n    float3 dir;\n    float att = 1.0;\n" + kPositional +
        "    dir = d > 0.0 ? lv / d : float3(0.0, 0.0, 1.0);\n"
        "    float den = L.p0.z + L.p0.w * d + L.p1.x * d * d;\n"
        "    att = d > L.p0.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n"
        "    float ndl = max(dot(N, dir), 0.0);\n"},
       {kSpotCone, "-L.direction"}},
      {"point and spot lights with local-viewer specular", key({kPosition}, [](ShaderKey& k) {
         k.lighting = 1;
         k.local_viewer = 1;
         k.specular_enable = 1;
         // Slots 1 and 7 leave a gap and use the last index. The second kPositional is searched
         // after u.lights[7], so the point light's copy cannot satisfy it.
         k.light_types[1] = 1;
         // Between the two cone limits the spot factor is a power of the relative position: with
         // p1.y = 0.9, p1.z = 0.5, p0.y = 1 and rho = 0.7 it is 0.2 / 0.4 = 0.5. The 1e-6 floor
         // keeps the divisor above zero when the limits coincide.
         k.light_types[7] = 2;
       }),
       {"  float3 V = normalize(-vpos.xyz);\n", "    LightU L = u.lights[1];\n",
        "    if (ndl > 0.0) { float3 H = normalize(dir + V); ls += att * pow(max(dot(N, H), 0.0), u.mat_power.x) * "
        "L.specular.rgb; }\n  }\n",
        "    LightU L = u.lights[7];\n", kPositional,
        "    att = d > L.p0.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n" + kSpotCone +
            "    float spot = rho > L.p1.y ? 1.0 : (rho <= L.p1.z ? 0.0 : pow(max((rho - L.p1.z) / max(L.p1.y - "
            "L.p1.z, 1e-6), 0.0), L.p0.y));\n    att *= spot;\n    float ndl",
        "    if (ndl > 0.0)"},
       {}},
      {"an unknown light type lights as a point light", key({kPosition}, [](ShaderKey& k) {
         k.lighting = 1;
         // 9 lies outside the types 1 to 3 of the other cases; the light still measures a distance
         // but gets no cone.
         k.light_types[4] = 9;
       }),
       {"    LightU L = u.lights[4];\n    float3 dir;\n    float att = 1.0;\n" + kPositional}, {kSpotCone}},
  };
}

std::vector<LineCase> texcoord_cases() {
  // The element has four components, so the swizzle in the expected text comes from the component
  // count alone. The 1.0 follows the last component used: one gives (x, 1, 0, 0), two give (x, y,
  // 1, 0).
  const auto stage0 = [](uint8_t components, uint8_t gen, bool local_viewer = false) {
    return key({kPosition, element(kUsageTexcoord, 0, kDeclFloat4)}, [=](ShaderKey& k) {
      textured(k, 0, components);
      // Modes 1 to 3 replace the set's coordinates and ignore the component count; mode 4 still
      // reads the set.
      k.stages[0].texcoord_gen = gen;
      k.local_viewer = local_viewer;
    });
  };
  return {
      {"one component", stage0(1, 0), {"  float4 t0 = float4((in.a1).x, 1.0, 0.0, 0.0);\n  o.t0 = t0;\n"}, {}},
      {"two components", stage0(2, 0), {"  float4 t0 = float4((in.a1).xy, 1.0, 0.0);\n"}, {}},
      {"three components", stage0(3, 0), {"  float4 t0 = float4((in.a1).xyz, 1.0);\n"}, {}},
      {"four components", stage0(4, 0), {"  float4 t0 = in.a1;\n"}, {}},
      {"no component count", stage0(0, 0), {"  float4 t0 = in.a1;\n"}, {}},
      {"camera-space normal", stage0(2, 1), {"  float4 t0 = float4(N, 1.0);\n"}, {}},
      {"camera-space position", stage0(2, 2), {"  float4 t0 = float4(vpos.xyz, 1.0);\n"}, {}},
      {"reflection, distant viewer", stage0(2, 3),
       {"  float4 t0 = float4(reflect(float3(0.0, 0.0, 1.0), N), 1.0);\n"}, {}},
      {"reflection, local viewer", stage0(2, 3, true),
       {"  float4 t0 = float4(reflect(normalize(vpos.xyz), N), 1.0);\n"}, {}},
      {"sphere map passes the layout's set", stage0(2, 4), {"  float4 t0 = float4((in.a1).xy, 1.0, 0.0);\n"}, {}},
      {"no element for the set", key({kPosition}, [](ShaderKey& k) { textured(k, 0, 2, 1, 3); }),
       {"  float4 t0 = float4(0.0, 0.0, 0.0, 1.0);\n"}, {}},
      {"the later element of a set, index 8 ignored",
       key({element(kUsageTexcoord, 1, kDeclFloat2), element(kUsageTexcoord, 1, kDeclFloat2),
            element(kUsageTexcoord, 8, kDeclFloat2)},
           [](ShaderKey& k) { textured(k, 0, 2, 1, 1); }),
       {"  float4 t0 = float4((in.a1).xy, 1.0, 0.0);\n"}, {"in.a0", "in.a2"}},
      {"the stage's own texture matrix", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         // Stage 1 reads set 0, which separates the two numbers: the coordinates come from the
         // set's attribute in.a1, the matrix from the stage's own slot, u.tex[1].
         textured(k, 1, 2, 1, 0);
         // A nonzero count switches the matrix on. As two components are padded to (x, y, 1, 0),
         // the third column of the matrix acts as a translation.
         k.stages[1].transform_count = 3;
       }),
       {"  float4 t1 = float4((in.a1).xy, 1.0, 0.0);\n  t1 = u.tex[1] * t1;\n  o.t1 = t1;\n"}, {"u.tex[0]"}},
      {"a stage without a texture passes no coordinates", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         k.stage_count = 2;
         // Stage 0 has an operation but no texture, so its sample is constant white. Stage 1 keeps
         // the name t1 instead of moving down to t0.
         k.stages[0].color_op = 2;
         textured(k, 1, 2, 1, 0);
       }),
       {"  float4 t1;\n};\n", "  float4 t1 = ", "  float4 tx0 = float4(1.0);\n"},
       {"  float4 t0", "o.t0", "tex0", "smp0", "in.t0"}},
      {"stage count 0", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         textured(k, 0);
         // Must follow textured(), which has just raised the count to 1. Stage 0 stays fully
         // described, yet nothing of it may appear.
         k.stage_count = 0;
       }),
       {}, {"t0", "tx0", "tex0"}},
  };
}

std::vector<LineCase> fragment_cases() {
  // The divisor is the component numbered by the transform count, or by the set's component count
  // when that is 0, and never lower than y. So (0, 3) divides by z, (4, 2) by w and (1, 4) by y.
  const auto projected = [](uint8_t transform_count, uint8_t components, uint8_t is_projected = 1) {
    return key({kPosition, kTexcoord0}, [=](ShaderKey& k) {
      textured(k, 0, components);
      k.stages[0].transform_count = transform_count;
      k.stages[0].projected = is_projected;
    });
  };
  return {
      {"projected, three components", projected(0, 3), {"  float4 tx0 = tex0.sample(smp0, (in.t0.xy / in.t0.z));\n"}, {}},
      {"projected, four components", projected(0, 4), {"(in.t0.xy / in.t0.w)"}, {}},
      {"projected, two components", projected(0, 2), {"(in.t0.xy / in.t0.y)"}, {}},
      {"projected by a count of 4", projected(4, 2), {"(in.t0.xy / in.t0.w)"}, {}},
      {"projected by a count of 3", projected(3, 4), {"(in.t0.xy / in.t0.z)"}, {}},
      {"projected by a count of 2", projected(2, 4), {"(in.t0.xy / in.t0.y)"}, {}},
      {"projected by a count of 1", projected(1, 4), {"(in.t0.xy / in.t0.y)"}, {}},
      {"not projected", projected(4, 4, 0), {"  float4 tx0 = tex0.sample(smp0, in.t0.xy);\n"}, {" / in.t0"}},
      {"a cube texture", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         textured(k, 0, 3, 2);
         // Set to show that a cube lookup ignores it: the direction in.t0.xyz is passed undivided.
         k.stages[0].projected = 1;
       }),
       {"  float4 t0;\n", ", texturecube<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]]) {\n",
        "  float4 tx0 = tex0.sample(smp0, in.t0.xyz);\n"},
       {"texture2d"}},
      {"texture and sampler slot i is stage i", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         // textured() keeps this larger count. Stage 0 binds nothing, and stages 1 and 2 still use
         // texture and sampler slots 1 and 2.
         k.stage_count = 3;
         k.stages[0].color_op = 2;
         textured(k, 1, 2, 2);
         textured(k, 2, 2, 1);
       }),
       {"constant FSU& u [[buffer(0)]], texturecube<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]], "
        "texture2d<float> tex2 [[texture(2)]], sampler smp2 [[sampler(2)]]) {\n",
        "  float4 tx0 = float4(1.0);\n", "  float4 tx1 = tex1.sample(smp1, in.t1.xyz);\n",
        "  float4 tx2 = tex2.sample(smp2, in.t2.xy);\n"},
       {"tex0"}},
      {"a disabled alpha carries the previous alpha on", key({}, [](ShaderKey& k) {
         k.stage_count = 3;
         // No stage has run yet, so the previous alpha here is that of the diffuse colour; from
         // stage 1 on it is cur.a.
         channel(k.stages[0], 2, 0, 1, 0);
         channel(k.stages[1], 2, 4, 1, 0);
         channel(k.stages[2], 7, 1, 0, 0);
         k.stages[2].color_arg2 = 3;
       }),
       {"  float4 tx0 = float4(1.0);\n  cur = saturate(float4((diffuse).rgb, diffuse.a));\n",
        "  float4 tx1 = float4(1.0);\n  cur = saturate(float4((specular).rgb, cur.a));\n",
        "  cur = saturate(float4((cur + u.texture_factor).rgb, cur.a));\n  return cur;\n"},
       {}},
      {"the alpha operation of its own", key({}, [](ShaderKey& k) {
         k.stage_count = 2;
         channel(k.stages[0], 2, 0, 2, 3);
         // 0x21 is argument 1 with the 0x20 bit, giving cur.aaaa, and argument 6 below picks the
         // constant by stage number, u.stage_constant[1].
         channel(k.stages[1], 2, 1, 4, 0x21);
         k.stages[1].alpha_arg2 = 6;
       }),
       {"  cur = saturate(float4((diffuse).rgb, (u.texture_factor).a));\n",
        "  cur = saturate(float4((cur).rgb, (cur.aaaa * u.stage_constant[1]).a));\n"},
       {}},
      {"a stage writing tmp", key({}, [](ShaderKey& k) {
         k.stage_count = 2;
         channel(k.stages[0], 2, 4, 1, 0);
         channel(k.stages[1], 4, 5, 1, 0);
         // Stage 0 leaves cur untouched, so stage 1 multiplies tmp by the initial diffuse colour,
         // and its disabled alpha comes from cur, not tmp.
         k.stages[0].result_temp = 1;
         k.stages[1].color_arg2 = 1;
       }),
       {"  tmp = saturate(float4((specular).rgb, diffuse.a));\n", "  cur = saturate(float4((tmp * cur).rgb, cur.a));\n"},
       {}},
      {"DOTPRODUCT3 takes its alpha from the colour", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         textured(k, 0);
         // Has to come after textured(), which would reset the operations. The alpha side asks for
         // texture factor times specular, and the case proves it is dropped. With both colours at
         // (0.5, 0.5, 1) the vectors are (0, 0, 1), the dot product is 1, and it fills rgb and
         // alpha alike.
         channel(k.stages[0], 24, 2, 4, 3);
         k.stages[0].color_arg2 = 0;
         k.stages[0].alpha_arg2 = 4;
       }),
       {"  cur = saturate(float4((float4(saturate(dot((tx0.rgb - 0.5) * 2.0, (diffuse.rgb - 0.5) * 2.0)))).rgb, "
        "(float4(saturate(dot((tx0.rgb - 0.5) * 2.0, (diffuse.rgb - 0.5) * 2.0)))).a));\n"},
       {"u.texture_factor"}},
      {"specular, then fog, then the alpha test", key({kPosition}, [](ShaderKey& k) {
         k.stage_count = 1;
         channel(k.stages[0], 2, 0, 1, 0);
         k.specular_enable = 1;
         k.fog_kind = 1;
         k.fog_mode = 3;
         // Function 7 compares with >=. Alpha is scaled to 0..255 and rounded first: 0.502 becomes
         // 128 and passes a reference of 128.
         k.alpha_func = 7;
       }),
       {"  cur = saturate(float4((diffuse).rgb, diffuse.a));\n  cur.rgb = saturate(cur.rgb + specular.rgb);\n"
        "  float d = in.fogz;\n",
        "  if (!(round(cur.a * 255.0) >= u.fog.w)) discard_fragment();\n  return cur;\n}\n"},
       {}},
      {"the coordinate sets of the textured stages", key({kPosition, kTexcoord0}, [](ShaderKey& k) {
         k.stage_count = 3;
         textured(k, 0);
         k.stages[1].color_op = 2;
         // The members of VOut keep their stage numbers, so t2 directly follows t0 with no t1
         // between them.
         textured(k, 2, 3, 2);
       }),
       {"  float fogz;\n  float4 t0;\n  float4 t2;\n};\n"}, {"  float4 t1;\n", "VSC", "PSC"}},
  };
}

TEST(GeneratedSource, VertexStageLines) {
  // generate_msl returns both stages as one string, so the absent lines of a vertex case are
  // checked against the fragment function too.
  for (const LineCase& c : vertex_cases()) expect_lines(generate_msl(c.key), c);
}

TEST(GeneratedSource, TexcoordLines) {
  for (const LineCase& c : texcoord_cases()) expect_lines(generate_msl(c.key), c);
}

TEST(GeneratedSource, FragmentLines) {
  for (const LineCase& c : fragment_cases()) expect_lines(generate_msl(c.key), c);
}

// With a pixel program the vertex stage zero-fills every set the program reads, also
// past the stage count, and writes the sets its stages take part with.
TEST(FixedFunctionVertex, CoordinatesForAPixelProgram) {
  // Calls ff_vertex directly, because generate_msl returns an empty string for a pixel program
  // hash that is not registered.
  const ShaderKey k = key({kPosition, kTexcoord0}, [](ShaderKey& k) {
    k.ps_hash = 0x51;
    k.stage_count = 2;
    k.stages[0].texcoord_components = 2;
    k.stages[1].texture_kind = 1;
    // 0x21 has bits 0 and 5 set, so t0 and t5 are zero-filled. Stage 0 then overwrites t0; t5 lies
    // past the two stages and stays zero. Stage 1 has a texture, but bit 1 is clear, so t1 must
    // not appear.
    k.texcoord_mask = 0x21;
  });
  expect_lines(ff_vertex(k), {"pixel program", k,
                              {"  VOut o;\n  o.t0 = float4(0.0);\n  o.t5 = float4(0.0);\n  float4 P = in.a0;\n",
                               "  float4 t0 = float4((in.a1).xy, 1.0, 0.0);\n  o.t0 = t0;\n  return o;\n"},
                              {"t1", "float4 t5"}});
}

struct Reported {
  std::vector<std::string> texts;
  std::string log;
};

// Three calls with one key, so a report made on each call would show up three times in the log.
Reported generate_three_times(const ShaderKey& k) {
  Reported r;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) r.texts.push_back(generate_msl(k));
  r.log = testing::internal::GetCapturedStderr();
  return r;
}

// Sets just the kind, the major version and the hash, with no instructions: enough to be found by
// hash, not to be translated.
std::shared_ptr<sm::Program> program(bool pixel, uint64_t hash) {
  auto p = std::make_shared<sm::Program>();
  p->pixel = pixel;
  p->major = 2;
  p->hash = hash;
  return p;
}

// A key naming a program that is not registered, or that does not translate, gives no
// source and one report per hash, never the fixed-function stages.
TEST(GeneratedSource, ProgramsReportedOnce) {
  sm::register_program(program(false, 0x3200000000000011ull));
  sm::register_program(program(true, 0x3200000000000022ull));
  struct Row {
    uint64_t vs, ps;
    const char* log;
  };
  // Each expected report needs a hash that has not been reported yet. The third row shows that a
  // missing vertex program hides the missing pixel one. The fourth shows that both lookups precede
  // translation: vertex program 11 is registered, and its translation failure is first reported by
  // the fifth row.
  const Row rows[] = {
      {0x3200000000000001ull, 0, "[SHADER] 3200000000000001: vertex program not registered\n"},
      {0, 0x3200000000000002ull, "[SHADER] 3200000000000002: pixel program not registered\n"},
      {0x3200000000000003ull, 0x3200000000000004ull, "[SHADER] 3200000000000003: vertex program not registered\n"},
      {0x3200000000000011ull, 0x3200000000000005ull, "[SHADER] 3200000000000005: pixel program not registered\n"},
      {0x3200000000000011ull, 0,
       "[SHADER] 3200000000000011: vertex translation failed: shader programs are not translated yet\n"},
      {0, 0x3200000000000022ull,
       "[SHADER] 3200000000000022: pixel translation failed: shader programs are not translated yet\n"},
  };
  for (const Row& row : rows) {
    const Reported r = generate_three_times(key({kPosition}, [&](ShaderKey& k) {
      k.vs_hash = row.vs;
      k.ps_hash = row.ps;
    }));
    for (const std::string& text : r.texts) EXPECT_EQ(text, "") << row.log;
    // Compares the whole captured log, so a repeated or additional report fails as well as a
    // missing one.
    EXPECT_EQ(r.log, row.log);
  }
}

}  // namespace
}  // namespace vl::gfx
