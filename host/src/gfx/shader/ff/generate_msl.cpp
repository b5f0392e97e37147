// The complete source of a shader pair: the shared declarations, the vertex function
// (fixed-function or a translated vertex program) and the fragment function
// (the fixed-function texture stages or a translated pixel program).
#include "vl/gfx/generate_msl.hpp"

#include "ff_vertex.hpp"
#include "vl/gfx/msl_pieces.hpp"
#include "vl/gfx/msl_stages.hpp"
#include "vl/gfx/report_once.hpp"
#include "vl/gfx/sm/registry.hpp"
#include "vl/gfx/sm/translate.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace vl::gfx {
namespace {

constexpr uint8_t kOpDotProduct3 = 24;
constexpr uint8_t kDeclShort2 = 6, kDeclShort4 = 7;  // D3DDECLTYPE, beside the FVF types

// The uniform blocks, member for member VertexUniforms and FragmentUniforms.
constexpr const char* kHeader =
    "#include <metal_stdlib>\nusing namespace metal;\n"
    "struct LightU { float4 diffuse; float4 specular; float4 ambient; float4 position; float4 direction; "
    "float4 p0; float4 p1; };\n"
    "struct VSU { float4x4 wvp; float4x4 wv; float4x4 tex[8]; float4 viewport; float4 depth_range; "
    "float4 global_ambient; float4 mat_diffuse; float4 mat_ambient; float4 mat_specular; float4 mat_emissive; "
    "float4 mat_power; LightU lights[8]; };\n"
    "struct FSU { float4 texture_factor; float4 fog_color; float4 fog; float4 stage_constant[8]; };\n";

// The constant banks of programs.
constexpr const char* kProgramConstants =
    "struct VSC { int4 i[16]; uint4 b[4]; float4 c[256]; };\n"
    "struct PSC { int4 i[16]; uint4 b[4]; float4 c[224]; };\n";

const char* attribute_type(uint8_t decl_type) {
  switch (decl_type) {
    case kDeclUbyte4: return "uchar4";
    case kDeclShort2: return "short2";
    case kDeclShort4: return "short4";
    default: return "float4";  // fetched as floats
  }
}

// Attribute i is element i of the layout; the renderer's vertex descriptor numbers its
// attributes the same way.
void vertex_input(std::string& text, const ShaderKey& key) {
  text += "struct VIn {\n";
  const int count = std::min<int>(key.element_count, 16);
  for (int i = 0; i < count; ++i)
    text += fmt::format("  {} a{} [[attribute({})]];\n", attribute_type(key.elements[i].type), i, i);
  if (count == 0) text += "  float4 a0 [[attribute(0)]];\n";
  text += "};\n";
}

// The texture-coordinate sets the vertex stage hands to the fragment stage.
bool passes_texcoords(const ShaderKey& key, int i) {
  if (key.vs_hash != 0 || key.ps_hash != 0) return (key.texcoord_mask >> i) & 1;
  return i < key.stage_count && key.stages[i].texture_kind != 0;
}

void vertex_output(std::string& text, const ShaderKey& key) {
  text += "struct VOut {\n  float4 pos [[position]];\n  float4 diffuse;\n  float4 specular;\n  float fogz;\n";
  for (int i = 0; i < 8; ++i)
    if (passes_texcoords(key, i)) text += fmt::format("  float4 t{};\n", i);
  text += "};\n";
}

// A 2D coordinate, divided by its last real component when the stage is projected.
std::string coordinate_2d(const StageKey& stage, int i) {
  if (!stage.projected) return fmt::format("in.t{}.xy", i);
  const uint8_t n = stage.transform_count != 0 ? stage.transform_count : stage.texcoord_components;
  const char* last = n > 3 ? "w" : n == 3 ? "z" : "y";
  return fmt::format("(in.t{0}.xy / in.t{0}.{1})", i, last);
}

void sample(std::string& text, const StageKey& stage, int i) {
  if (stage.texture_kind == uint8_t(TextureKind::cube))
    text += fmt::format("  float4 tx{0} = tex{0}.sample(smp{0}, in.t{0}.xyz);\n", i);
  else if (stage.texture_kind == uint8_t(TextureKind::texture_2d))
    text += fmt::format("  float4 tx{0} = tex{0}.sample(smp{0}, {1});\n", i, coordinate_2d(stage, i));
  else  // a stage without a sampled texture reads white
    text += fmt::format("  float4 tx{} = float4(1.0);\n", i);
}

// One stage's statement. Colour and alpha come from their own expressions; DOTPRODUCT3
// spreads its result over all four channels, and a disabled alpha channel carries the
// previous alpha on.
void stage_statement(std::string& text, const StageKey& stage, int i) {
  const std::string color = op_expr(stage.color_op, stage.color_arg0, stage.color_arg1, stage.color_arg2, uint32_t(i));
  std::string alpha;
  if (stage.color_op == kOpDotProduct3)
    alpha = "(" + color + ").a";
  else if (stage.alpha_op > 1)
    alpha = "(" + op_expr(stage.alpha_op, stage.alpha_arg0, stage.alpha_arg1, stage.alpha_arg2, uint32_t(i)) + ").a";
  else
    alpha = i == 0 ? "diffuse.a" : "cur.a";
  text += fmt::format("  {} = saturate(float4(({}).rgb, {}));\n", stage.result_temp ? "tmp" : "cur", color, alpha);
}

// The fixed-function texture stages; texture and sampler slot i is stage i.
std::string fixed_function_fragment(const ShaderKey& key) {
  const int stages = std::min<int>(key.stage_count, 8);
  std::string text = "fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]]";
  for (int i = 0; i < stages; ++i) {
    const uint8_t kind = key.stages[i].texture_kind;
    if (kind == uint8_t(TextureKind::cube))
      text += fmt::format(", texturecube<float> tex{0} [[texture({0})]], sampler smp{0} [[sampler({0})]]", i);
    else if (kind == uint8_t(TextureKind::texture_2d))
      text += fmt::format(", texture2d<float> tex{0} [[texture({0})]], sampler smp{0} [[sampler({0})]]", i);
  }
  text += ") {\n";
  text += "  float4 diffuse = in.diffuse;\n  float4 specular = in.specular;\n";
  text += "  float4 cur = diffuse;\n  float4 tmp = float4(0.0);\n";
  for (int i = 0; i < stages; ++i) {
    sample(text, key.stages[i], i);
    stage_statement(text, key.stages[i], i);
  }
  if (key.specular_enable) text += "  cur.rgb = saturate(cur.rgb + specular.rgb);\n";
  text += msl_fog_and_alpha(key);
  text += "  return cur;\n}\n";
  return text;
}

// The translation of the program bound to one stage, or false after reporting why there
// is none.
using Translate = std::string (*)(const sm::Program&, const ShaderKey&, std::string&);

bool append_translation(std::string& text, Translate translate, const char* failed, const sm::Program& program,
                        const ShaderKey& key) {
  std::string error;
  const std::string function = translate(program, key, error);
  if (function.empty()) {
    report_once(program.hash, failed + error);
    return false;
  }
  text += function;
  return true;
}

// The program a hash names, or null after reporting that none is registered.
std::shared_ptr<const sm::Program> registered(uint64_t hash, const char* unregistered) {
  std::shared_ptr<const sm::Program> program = sm::find_program(hash);
  if (!program) report_once(hash, unregistered);
  return program;
}

}  // namespace

std::string generate_msl(const ShaderKey& key) {
  // A hash that names no program never falls back to the fixed-function stages.
  std::shared_ptr<const sm::Program> vertex, pixel;
  if (key.vs_hash != 0 && !(vertex = registered(key.vs_hash, "vertex program not registered"))) return {};
  if (key.ps_hash != 0 && !(pixel = registered(key.ps_hash, "pixel program not registered"))) return {};

  std::string text = kHeader;
  if (vertex || pixel) text += kProgramConstants;
  vertex_input(text, key);
  vertex_output(text, key);
  if (!vertex)
    text += ff_vertex(key);
  else if (!append_translation(text, sm::vertex_function, "vertex translation failed: ", *vertex, key))
    return {};
  if (!pixel)
    text += fixed_function_fragment(key);
  else if (!append_translation(text, sm::fragment_function, "pixel translation failed: ", *pixel, key))
    return {};
  return text;
}

}  // namespace vl::gfx
