// The fixed-function vertex stage as MSL: position (transformed, or screen space back to
// clip space), per-vertex lighting with up to eight lights, the colour outputs, the fog
// distance and the texture coordinates. Blending, tweening and point size are not
// emulated; fog is evaluated per fragment from the distance handed over in `fogz`.
#include "ff_vertex.hpp"

#include "vl/gfx/msl_pieces.hpp"
#include "vl/gfx/msl_stages.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vl::gfx {
namespace {

constexpr uint8_t kLightDirectional = 3, kLightSpot = 2;

// The elements the stage reads, by their index in the layout (the attribute number);
// -1 where the layout has none.
struct ElementMap {
  int position = -1, normal = -1, diffuse = -1, specular = -1;
  int texcoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The first position wins; for the others a later element replaces an earlier one.
// Blend data and positions of other usage indices are ignored.
ElementMap scan_elements(const ShaderKey& key) {
  ElementMap map;
  for (int i = 0; i < key.element_count && i < 16; ++i) {
    const VertexElement& e = key.elements[i];
    if ((e.usage == kUsagePosition || e.usage == kUsagePositionT) && e.usage_index == 0) {
      if (map.position < 0) map.position = i;
    } else if (e.usage == kUsageNormal && e.usage_index == 0) {
      map.normal = i;
    } else if (e.usage == kUsageTexcoord && e.usage_index <= 7) {
      map.texcoord[e.usage_index] = i;
    } else if (e.usage == kUsageColor && e.usage_index == 0) {
      map.diffuse = i;
    } else if (e.usage == kUsageColor && e.usage_index == 1) {
      map.specular = i;
    }
  }
  return map;
}

std::string input(const ShaderKey& key, int element, const char* fallback) {
  return element < 0 ? std::string(fallback) : msl_input_expr(key.elements[element], uint32_t(element));
}

// Screen-space pixels, depth and 1/w back to clip space, half a pixel and the 2D x offset
// in; the rasteriser's divide by w gives ndc and z back exactly.
void pretransformed_position(std::string& text) {
  text += "  float w = P.w != 0.0 ? 1.0 / P.w : 1.0;\n";
  text += "  float2 ndc = (P.xy + float2(u.depth_range.z, 0.0) + 0.5 - u.viewport.xy) / u.viewport.zw"
          " * float2(2.0, -2.0) + float2(-1.0, 1.0);\n";
  text += "  float zr = u.depth_range.y - u.depth_range.x;\n";
  text += "  float z = zr != 0.0 ? (P.z - u.depth_range.x) / zr : P.z;\n";
  text += "  o.pos = float4(ndc * w, z * w, w);\n";
  text += "  o.fogz = w;\n";
}

void transformed_position(std::string& text, const ShaderKey& key, const ElementMap& map) {
  text += "  o.pos = u.wvp * P;\n";
  text += "  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;\n";  // half a pixel
  text += "  vpos = u.wv * P;\n";
  text += key.range_fog ? "  o.fogz = length(vpos.xyz);\n" : "  o.fogz = vpos.z;\n";
  if (map.normal < 0) return;
  text += fmt::format("  N = (u.wv * float4({}.xyz, 0.0)).xyz;\n", input(key, map.normal, ""));
  if (key.normalize_normals) text += "  N = length(N) > 0.0 ? normalize(N) : N;\n";
}

// One light's contribution. Directional, point and spot lights differ only in direction
// and attenuation; types outside 1-3 light as point lights.
void light(std::string& text, const ShaderKey& key, int slot) {
  const uint8_t type = key.light_types[slot];
  text += "  {\n";
  text += fmt::format("    LightU L = u.lights[{}];\n    float3 dir;\n    float att = 1.0;\n", slot);
  if (type == kLightDirectional) {
    text += "    dir = -L.direction.xyz;\n";
  } else {
    text += "    float3 lv = L.position.xyz - vpos.xyz;\n    float d = length(lv);\n";
    text += "    dir = d > 0.0 ? lv / d : float3(0.0, 0.0, 1.0);\n";
    text += "    float den = L.p0.z + L.p0.w * d + L.p1.x * d * d;\n";
    text += "    att = d > L.p0.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n";
  }
  if (type == kLightSpot) {
    text += "    float rho = dot(-dir, L.direction.xyz);\n";
    text += "    float spot = rho > L.p1.y ? 1.0 : (rho <= L.p1.z ? 0.0 : pow(max((rho - L.p1.z) / "
            "max(L.p1.y - L.p1.z, 1e-6), 0.0), L.p0.y));\n";
    text += "    att *= spot;\n";
  }
  text += "    float ndl = max(dot(N, dir), 0.0);\n";
  text += "    la += att * L.ambient.rgb;\n    ld += att * ndl * L.diffuse.rgb;\n";
  if (key.specular_enable)  // Blinn's half vector
    text += "    if (ndl > 0.0) { float3 H = normalize(dir + V); ls += att * pow(max(dot(N, H), 0.0), "
            "u.mat_power.x) * L.specular.rgb; }\n";
  text += "  }\n";
}

void lighting(std::string& text, const ShaderKey& key) {
  text += fmt::format("  float4 mdiff = {};\n", material_expr(key.diffuse_source, "mat_diffuse"));
  text += fmt::format("  float4 mamb = {};\n", material_expr(key.ambient_source, "mat_ambient"));
  text += fmt::format("  float4 mspec = {};\n", material_expr(key.specular_source, "mat_specular"));
  text += fmt::format("  float4 memis = {};\n", material_expr(key.emissive_source, "mat_emissive"));
  text += "  float3 la = float3(0.0);\n  float3 ld = float3(0.0);\n  float3 ls = float3(0.0);\n";
  text += key.local_viewer ? "  float3 V = normalize(-vpos.xyz);\n" : "  float3 V = float3(0.0, 0.0, -1.0);\n";
  for (int slot = 0; slot < 8; ++slot)
    if (key.light_types[slot] != 0) light(text, key, slot);
  text += "  o.diffuse = saturate(float4(memis.rgb + mamb.rgb * (u.global_ambient.rgb + la) + mdiff.rgb * ld, mdiff.a));\n";
  text += "  o.specular = saturate(float4(mspec.rgb * ls, mspec.a));\n";
}

// The coordinates of a stage that passes the layout's set through, widened so that the
// component after the last real one is 1.
std::string passed_texcoords(const ShaderKey& key, const ElementMap& map, const StageKey& stage) {
  const int element = map.texcoord[std::min<int>(stage.texcoord_index, 7)];  // as the key builder caps it
  if (element < 0) return "float4(0.0, 0.0, 0.0, 1.0)";
  const std::string e = input(key, element, "");
  switch (stage.texcoord_components) {
    case 1: return fmt::format("float4(({}).x, 1.0, 0.0, 0.0)", e);
    case 2: return fmt::format("float4(({}).xy, 1.0, 0.0)", e);
    case 3: return fmt::format("float4(({}).xyz, 1.0)", e);
    default: return e;
  }
}

// Camera-space generation; every other mode, sphere mapping included, passes through.
std::string texcoord_source(const ShaderKey& key, const ElementMap& map, const StageKey& stage) {
  switch (stage.texcoord_gen) {
    case 1: return "float4(N, 1.0)";
    case 2: return "float4(vpos.xyz, 1.0)";
    case 3:
      return key.local_viewer ? "float4(reflect(normalize(vpos.xyz), N), 1.0)"
                              : "float4(reflect(float3(0.0, 0.0, 1.0), N), 1.0)";
    default: return passed_texcoords(key, map, stage);
  }
}

// The projective divide of a projected stage happens in the fragment function.
void texcoords(std::string& text, const ShaderKey& key, const ElementMap& map, bool program) {
  for (int i = 0; i < key.stage_count && i < 8; ++i) {
    const StageKey& stage = key.stages[i];
    const bool used = program ? ((key.texcoord_mask >> i) & 1) != 0 : stage.texture_kind != 0;
    if (!used) continue;
    text += fmt::format("  float4 t{} = {};\n", i, texcoord_source(key, map, stage));
    if (stage.transform_count != 0) text += fmt::format("  t{0} = u.tex[{0}] * t{0};\n", i);
    text += fmt::format("  o.t{0} = t{0};\n", i);
  }
}

}  // namespace

std::string ff_vertex(const ShaderKey& key) {
  const bool program = key.vs_hash != 0 || key.ps_hash != 0;
  const ElementMap map = scan_elements(key);
  std::string text = "vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]]) {\n  VOut o;\n";
  if (program)  // every set a pixel program reads starts at zero
    for (int i = 0; i < 8; ++i)
      if ((key.texcoord_mask >> i) & 1) text += fmt::format("  o.t{} = float4(0.0);\n", i);
  text += fmt::format("  float4 P = {};\n", input(key, map.position, "float4(0.0, 0.0, 0.0, 1.0)"));
  text += fmt::format("  float4 vdiff = {};\n", input(key, map.diffuse, "float4(1.0)"));
  text += fmt::format("  float4 vspec = {};\n", input(key, map.specular, "float4(0.0)"));
  text += "  float4 vpos = float4(0.0, 0.0, 0.0, 1.0);\n  float3 N = float3(0.0);\n";
  if (key.pretransformed)
    pretransformed_position(text);
  else
    transformed_position(text, key, map);
  if (key.lighting)
    lighting(text, key);
  else
    text += "  o.diffuse = saturate(vdiff);\n  o.specular = saturate(vspec);\n";
  if (key.fog_kind == 2) text += "  o.fogz = vspec.a;\n";  // the factor itself, replacing the distance
  texcoords(text, key, map, program);
  text += "  return o;\n}\n";
  return text;
}

}  // namespace vl::gfx
