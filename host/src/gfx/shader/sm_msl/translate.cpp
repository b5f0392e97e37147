// The frame of a translated program: the checks, the constant-lookup helper, the
// signature and bindings, every register the program may touch declared with its start
// value, the inputs, and after the body the copies of the result registers into the
// function's outputs.
#include "vl/gfx/sm/translate.hpp"

#include "translator.hpp"
#include "vl/gfx/msl_pieces.hpp"
#include "vl/gfx/sm/opcodes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace vl::gfx::sm {
namespace {

// The text on success; on failure nothing, with the error.
std::string result(const Translator& t, std::string text, std::string& error) {
  error = t.error;
  return t.error.empty() ? std::move(text) : std::string();
}

// The value of the vertex input with this usage: the first layout element that has it,
// or (0, 0, 0, 1) when the layout has none.
std::string input_value(const ShaderKey& key, uint8_t usage, uint8_t usage_index) {
  const int count = std::min<int>(key.element_count, 16);
  for (int i = 0; i < count; ++i) {
    const VertexElement& e = key.elements[i];
    if (e.usage == usage && e.usage_index == usage_index) return msl_input_expr(e, uint32_t(i));
  }
  return "float4(0.0, 0.0, 0.0, 1.0)";
}

// The interpolated texture coordinate n, zero when the vertex stage passes no such set.
std::string texcoord_value(const ShaderKey& key, int n) {
  return (key.texcoord_mask >> n) & 1 ? fmt::format("in.t{}", n) : "float4(0.0)";
}

}  // namespace

void Translator::collect() {
  for (const Instr& in : program.instrs) {
    const Dst& d = in.dst;
    if (in.opcode == op::dcl && d.type == Reg::input && !program.pixel) inputs[d.index] = {in.usage, in.usage_index};
    if (in.opcode == op::defb) bool_defs[d.index] = in.imm[0] != 0;
    if (in.opcode == op::defi)
      int_defs[d.index] = {int32_t(in.imm[0]), int32_t(in.imm[1]), int32_t(in.imm[2]), int32_t(in.imm[3])};
    if (in.opcode == op::def)
      float_defs[d.index] = {std::bit_cast<float>(in.imm[0]), std::bit_cast<float>(in.imm[1]),
                             std::bit_cast<float>(in.imm[2]), std::bit_cast<float>(in.imm[3])};

    // Every temporary an operand names; a matrix operand reads its rows. Operands an
    // instruction lacks are r0, which the body reads in their place.
    if (d.type == Reg::temp) temp_count = std::max<uint32_t>(temp_count, d.index + 1);
    for (int k = 0; k < 4; ++k) {
      if (in.src[k].type != Reg::temp) continue;
      const bool matrix = k == 1 && in.opcode >= op::m4x4 && in.opcode <= op::m3x2;
      temp_count = std::max<uint32_t>(temp_count, in.src[k].index + (matrix ? matrix_rows(in.opcode) : 1));
    }
  }
  if (program.pixel && model1()) temp_count = std::max<uint32_t>(temp_count, 2);
}

std::string Translator::helpers(const char* name, uint32_t count) const {
  const char* prefix = program.pixel ? "ps" : "vs";
  std::string text = fmt::format("static float4 {}_c(constant {}& C, int i) {{\n", prefix, name);
  if (!float_defs.empty()) {
    text += "  switch (i) {\n";
    for (const auto& [n, v] : float_defs)
      text += fmt::format("  case {}: return float4({}, {}, {}, {});\n", n, float_lit(v[0]), float_lit(v[1]),
                          float_lit(v[2]), float_lit(v[3]));
    text += "  default: break;\n  }\n";
  }
  text += fmt::format("  return uint(i) < {}u ? C.c[i] : float4(0.0);\n}}\n", count);
  return text;
}

void Translator::declare_temps(std::string& out) const {
  for (uint32_t n = 0; n < temp_count; ++n) out += fmt::format("  float4 r{} = float4(0.0);\n", n);
}

std::string vertex_function(const Program& program, const ShaderKey& key, std::string& error) {
  Translator t(program, key);
  if (program.pixel) t.fail("not a vertex shader");
  if (program.major >= 3) t.fail("vs_3_0 is not supported");
  if (!t.error.empty()) return result(t, {}, error);

  t.collect();
  std::string text = t.helpers("VSC", kVertexConstants);
  text += "vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]], constant VSC& C [[buffer(9)]]) {\n";
  text += "  VOut o;\n";
  for (int n = 0; n < 8; ++n)
    if ((key.texcoord_mask >> n) & 1) text += fmt::format("  o.t{} = float4(0.0);\n", n);
  t.declare_temps(text);
  text += "  int4 a0 = int4(0);\n  int aL = 0;\n";
  text += "  float4 oPos = float4(0.0, 0.0, 0.0, 1.0);\n  float4 oFog = float4(1.0);\n  float4 oPts = float4(0.0);\n";
  text += "  float4 oD0 = float4(0.0);\n  float4 oD1 = float4(0.0);\n";
  for (int n = 0; n < 8; ++n) text += fmt::format("  float4 oT{} = float4(0.0);\n", n);
  for (const auto& [n, usage] : t.inputs)
    text += fmt::format("  float4 v{} = {};\n", n, input_value(key, usage.first, usage.second));
  if (!t.body(text)) return result(t, {}, error);

  // The half-pixel offset moves Direct3D's pixel centres onto Metal's.
  text += "  o.pos = oPos;\n";
  text += "  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;\n";
  text += "  o.diffuse = saturate(oD0);\n  o.specular = saturate(oD1);\n";
  text += key.fog_kind == 1 ? "  o.fogz = oPos.w;\n" : "  o.fogz = oFog.x;\n";
  for (int n = 0; n < 8; ++n)
    if ((key.texcoord_mask >> n) & (program.out_texcoord_mask >> n) & 1) text += fmt::format("  o.t{0} = oT{0};\n", n);
  text += "  return o;\n}\n";
  return result(t, std::move(text), error);
}

std::string fragment_function(const Program& program, const ShaderKey& key, std::string& error) {
  Translator t(program, key);
  if (!program.pixel) t.fail("not a pixel shader");
  if (program.major >= 3) t.fail("ps_3_0 is not supported");
  if (program.writes_depth) t.fail("depth output is not supported");
  if (!t.error.empty()) return result(t, {}, error);

  t.collect();
  std::string text = t.helpers("PSC", kPixelConstants);
  text += "fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], constant PSC& C [[buffer(1)]]";
  for (int n = 0; n < 8; ++n) {
    const uint8_t kind = key.stages[n].texture_kind;
    if (!((program.sampler_mask >> n) & 1) || kind == uint8_t(TextureKind::none)) continue;
    text += fmt::format(", {1}<float> tex{0} [[texture({0})]], sampler smp{0} [[sampler({0})]]", n,
                        kind == uint8_t(TextureKind::cube) ? "texturecube" : "texture2d");
  }
  text += ") {\n";
  t.declare_temps(text);
  constexpr const char* kColours = "  float4 v0 = in.diffuse;\n";
  text += kColours;
  text += "  float4 v1 = in.specular;\n";
  // ps_1_0-1_3 texture registers start as the coordinates; from ps_1_4 on, tc registers
  // are the coordinates.
  const bool texture_registers = t.pixel_up_to_1_3();
  for (int n = 0; n < 8; ++n)
    text += fmt::format("  float4 {}{} = {};\n", texture_registers ? "t" : "tc", n, texcoord_value(key, n));
  text += "  float4 oC0 = float4(0.0);\n  int aL = 0;\n";
  if (!t.body(text)) return result(t, {}, error);

  text += fmt::format("  float4 cur = {};\n", t.model1() ? "r0" : "oC0");
  text += msl_fog_and_alpha(key);
  text += "  return cur;\n}\n";

  // The raw coordinates that texcoord and texkill read, declared where the text uses them.
  if (texture_registers) {
    std::string raw;
    for (int n = 0; n < 8; ++n)
      if (text.find(fmt::format("in_t{}", n)) != std::string::npos)
        raw += fmt::format("  float4 in_t{} = {};\n", n, texcoord_value(key, n));
    if (!raw.empty()) text.insert(text.find(kColours), raw);
  }
  return result(t, std::move(text), error);
}

}  // namespace vl::gfx::sm
