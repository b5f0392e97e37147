// The texture-stage combiner: Direct3D 9 arguments and operations as MSL expressions over
// the fragment function's registers diffuse, specular, cur, tmp and the samples tx0-tx7.
// No pattern clamps; the stage statement saturates each stage's result.
#include "vl/gfx/msl_stages.hpp"

#include <fmt/format.h>

namespace vl::gfx {
namespace {

constexpr uint8_t kTaComplement = 0x10, kTaAlphaReplicate = 0x20;

// CURRENT at stage 0 is the diffuse colour: no stage has written cur yet.
const char* current(uint32_t stage) { return stage == 0 ? "diffuse" : "cur"; }

}  // namespace

std::string material_expr(uint8_t source, const char* name) {
  if (source == 1) return "vdiff";
  if (source == 2) return "vspec";
  return fmt::format("u.{}", name);
}

std::string arg_expr(uint8_t arg, uint32_t stage) {
  std::string operand;
  switch (arg & 0xF) {
    case 1: operand = current(stage); break;                          // CURRENT
    case 2: operand = fmt::format("tx{}", stage); break;              // TEXTURE
    case 3: operand = "u.texture_factor"; break;                      // TFACTOR
    case 4: operand = "specular"; break;                              // SPECULAR
    case 5: operand = "tmp"; break;                                   // TEMP
    case 6: operand = fmt::format("u.stage_constant[{}]", stage); break;  // CONSTANT
    default: operand = "diffuse"; break;                              // DIFFUSE, and 7-15
  }
  if (arg & kTaComplement) operand = "(1.0 - " + operand + ")";
  if (arg & kTaAlphaReplicate) operand += ".aaaa";
  return operand;
}

std::string op_expr(uint8_t op, uint8_t arg0, uint8_t arg1, uint8_t arg2, uint32_t stage) {
  const std::string a0 = arg_expr(arg0, stage), a1 = arg_expr(arg1, stage), a2 = arg_expr(arg2, stage);
  const std::string t = fmt::format("tx{}", stage);
  switch (op) {
    case 3: return a2;                                                       // SELECTARG2
    case 4: return fmt::format("{} * {}", a1, a2);                           // MODULATE
    case 5: return fmt::format("({} * {}) * 2.0", a1, a2);                   // MODULATE2X
    case 6: return fmt::format("({} * {}) * 4.0", a1, a2);                   // MODULATE4X
    case 7: return fmt::format("{} + {}", a1, a2);                           // ADD
    case 8: return fmt::format("{} + {} - 0.5", a1, a2);                     // ADDSIGNED
    case 9: return fmt::format("({} + {} - 0.5) * 2.0", a1, a2);             // ADDSIGNED2X
    case 10: return fmt::format("{} - {}", a1, a2);                          // SUBTRACT
    case 11: return fmt::format("{0} + {1} - {0} * {1}", a1, a2);            // ADDSMOOTH
    // The blends weight argument 1 by the alpha, as Direct3D does.
    case 12: return fmt::format("mix({}, {}, diffuse.a)", a2, a1);           // BLENDDIFFUSEALPHA
    case 13: return fmt::format("mix({}, {}, {}.a)", a2, a1, t);             // BLENDTEXTUREALPHA
    case 14: return fmt::format("mix({}, {}, u.texture_factor.a)", a2, a1);  // BLENDFACTORALPHA
    case 15: return fmt::format("{} + {} * (1.0 - {}.a)", a1, a2, t);        // BLENDTEXTUREALPHAPM
    case 16: return fmt::format("mix({}, {}, {}.a)", a2, a1, current(stage));  // BLENDCURRENTALPHA
    case 18: return fmt::format("float4({0}.rgb + {0}.a * {1}.rgb, {0}.a)", a1, a2);  // MODULATEALPHA_ADDCOLOR
    case 19: return fmt::format("float4({0}.rgb * {1}.rgb + {0}.a, {0}.a)", a1, a2);  // MODULATECOLOR_ADDALPHA
    case 20: return fmt::format("float4((1.0 - {0}.a) * {1}.rgb + {0}.rgb, {0}.a)", a1, a2);  // MODULATEINVALPHA_ADDCOLOR
    case 21: return fmt::format("float4((1.0 - {0}.rgb) * {1}.rgb + {0}.a, {0}.a)", a1, a2);  // MODULATEINVCOLOR_ADDALPHA
    // Bump mapping is not emulated: the stage yields its own sample.
    case 22:
    case 23: return t;                                                       // BUMPENVMAP(LUMINANCE)
    case 24: return fmt::format("float4(saturate(dot(({}.rgb - 0.5) * 2.0, ({}.rgb - 0.5) * 2.0)))", a1, a2);  // DOTPRODUCT3
    case 25: return fmt::format("{} + {} * {}", a0, a1, a2);                 // MULTIPLYADD
    case 26: return fmt::format("mix({}, {}, {})", a2, a1, a0);              // LERP
    // DISABLE, SELECTARG1, PREMODULATE (the next stage is not modulated) and the
    // values Direct3D leaves undefined.
    default: return a1;
  }
}

}  // namespace vl::gfx
