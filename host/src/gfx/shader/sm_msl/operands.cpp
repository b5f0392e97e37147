// The operands of a translated instruction: the text of each register read, with its
// swizzle and modifier, and the assignment of a result to its destination register.
#include "translator.hpp"

#include "vl/gfx/sm/opcodes.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <iterator>

namespace vl::gfx::sm {
namespace {

constexpr char kComponents[] = "xyzw";

// The letters of the components a write mask enables, x to w; an empty mask is full.
std::string mask_letters(uint8_t mask) {
  if ((mask & 0xF) == 0) mask = 0xF;
  std::string letters;
  for (int c = 0; c < 4; ++c)
    if ((mask >> c) & 1) letters += kComponents[c];
  return letters;
}

// What a source modifier puts before and after the operand; dz and dw repeat it.
struct Modifier {
  const char* before;
  const char* after;
};
constexpr Modifier kModifiers[] = {
    {"", ""},                     // none
    {"(-", ")"},                  // negate
    {"(", " - 0.5)"},             // bias
    {"(-(", " - 0.5))"},          // bias and negate
    {"((", " - 0.5) * 2.0)"},     // sign
    {"(-((", " - 0.5) * 2.0))"},  // sign and negate
    {"(1.0 - ", ")"},             // complement
    {"(", " * 2.0)"},             // times two
    {"(-(", " * 2.0))"},          // times two and negate
    {"(", " / ("},                // divide by z: t / (t).z
    {"(", " / ("},                // divide by w
    {"abs(", ")"},                // absolute
    {"(-abs(", "))"},             // absolute and negate
};

}  // namespace

void Translator::fail(std::string message) {
  if (error.empty()) error = std::move(message);
}

std::string swizzle_letters(uint8_t swizzle) {
  std::string letters(4, ' ');
  for (int c = 0; c < 4; ++c) letters[c] = kComponents[(swizzle >> (2 * c)) & 3];
  return letters;
}

std::string float_lit(float value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INFINITY" : "(-INFINITY)";
  return fmt::format("as_type<float>({}u)", std::bit_cast<uint32_t>(value));
}

// A float constant: through the constant-lookup function when relative, else a def's
// values or the bank's register; a register past the bank reads zero, so no text ever
// indexes outside it. ps_1_x constants are clamped to [-1, 1].
std::string Translator::constant(const Src& operand, uint32_t row) const {
  const uint32_t n = operand.index + row;
  std::string text;
  if (operand.relative) {
    const std::string index = operand.rel_type == Reg::loop
                                  ? std::string("aL")
                                  : fmt::format("a0.{}", kComponents[operand.rel_component & 3]);
    text = fmt::format("{}_c(C, {} + {})", program.pixel ? "ps" : "vs", index, n);
  } else if (const auto def = float_defs.find(n); def != float_defs.end()) {
    const std::array<float, 4>& v = def->second;
    text = fmt::format("float4({}, {}, {}, {})", float_lit(v[0]), float_lit(v[1]), float_lit(v[2]), float_lit(v[3]));
  } else if (n >= (program.pixel ? kPixelConstants : kVertexConstants)) {
    text = "float4(0.0)";
  } else {
    text = fmt::format("C.c[{}]", n);
  }
  if (program.pixel && model1()) return "clamp(" + text + ", -1.0, 1.0)";
  return text;
}

std::string Translator::base(const Src& operand, uint32_t row) {
  switch (operand.type) {
    case Reg::temp: return fmt::format("r{}", operand.index + row);
    case Reg::input:
      if (program.pixel) return fmt::format("v{}", operand.index & 1);
      if (inputs.contains(operand.index + row)) return fmt::format("v{}", operand.index + row);
      return "float4(0.0, 0.0, 0.0, 1.0)";
    case Reg::constant: return constant(operand, row);
    case Reg::address:  // the texture register t in pixel programs
      if (!program.pixel) return "float4(a0)";
      return fmt::format("{}{}", pixel_up_to_1_3() ? "t" : "tc", operand.index & 7);
    case Reg::const_int: return fmt::format("float4({})", int_const(operand.index));
    case Reg::const_bool: return fmt::format("float4({} ? 1.0 : 0.0)", bool_const(operand.index));
    case Reg::loop: return "float4(float(aL))";
    default: fail(fmt::format("unsupported source register type {}", uint32_t(operand.type))); return "float4(0.0)";
  }
}

std::string Translator::src(const Src& operand, uint32_t row) {
  std::string t = base(operand, row);
  if (operand.swizzle != 0xE4) t = "(" + t + ")." + swizzle_letters(operand.swizzle);
  if (operand.modifier >= std::size(kModifiers)) {
    fail("unsupported source modifier");
    return t;
  }
  const Modifier& m = kModifiers[operand.modifier];
  std::string text = m.before + t + m.after;
  if (operand.modifier == kDivideByZ || operand.modifier == kDivideByW)
    text += t + (operand.modifier == kDivideByZ ? ").z)" : ").w)");
  return text;
}

void Translator::write(std::string& out, const Instr& instr, std::string_view expression) {
  const Dst& dst = instr.dst;
  if (dst.relative) return fail("relative destination addressing is not supported");
  if (instr.predicated) return fail("predicated instructions are not supported");

  std::string name;
  switch (dst.type) {
    case Reg::temp: name = fmt::format("r{}", dst.index); break;
    case Reg::address:  // the texture register t in pixel programs
      if (!program.pixel) {
        name = "a0";
        break;
      }
      if (!pixel_up_to_1_3()) fail("write to a texture coordinate register");
      name = fmt::format("t{}", dst.index & 7);
      break;
    case Reg::rast_out: name = dst.index == 0 ? "oPos" : dst.index == 1 ? "oFog" : "oPts"; break;
    case Reg::attr_out: name = fmt::format("oD{}", dst.index & 1); break;
    case Reg::texcoord_out:
      if (!program.pixel) {
        name = fmt::format("oT{}", dst.index & 7);
        break;
      }
      fail("pixel shader writes an output register");
      name = "r0";
      break;
    case Reg::color_out:
      if (dst.index != 0) fail("multiple render targets are not supported");
      name = "oC0";
      break;
    default: fail(fmt::format("unsupported destination register type {}", uint32_t(dst.type))); name = "r0";
  }

  std::string e = fmt::format("({})", expression);
  if (dst.shift > 0) e = fmt::format("({} * {}.0)", e, 1u << dst.shift);
  if (dst.shift < 0) e = fmt::format("({} / {}.0)", e, 1u << -dst.shift);
  if (dst.saturate) e = "saturate(" + e + ")";
  const std::string m = mask_letters(dst.mask);

  if (name == "a0") {
    // A vs_1_x mov into a0 rounds down; mova, and any write to a0 in a later version,
    // rounds to the nearest integer.
    const bool floors = model1() && instr.opcode == op::mov;
    const std::string c = fmt::format("int4(floor({}{}))", e, floors ? "" : " + 0.5");
    out += fmt::format("  a0.{0} = ({1}).{0};\n", m, c);
  } else if (m.size() == 4) {
    out += fmt::format("  {} = {};\n", name, e);
  } else {
    out += fmt::format("  {0}.{1} = {2}.{1};\n", name, m, e);
  }
}

std::string Translator::matrix(const Instr& instr, uint32_t width, uint32_t rows) {
  const std::string a = src(instr.src[0], 0);
  const char* suffix = width == 4 ? "" : ".xyz";
  std::string text = "float4(";
  for (uint32_t i = 0; i < 4; ++i) {
    if (i > 0) text += ", ";
    text += i < rows ? fmt::format("dot(({0}){1}, ({2}){1})", a, suffix, src(instr.src[1], i)) : "0.0";
  }
  return text + ")";
}

// A unit without a texture reads opaque black.
std::string Translator::sample(uint32_t unit, std::string_view coordinate, bool projected,
                               std::string_view bias) const {
  const uint8_t kind = texture_kind(unit);
  if (kind == uint8_t(TextureKind::none)) return "float4(0.0, 0.0, 0.0, 1.0)";
  const bool cube = kind == uint8_t(TextureKind::cube);
  const std::string c = projected ? fmt::format("(({0}).{1} / ({0}).w)", coordinate, cube ? "xyz" : "xy")
                                  : fmt::format("({}).{}", coordinate, cube ? "xyz" : "xy");
  if (!bias.empty()) return fmt::format("tex{0}.sample(smp{0}, {1}, bias({2}))", unit, c, bias);
  return fmt::format("tex{0}.sample(smp{0}, {1})", unit, c);
}

std::string Translator::compare(uint8_t code, std::string_view a, std::string_view b) {
  constexpr const char* kOperators[] = {nullptr, " > ", " == ", " >= ", " < ", " != ", " <= "};
  if (code == 0 || code >= std::size(kOperators)) {
    fail("bad comparison");
    return "false";
  }
  return fmt::format("{}{}{}", a, kOperators[code], b);
}

std::string Translator::bool_const(uint32_t number) const {
  if (const auto def = bool_defs.find(number); def != bool_defs.end()) return def->second ? "true" : "false";
  return fmt::format("(C.b[{}].{} != 0u)", (number >> 2) & 3, kComponents[number & 3]);
}

std::string Translator::int_const(uint32_t number) const {
  if (const auto def = int_defs.find(number); def != int_defs.end()) {
    const std::array<int32_t, 4>& v = def->second;
    return fmt::format("int4({}, {}, {}, {})", v[0], v[1], v[2], v[3]);
  }
  return fmt::format("C.i[{}]", number & 15);
}

}  // namespace vl::gfx::sm
