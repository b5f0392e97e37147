// The statements of a translated program: one assignment per arithmetic instruction, if
// blocks and counted for loops for the flow control, and the texture reads of each
// version.
#include "translator.hpp"

#include "vl/gfx/sm/opcodes.hpp"

#include <fmt/format.h>

#include <array>

namespace vl::gfx::sm {
namespace {

// An arithmetic instruction's expression over its sources S0, S1 and S2 ({0}, {1} and
// {2}); the sources are read in the order the expression lists them, which decides which
// of two operand errors is recorded.
struct Arithmetic {
  uint16_t opcode;
  uint8_t sources;
  bool reversed;  // read S2, S1, S0
  const char* expression;
};

constexpr const char* kExp = "exp2({0})";
constexpr const char* kLog = "log2(abs({0}))";

constexpr Arithmetic kArithmetic[] = {
    {op::mov, 1, false, "{0}"},
    {op::mova, 1, false, "{0}"},  // write rounds it into a0
    {op::add, 2, false, "{0} + {1}"},
    {op::sub, 2, false, "{0} - {1}"},
    {op::mad, 3, false, "{0} * {1} + {2}"},
    {op::mul, 2, false, "{0} * {1}"},
    {op::rcp, 1, false, "1.0 / {0}"},
    {op::rsq, 1, false, "rsqrt(abs({0}))"},
    {op::dp3, 2, false, "float4(dot(({0}).xyz, ({1}).xyz))"},
    {op::dp4, 2, false, "float4(dot({0}, {1}))"},
    {op::min, 2, false, "min({0}, {1})"},
    {op::max, 2, false, "max({0}, {1})"},
    {op::slt, 2, false, "select(float4(0.0), float4(1.0), {0} < {1})"},
    {op::sge, 2, false, "select(float4(0.0), float4(1.0), {0} >= {1})"},
    {op::exp, 1, false, kExp},
    {op::log, 1, false, kLog},
    {op::lit, 1, false,
     "float4(1.0, max(({0}).x, 0.0), ({0}).x > 0.0 && ({0}).y > 0.0 ? pow(({0}).y, clamp(({0}).w, -127.9961, "
     "127.9961)) : 0.0, 1.0)"},
    {op::dst, 2, false, "float4(1.0, ({0}).y * ({1}).y, ({0}).z, ({1}).w)"},
    {op::lrp, 3, true, "mix({2}, {1}, {0})"},
    {op::frc, 1, false, "fract({0})"},
    {op::pow, 2, false, "pow(abs({0}), {1})"},
    {op::crs, 2, false, "float4(cross(({0}).xyz, ({1}).xyz), 0.0)"},
    {op::sgn, 1, false, "sign({0})"},
    {op::abs, 1, false, "abs({0})"},
    {op::nrm, 1, false, "({0}) * rsqrt(dot(({0}).xyz, ({0}).xyz))"},
    // The extra sources of the 2.0 form are not read.
    {op::sincos, 1, false, "float4(cos(({0}).x), sin(({0}).x), 0.0, 0.0)"},
    {op::cnd, 3, true, "select({2}, {1}, {0} > 0.5)"},
    {op::cmp, 3, true, "select({2}, {1}, {0} >= 0.0)"},
    {op::dp2add, 3, false, "float4(dot(({0}).xy, ({1}).xy) + ({2}).x)"},
    {op::dsx, 1, false, "dfdx({0})"},
    {op::dsy, 1, false, "dfdy({0})"},
};

// expp and logp: the partial-precision forms of shader model 1, exp and log later.
constexpr Arithmetic kModel1Expp{op::expp, 1, false,
                                 "float4(exp2(floor(({0}).w)), fract(({0}).w), exp2(({0}).w), 1.0)"};
constexpr Arithmetic kModel1Logp{
    op::logp, 1, false,
    "float4(floor(log2(abs(({0}).w))), abs(({0}).w) / exp2(floor(log2(abs(({0}).w)))), log2(abs(({0}).w)), 1.0)"};
constexpr Arithmetic kExpp{op::expp, 1, false, kExp}, kLogp{op::logp, 1, false, kLog};

const Arithmetic* arithmetic(uint16_t opcode, bool model1) {
  if (opcode == op::expp) return model1 ? &kModel1Expp : &kExpp;
  if (opcode == op::logp) return model1 ? &kModel1Logp : &kLogp;
  for (const Arithmetic& a : kArithmetic)
    if (a.opcode == opcode) return &a;
  return nullptr;
}

// One walk over the instructions. After a ret outside every block the rest of the main
// program is skipped up to the first label, where the subroutines begin.
class Walk {
 public:
  Walk(Translator& t, std::string& out) : t_(t), out_(out) {}

  bool run() {
    for (const Instr& instr : t_.program.instrs) {
      if (skipping_) {
        if (instr.opcode == op::label) break;
        continue;
      }
      instruction(instr);
      if (!t_.error.empty()) return false;
    }
    if (!t_.blocks.empty()) {
      t_.fail("unbalanced control flow");
      return false;
    }
    return true;
  }

 private:
  void instruction(const Instr& in) {
    switch (in.opcode) {
      case op::nop:
      case op::dcl:
      case op::defb:
      case op::defi:
      case op::def:
      case op::phase:  // collect has read the declarations; a ps_1_4 phase changes nothing
        return;
      case op::m4x4:
      case op::m4x3:
      case op::m3x4:
      case op::m3x3:
      case op::m3x2: return t_.write(out_, in, t_.matrix(in, matrix_width(in.opcode), matrix_rows(in.opcode)));
      case op::if_:
      case op::ifc:
      case op::else_:
      case op::endif:
      case op::rep:
      case op::endrep:
      case op::loop:
      case op::endloop:
      case op::break_:
      case op::breakc:
      case op::ret: return flow(in);
      case op::texcoord:
      case op::texkill:
      case op::tex:
      case op::texldl: return texture(in);
      default: break;
    }
    if (const Arithmetic* a = arithmetic(in.opcode, t_.model1())) {
      std::array<std::string, 3> s;
      for (int i = 0; i < a->sources; ++i) {
        const int k = a->reversed ? a->sources - 1 - i : i;
        s[k] = t_.src(in.src[k], 0);
      }
      return t_.write(out_, in, fmt::format(fmt::runtime(a->expression), s[0], s[1], s[2]));
    }
    t_.fail(fmt::format("unsupported instruction {}", opcode_name(in.opcode)));
  }

  // The condition of ifc and breakc: the x components of the two sources compared.
  std::string condition(const Instr& in) {
    const std::string a = "(" + t_.src(in.src[0], 0) + ").x";
    const std::string b = "(" + t_.src(in.src[1], 0) + ").x";
    return t_.compare(in.control, a, b);
  }

  // A closing instruction closes whatever block is open; Direct3D validation keeps them
  // matched, and a stray one gives source the compiler refuses.
  void close() {
    out_ += "  }\n";
    if (!t_.blocks.empty()) t_.blocks.pop_back();
  }

  void flow(const Instr& in) {
    switch (in.opcode) {
      case op::if_:
        out_ += fmt::format("  if ({}{}) {{\n", in.src[0].modifier == kNot ? "!" : "", t_.bool_const(in.src[0].index));
        t_.blocks.push_back('i');
        return;
      case op::ifc:
        out_ += fmt::format("  if ({}) {{\n", condition(in));
        t_.blocks.push_back('i');
        return;
      case op::else_: out_ += "  } else {\n"; return;
      case op::endif:
      case op::endrep: return close();
      case op::rep: {
        // Both loop kinds run at most 255 times, as Direct3D does.
        const uint32_t id = t_.next_block_id++;
        out_ += fmt::format("  for (int rep{0} = 0, rep{0}_n = min({1}.x, 255); rep{0} < rep{0}_n; ++rep{0}) {{\n", id,
                            t_.int_const(in.src[0].index));
        t_.blocks.push_back('r');
        return;
      }
      case op::loop: {
        // aL starts at the constant's y and steps by its z; an enclosing loop's aL comes
        // back after the inner loop.
        const uint32_t id = t_.next_block_id++;
        const std::string i = t_.int_const(in.src[1].index);
        out_ += fmt::format(
            "  int aL_save{0} = aL;\n  aL = {1}.y;\n"
            "  for (int lp{0} = 0, lp{0}_n = min({1}.x, 255); lp{0} < lp{0}_n; ++lp{0}, aL += {1}.z) {{\n",
            id, i);
        t_.blocks.push_back('l');
        t_.loop_ids.push_back(int(id));
        return;
      }
      case op::endloop:
        close();
        if (!t_.loop_ids.empty()) {
          out_ += fmt::format("  aL = aL_save{};\n", t_.loop_ids.back());
          t_.loop_ids.pop_back();
        }
        return;
      case op::break_: out_ += "  break;\n"; return;
      case op::breakc: out_ += fmt::format("  if ({}) break;\n", condition(in)); return;
      case op::ret:
        if (!t_.blocks.empty()) return t_.fail("ret inside a block is not supported");
        skipping_ = true;
        return;
      default: return;
    }
  }

  void texture(const Instr& in) {
    const uint32_t stage = in.dst.index & 7;
    switch (in.opcode) {
      case op::texcoord:
        if (t_.pixel_up_to_1_3()) return t_.write(out_, in, fmt::format("float4(saturate(in_t{}.xyz), 1.0)", stage));
        return t_.write(out_, in, t_.src(in.src[0], 0));  // texcrd
      case op::texkill: {
        const std::string tested =
            t_.pixel_up_to_1_3() ? fmt::format("in_t{}", stage) : t_.base(Src{in.dst.type, in.dst.index}, 0);
        out_ += fmt::format("  if (any(({}).xyz < 0.0)) discard_fragment();\n", tested);
        return;
      }
      case op::tex: return t_.write(out_, in, texld(in));
      case op::texldl: {
        const uint32_t unit = in.src[1].index;
        const std::string c = t_.src(in.src[0], 0);
        const uint8_t kind = t_.texture_kind(unit);
        if (kind == uint8_t(TextureKind::none)) return t_.write(out_, in, "float4(0.0, 0.0, 0.0, 1.0)");
        return t_.write(out_, in,
                        fmt::format("tex{0}.sample(smp{0}, ({1}).{2}, level(({1}).w))", unit, c,
                                    kind == uint8_t(TextureKind::cube) ? "xyz" : "xy"));
      }
      default: return;
    }
  }

  // The read of tex: tex tN in ps_1_0-1_3, texld rN, tM in ps_1_4, texld, texldp and texldb
  // from shader model 2.
  std::string texld(const Instr& in) {
    const uint32_t stage = in.dst.index & 7;
    if (t_.pixel_up_to_1_3()) {
      const StageKey& s = t_.key.stages[stage];
      if (!s.projected) return t_.sample(stage, fmt::format("t{}", stage), false, "");
      const uint8_t n = s.transform_count != 0 ? s.transform_count : s.texcoord_components;
      const char* last = n > 3 ? "w" : n == 3 ? "z" : "y";
      return t_.sample(stage, fmt::format("float4(t{0}.xyz / t{0}.{1}, 1.0)", stage, last), false, "");
    }
    if (t_.model1()) {
      Src plain = in.src[0];
      plain.modifier = 0;
      std::string c = t_.src(plain, 0);
      if (in.src[0].modifier == kDivideByZ) c = fmt::format("float4(({0}).xy / ({0}).z, 0.0, 1.0)", c);
      return t_.sample(in.dst.index, c, in.src[0].modifier == kDivideByW, "");
    }
    const std::string c = t_.src(in.src[0], 0);
    const bool projected = in.control & 1;
    const std::string bias = in.control & 2 ? "(" + c + ").w" : "";
    std::string e = t_.sample(in.src[1].index, c, projected, bias);
    if (in.src[1].swizzle != 0xE4) e += "." + swizzle_letters(in.src[1].swizzle);
    return e;
  }

  Translator& t_;
  std::string& out_;
  bool skipping_ = false;
};

}  // namespace

bool Translator::body(std::string& out) { return Walk(*this, out).run(); }

}  // namespace vl::gfx::sm
