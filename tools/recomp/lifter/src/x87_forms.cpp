// The x87 rows of the form table. Register operands are ST(i) with i in ModRM.rm; the
// primary opcode tells the register forms of the binary operations apart: D8 computes
// ST(0) = ST(0) op ST(i), DC ST(i) = ST(i) op ST(0), DE the same and pops. Zydis names
// the operation itself (FSUB or FSUBR) by what it computes.
#include "x87_forms.hpp"

#include <cctype>

namespace vl::lifter {
namespace {

enum class Shape {
  kNone,       // no operands
  kMemory,     // a memory operand, read
  kStore,      // a memory operand, written
  kMemOrSt,    // a memory operand read, or ST(i)
  kStoreOrSt,  // a memory operand written, or ST(i)
  kBinary,     // memory, or the D8 / DC register forms
  kPopBinary,  // the DE register form
  kSt,         // ST(i)
  kStatus,     // FNSTSW: m16 or AX, written
  kNoOp,
};

std::optional<Shape> ShapeOf(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_FLD:
    case ZYDIS_MNEMONIC_FCOM: case ZYDIS_MNEMONIC_FCOMP:
    case ZYDIS_MNEMONIC_FUCOM: case ZYDIS_MNEMONIC_FUCOMP:
      return Shape::kMemOrSt;
    case ZYDIS_MNEMONIC_FST: case ZYDIS_MNEMONIC_FSTP:
      return Shape::kStoreOrSt;
    case ZYDIS_MNEMONIC_FILD: case ZYDIS_MNEMONIC_FLDCW:
    case ZYDIS_MNEMONIC_FIADD: case ZYDIS_MNEMONIC_FISUB: case ZYDIS_MNEMONIC_FISUBR:
    case ZYDIS_MNEMONIC_FIMUL: case ZYDIS_MNEMONIC_FIDIV: case ZYDIS_MNEMONIC_FIDIVR:
    case ZYDIS_MNEMONIC_FICOM: case ZYDIS_MNEMONIC_FICOMP:
    case ZYDIS_MNEMONIC_FLDENV: case ZYDIS_MNEMONIC_FRSTOR: case ZYDIS_MNEMONIC_FXRSTOR:
      return Shape::kMemory;
    case ZYDIS_MNEMONIC_FIST: case ZYDIS_MNEMONIC_FISTP: case ZYDIS_MNEMONIC_FISTTP:
    case ZYDIS_MNEMONIC_FNSTCW: case ZYDIS_MNEMONIC_FNSTENV: case ZYDIS_MNEMONIC_FNSAVE:
    case ZYDIS_MNEMONIC_FXSAVE:
      return Shape::kStore;
    case ZYDIS_MNEMONIC_FADD: case ZYDIS_MNEMONIC_FSUB: case ZYDIS_MNEMONIC_FSUBR:
    case ZYDIS_MNEMONIC_FMUL: case ZYDIS_MNEMONIC_FDIV: case ZYDIS_MNEMONIC_FDIVR:
      return Shape::kBinary;
    case ZYDIS_MNEMONIC_FADDP: case ZYDIS_MNEMONIC_FSUBP: case ZYDIS_MNEMONIC_FSUBRP:
    case ZYDIS_MNEMONIC_FMULP: case ZYDIS_MNEMONIC_FDIVP: case ZYDIS_MNEMONIC_FDIVRP:
      return Shape::kPopBinary;
    case ZYDIS_MNEMONIC_FXCH: case ZYDIS_MNEMONIC_FFREE:
    case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FCOMIP:
    case ZYDIS_MNEMONIC_FUCOMI: case ZYDIS_MNEMONIC_FUCOMIP:
    case ZYDIS_MNEMONIC_FCMOVB: case ZYDIS_MNEMONIC_FCMOVE: case ZYDIS_MNEMONIC_FCMOVBE:
    case ZYDIS_MNEMONIC_FCMOVU: case ZYDIS_MNEMONIC_FCMOVNB: case ZYDIS_MNEMONIC_FCMOVNE:
    case ZYDIS_MNEMONIC_FCMOVNBE: case ZYDIS_MNEMONIC_FCMOVNU:
      return Shape::kSt;
    case ZYDIS_MNEMONIC_FNSTSW:
      return Shape::kStatus;
    case ZYDIS_MNEMONIC_FLD1: case ZYDIS_MNEMONIC_FLDZ: case ZYDIS_MNEMONIC_FLDPI:
    case ZYDIS_MNEMONIC_FLDL2E: case ZYDIS_MNEMONIC_FLDL2T: case ZYDIS_MNEMONIC_FLDLG2:
    case ZYDIS_MNEMONIC_FLDLN2:
    case ZYDIS_MNEMONIC_FCHS: case ZYDIS_MNEMONIC_FABS: case ZYDIS_MNEMONIC_FSQRT:
    case ZYDIS_MNEMONIC_FRNDINT: case ZYDIS_MNEMONIC_FSIN: case ZYDIS_MNEMONIC_FCOS:
    case ZYDIS_MNEMONIC_FSINCOS: case ZYDIS_MNEMONIC_FPTAN: case ZYDIS_MNEMONIC_FPATAN:
    case ZYDIS_MNEMONIC_FYL2X: case ZYDIS_MNEMONIC_FYL2XP1: case ZYDIS_MNEMONIC_F2XM1:
    case ZYDIS_MNEMONIC_FSCALE: case ZYDIS_MNEMONIC_FPREM: case ZYDIS_MNEMONIC_FPREM1:
    case ZYDIS_MNEMONIC_FCOMPP: case ZYDIS_MNEMONIC_FUCOMPP: case ZYDIS_MNEMONIC_FTST:
    case ZYDIS_MNEMONIC_FXAM: case ZYDIS_MNEMONIC_FXTRACT:
    case ZYDIS_MNEMONIC_FINCSTP: case ZYDIS_MNEMONIC_FDECSTP:
    case ZYDIS_MNEMONIC_FFREEP: case ZYDIS_MNEMONIC_FNINIT: case ZYDIS_MNEMONIC_FNCLEX:
      return Shape::kNone;
    case ZYDIS_MNEMONIC_FNOP: case ZYDIS_MNEMONIC_FWAIT:
      return Shape::kNoOp;
    default:
      return std::nullopt;
  }
}

// The first visible memory operand, or -1.
int MemoryOperand(const ZydisDecodedInstruction &zi, const ZydisDecodedOperand *zops) {
  for (int i = 0; i < zi.operand_count_visible; ++i)
    if (zops[i].type == ZYDIS_OPERAND_TYPE_MEMORY) return i;
  return -1;
}

}  // namespace

std::optional<X87Form> X87FormOf(const ZydisDecodedInstruction &zi, const ZydisDecodedOperand *zops) {
  const auto shape = ShapeOf(zi.mnemonic);
  if (!shape) return std::nullopt;
  X87Form form;
  for (const char *s = ZydisMnemonicGetString(zi.mnemonic); *s; ++s)
    form.name += char(std::toupper(static_cast<unsigned char>(*s)));
  const int memory = MemoryOperand(zi, zops);
  const bool register_form = zi.raw.modrm.mod == 3;
  const int rm = zi.raw.modrm.rm;
  auto memory_form = [&](bool write) -> std::optional<X87Form> {
    if (memory < 0) return std::nullopt;
    form.operand = memory;
    form.write = write;
    return form;
  };
  auto stack_form = [&](const char *suffix) -> std::optional<X87Form> {
    if (!register_form) return std::nullopt;
    form.name += suffix;
    form.stack = rm;
    return form;
  };
  switch (*shape) {
    case Shape::kNone: return form;
    case Shape::kNoOp: form.no_op = true; return form;
    case Shape::kMemory: return memory_form(false);
    case Shape::kStore: return memory_form(true);
    case Shape::kMemOrSt: return memory >= 0 ? memory_form(false) : stack_form("_ST");
    case Shape::kStoreOrSt: return memory >= 0 ? memory_form(true) : stack_form("_ST");
    case Shape::kBinary:
      if (memory >= 0) return memory_form(false);
      return stack_form(zi.opcode == 0xD8 ? "_ST0_ST" : "_ST_ST0");
    case Shape::kPopBinary: return stack_form("_ST_ST0");
    case Shape::kSt: return stack_form("_ST");
    case Shape::kStatus:
      if (zi.operand_count_visible < 1) return std::nullopt;
      form.operand = 0;
      form.write = true;
      return form;
  }
  return std::nullopt;
}

}  // namespace vl::lifter
