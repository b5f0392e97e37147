#include "vl/gfx/msl_pieces.hpp"

#include <fmt/format.h>

namespace vl::gfx {

std::string msl_input_expr(const VertexElement& element, uint32_t attribute) {
  switch (element.type) {
    case 5:  // UBYTE4
    case 7:  // SHORT4
      return fmt::format("float4(in.a{})", attribute);
    case 6:  // SHORT2
      return fmt::format("float4(float2(in.a{}), 0.0, 1.0)", attribute);
    case 13:  // UDEC3, fetched normalised to 0-1: back to the 0-1023 integers
      return fmt::format("float4(in.a{}.xyz * 1023.0, 1.0)", attribute);
    default:  // fetched as float4
      return fmt::format("in.a{}", attribute);
  }
}

std::string msl_compare(uint8_t func, std::string_view a, std::string_view b) {
  const char* op;
  switch (func) {
    case 1: return "false";  // NEVER
    case 2: op = " < "; break;
    case 3: op = " == "; break;
    case 4: op = " <= "; break;
    case 5: op = " > "; break;
    case 6: op = " != "; break;
    case 7: op = " >= "; break;
    default: return "true";  // ALWAYS
  }
  return fmt::format("{}{}{}", a, op, b);
}

std::string msl_fog_and_alpha(const ShaderKey& key) {
  std::string text;
  constexpr const char* kMixFog = "  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);\n";
  if (key.fog_kind == 2) {
    text += "  float f = saturate(in.fogz);\n";
    text += kMixFog;
  } else if (key.fog_kind == 1) {
    text += "  float d = in.fogz;\n  float f;\n";
    if (key.fog_mode == 1)
      text += "  f = exp(-d * u.fog.z);\n";
    else if (key.fog_mode == 2)
      text += "  f = exp(-(d * u.fog.z) * (d * u.fog.z));\n";
    else  // linear from fog start (x) to fog end (y)
      text += "  f = u.fog.y != u.fog.x ? (u.fog.y - d) / (u.fog.y - u.fog.x) : 1.0;\n";
    text += "  f = saturate(f);\n";
    text += kMixFog;
  }
  // The reference is on the 0-255 scale, so whole numbers are compared as Direct3D does.
  if (key.alpha_func != 0)
    text += fmt::format("  if (!({})) discard_fragment();\n", msl_compare(key.alpha_func, "round(cur.a * 255.0)", "u.fog.w"));
  return text;
}

}  // namespace vl::gfx
