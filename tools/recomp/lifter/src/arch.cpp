// The x86 architecture: Zydis decoding in legacy 32-bit mode and the mapping of every
// decoded instruction onto a semantics form (or an explicit "unsupported").
#include "vl/lifter/arch.hpp"

#include <Zydis/Zydis.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Triple.h>

#include <cctype>
#include <cstddef>
#include <optional>

#include "vl/x86_state.hpp"
#include "x87_forms.hpp"

namespace vl::lifter {
namespace {

using Category = Instruction::Category;

// State offset of a general register, with the 8-bit high halves one byte in.
std::optional<Register> GprOf(ZydisRegister r) {
  // Offsets are in bytes and sizes in bits. AX and AL share EAX's offset because the low part of a
  // little-endian register comes first; AH is the byte after it.
  auto at = [](size_t offset, uint32_t size) { return Register{uint32_t(offset), size}; };
  switch (r) {
    case ZYDIS_REGISTER_EAX: return at(offsetof(State, gpr.eax), 32);
    case ZYDIS_REGISTER_ECX: return at(offsetof(State, gpr.ecx), 32);
    case ZYDIS_REGISTER_EDX: return at(offsetof(State, gpr.edx), 32);
    case ZYDIS_REGISTER_EBX: return at(offsetof(State, gpr.ebx), 32);
    case ZYDIS_REGISTER_ESP: return at(offsetof(State, gpr.esp), 32);
    case ZYDIS_REGISTER_EBP: return at(offsetof(State, gpr.ebp), 32);
    case ZYDIS_REGISTER_ESI: return at(offsetof(State, gpr.esi), 32);
    case ZYDIS_REGISTER_EDI: return at(offsetof(State, gpr.edi), 32);
    case ZYDIS_REGISTER_AX: return at(offsetof(State, gpr.eax), 16);
    case ZYDIS_REGISTER_CX: return at(offsetof(State, gpr.ecx), 16);
    case ZYDIS_REGISTER_DX: return at(offsetof(State, gpr.edx), 16);
    case ZYDIS_REGISTER_BX: return at(offsetof(State, gpr.ebx), 16);
    case ZYDIS_REGISTER_SP: return at(offsetof(State, gpr.esp), 16);
    case ZYDIS_REGISTER_BP: return at(offsetof(State, gpr.ebp), 16);
    case ZYDIS_REGISTER_SI: return at(offsetof(State, gpr.esi), 16);
    case ZYDIS_REGISTER_DI: return at(offsetof(State, gpr.edi), 16);
    case ZYDIS_REGISTER_AL: return at(offsetof(State, gpr.eax), 8);
    case ZYDIS_REGISTER_CL: return at(offsetof(State, gpr.ecx), 8);
    case ZYDIS_REGISTER_DL: return at(offsetof(State, gpr.edx), 8);
    case ZYDIS_REGISTER_BL: return at(offsetof(State, gpr.ebx), 8);
    case ZYDIS_REGISTER_AH: return at(offsetof(State, gpr.eax) + 1, 8);
    case ZYDIS_REGISTER_CH: return at(offsetof(State, gpr.ecx) + 1, 8);
    case ZYDIS_REGISTER_DH: return at(offsetof(State, gpr.edx) + 1, 8);
    case ZYDIS_REGISTER_BH: return at(offsetof(State, gpr.ebx) + 1, 8);
    // Segment, MMX, XMM and other registers end here. Take then tries VectorRegOf, while a memory
    // base or index with no result makes the whole instruction unsupported.
    default: return std::nullopt;
  }
}

// FS and GS have a base (the thread block for FS); the other segments are flat.
int32_t SegmentBaseOf(ZydisRegister segment) {
  // The result is where the base is kept in State, not the base itself. -1 means there is no base
  // to add, which is why the type is signed.
  if (segment == ZYDIS_REGISTER_FS) return int32_t(offsetof(State, base.fs));
  if (segment == ZYDIS_REGISTER_GS) return int32_t(offsetof(State, base.gs));
  return -1;
}

// Select uses this to pick out segment pushes and pops before the generic path, where GprOf and
// VectorRegOf would both refuse the register.
bool IsSegment(ZydisRegister r) {
  return r == ZYDIS_REGISTER_ES || r == ZYDIS_REGISTER_CS || r == ZYDIS_REGISTER_SS ||
         r == ZYDIS_REGISTER_DS || r == ZYDIS_REGISTER_FS || r == ZYDIS_REGISTER_GS;
}

// How the explicit operands of an instruction become semantics operands.
enum class Pattern {
  kNone,      // no operands
  // The written and the read op0 are two separate operands, in that order, so ADD EAX, ECX becomes
  // ADD_R32W_R32_R32. The semantics templates see their parameters in the same order.
  kRmw,       // op0 written, op0 read, then every further operand read
  kRead,      // every operand read
  kWrite,     // op0 written
  kMove,      // op0 written, op1 read
  kExchange,  // op0 written, op0 read, op1 written, op1 read
  kImul,      // one operand: read; two: like kRmw; three: op0 written, op1, op2 read
  kDivide,    // op0 read, then the fault byte
  kBranch,    // the branch-taken byte
  kVector,    // op0 written (a vector register's old value is read through it), the rest read
};

// One row of the mnemonic tables below. The rows are initialized by position, so reordering or
// inserting a field silently changes the meaning of the braces in FormOf.
struct Form {
  Pattern pattern;
  Category category = Category::kNormal;
  bool lockable = false;     // a lock prefix with a memory op0 selects the LOCK_ form
  // This saves separate forms for short immediates: ADD EAX, -1 encoded with one byte is named
  // ADD_R32W_R32_I32 and carries 0xFFFFFFFF.
  bool sized_imm = false;    // an immediate takes op0's size (sign-extended)
};

// Declared ahead because FormOf falls back on it, while its definition sits with the other vector
// code further down.
std::optional<Form> VectorFormOf(ZydisMnemonic m);

// The choice rests on the mnemonic alone. Whatever depends on the operands or prefixes (direct or
// indirect branches, 16-bit widths, REP, LOCK) is settled later in Selector, which may also
// replace the category given here.
std::optional<Form> FormOf(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_SBB: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR:
      return Form{Pattern::kRmw, Category::kNormal, true, true};
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_TEST:
      return Form{Pattern::kRead, Category::kNormal, false, true};
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR:
    case ZYDIS_MNEMONIC_BTC: case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_CMPXCHG8B:
      // Lockable, but without sized_imm: the bit index of BTS, BTR and BTC keeps its own 8 bits,
      // so BTS EAX, 3 is BTS_R32W_R32_I8.
      return Form{Pattern::kRmw, Category::kNormal, true};
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR:
    case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_BSWAP:
      // The count operand keeps its own size: SHL EAX, CL is SHL_R32W_R32_R8.
      return Form{Pattern::kRmw};
    case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_XADD:
      return Form{Pattern::kExchange, Category::kNormal, true};
    case ZYDIS_MNEMONIC_MOV:
      return Form{Pattern::kMove, Category::kNormal, false, true};
    case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_BSF:
    case ZYDIS_MNEMONIC_BSR: case ZYDIS_MNEMONIC_LEA: case ZYDIS_MNEMONIC_TZCNT:
    case ZYDIS_MNEMONIC_LZCNT:
      // Source and destination sizes may differ and both go into the name, as in MOVZX_R32W_R8.
      // LEA, TZCNT and LZCNT share the pattern but are renamed in Select.
      return Form{Pattern::kMove};
    case ZYDIS_MNEMONIC_BT:
      // Like CMP it only reads, but the bit index is not widened, in line with BTS, BTR and BTC.
      return Form{Pattern::kRead};
    case ZYDIS_MNEMONIC_MUL:
      return Form{Pattern::kRead};
    case ZYDIS_MNEMONIC_IMUL:
      return Form{Pattern::kImul, Category::kNormal, false, true};
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
      return Form{Pattern::kDivide};
    case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_ENTER:
      return Form{Pattern::kRead};
    case ZYDIS_MNEMONIC_POP:
      return Form{Pattern::kWrite};
    case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_LEAVE:
    case ZYDIS_MNEMONIC_CBW: case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CWD:
    case ZYDIS_MNEMONIC_CDQ: case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_SAHF:
    case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_CLC:
    case ZYDIS_MNEMONIC_STC: case ZYDIS_MNEMONIC_CMC: case ZYDIS_MNEMONIC_CLD:
    case ZYDIS_MNEMONIC_STD: case ZYDIS_MNEMONIC_CPUID: case ZYDIS_MNEMONIC_RDTSC:
    case ZYDIS_MNEMONIC_XLAT:
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
      // These work on implicit registers, so the name carries no explicit operands, though Special
      // may append a segment base. MOVSD and CMPSD mean the string instructions here: Select sends
      // their SSE2 twins straight to VectorFormOf.
      return Form{Pattern::kNone};
    case ZYDIS_MNEMONIC_NOP:
      // A long NOP does have a visible operand. With this pattern it is never converted, so its
      // addressing form cannot make the instruction unsupported.
      return Form{Pattern::kNone, Category::kNoOp};
    case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETL:
    case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_SETNO:
    case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETS:
    case ZYDIS_MNEMONIC_SETZ:
      return Form{Pattern::kWrite};
    case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVL:
    case ZYDIS_MNEMONIC_CMOVLE: case ZYDIS_MNEMONIC_CMOVNB: case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVNLE: case ZYDIS_MNEMONIC_CMOVNO:
    case ZYDIS_MNEMONIC_CMOVNP: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVNZ:
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVS:
    case ZYDIS_MNEMONIC_CMOVZ:
      // The old destination is read as well because it has to survive when the condition is false.
      return Form{Pattern::kRmw};
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JL:
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_JNO:
    case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_JNZ:
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JS:
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JECXZ: case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
      // The target is not an operand: Select puts it in branch_taken_pc, and the semantics only
      // report through a byte whether the branch is taken. JECXZ and the LOOP family fit too,
      // although they test ECX.
      return Form{Pattern::kBranch, Category::kConditionalBranch};
    case ZYDIS_MNEMONIC_JMP:
      // Indirect is the starting assumption for JMP and CALL. Special changes the category to the
      // direct one once it sees an immediate target.
      return Form{Pattern::kRead, Category::kIndirectJump};
    case ZYDIS_MNEMONIC_CALL:
      return Form{Pattern::kRead, Category::kIndirectCall};
    case ZYDIS_MNEMONIC_RET:
      // kRead accepts zero operands, so plain RET and RET n share this row; the latter gains an
      // _I16 suffix.
      return Form{Pattern::kRead, Category::kReturn};
    case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_INT1:
    case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_UD2:
      // No semantics function is selected for these: Special clears the name and the category
      // alone tells the lifter what to do.
      return Form{Pattern::kNone, Category::kAsyncHyperCall};
    default:
      return VectorFormOf(m);
  }
}

// ---- MMX, SSE and SSE2 forms -------------------------------------------------------

// The MMX registers are the low 64 bits of State::mmx (not aliased with the x87 slots,
// whose values the converter lowers to doubles); the XMM registers the low 128 bits of
// State::vec. Both reach the semantics as pointers into the state.
std::optional<Register> VectorRegOf(ZydisRegister r) {
  // Ids run from 0 to 7 within each class, the eight registers 32-bit mode can name; a register
  // without an id gives a negative number.
  const int id = ZydisRegisterGetId(r);
  if (id < 0 || id > 7) return std::nullopt;
  switch (ZydisRegisterGetClass(r)) {
    // MMX slots are 16 bytes apart although 8 bytes are used, so MM3 is at mmx + 48. The stride
    // must follow the layout of State.
    case ZYDIS_REGCLASS_MMX: return Register{uint32_t(offsetof(State, mmx) + 16 * size_t(id)), 64};
    // XMM slots are 64 bytes apart, so XMM2 is at vec + 128.
    case ZYDIS_REGCLASS_XMM: return Register{uint32_t(offsetof(State, vec) + 64 * size_t(id)), 128};
    default: return std::nullopt;
  }
}

// The scalar SSE2 MOVSD and CMPSD share their mnemonics with the string instructions.
bool IsVectorTwin(const ZydisDecodedInstruction &zi) {
  // The string forms have only hidden operands, so a visible one is enough to tell the two apart.
  return (zi.mnemonic == ZYDIS_MNEMONIC_MOVSD || zi.mnemonic == ZYDIS_MNEMONIC_CMPSD) &&
         zi.operand_count_visible > 0;
}

// Reached in two ways: as the default of FormOf, and directly from Select for the SSE2 MOVSD and
// CMPSD, which FormOf would take for string instructions. A mnemonic absent here as well has no
// form, and the instruction ends up unsupported.
std::optional<Form> VectorFormOf(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_COMISS: case ZYDIS_MNEMONIC_UCOMISS: case ZYDIS_MNEMONIC_COMISD:
    case ZYDIS_MNEMONIC_UCOMISD: case ZYDIS_MNEMONIC_LDMXCSR: case ZYDIS_MNEMONIC_MASKMOVQ:
    case ZYDIS_MNEMONIC_MASKMOVDQU:
      // No explicit operand is written: compares report in the flags, LDMXCSR loads a control
      // register, and the masked moves store through EDI, whose segment base Special appends.
      return Form{Pattern::kRead};
    case ZYDIS_MNEMONIC_STMXCSR:
      return Form{Pattern::kWrite};
    case ZYDIS_MNEMONIC_EMMS: case ZYDIS_MNEMONIC_SFENCE: case ZYDIS_MNEMONIC_LFENCE:
    case ZYDIS_MNEMONIC_MFENCE: case ZYDIS_MNEMONIC_PAUSE:
      return Form{Pattern::kNone};
    case ZYDIS_MNEMONIC_PREFETCHNTA: case ZYDIS_MNEMONIC_PREFETCHT0: case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2:
      // The prefetched address is dropped, not converted, since a hint has no effect on the
      // program's state.
      return Form{Pattern::kNone, Category::kNoOp};
    // Moves.
    case ZYDIS_MNEMONIC_MOVD: case ZYDIS_MNEMONIC_MOVQ: case ZYDIS_MNEMONIC_MOVDQA:
    case ZYDIS_MNEMONIC_MOVDQU: case ZYDIS_MNEMONIC_MOVAPS: case ZYDIS_MNEMONIC_MOVUPS:
    case ZYDIS_MNEMONIC_MOVAPD: case ZYDIS_MNEMONIC_MOVUPD: case ZYDIS_MNEMONIC_MOVSS:
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_MOVLPS: case ZYDIS_MNEMONIC_MOVHPS:
    case ZYDIS_MNEMONIC_MOVLPD: case ZYDIS_MNEMONIC_MOVHPD: case ZYDIS_MNEMONIC_MOVLHPS:
    case ZYDIS_MNEMONIC_MOVHLPS: case ZYDIS_MNEMONIC_MOVMSKPS: case ZYDIS_MNEMONIC_MOVMSKPD:
    case ZYDIS_MNEMONIC_MOVNTPS: case ZYDIS_MNEMONIC_MOVNTPD: case ZYDIS_MNEMONIC_MOVNTDQ:
    case ZYDIS_MNEMONIC_MOVNTQ: case ZYDIS_MNEMONIC_MOVNTI: case ZYDIS_MNEMONIC_MOVQ2DQ:
    case ZYDIS_MNEMONIC_MOVDQ2Q: case ZYDIS_MNEMONIC_PMOVMSKB: case ZYDIS_MNEMONIC_PEXTRW:
    case ZYDIS_MNEMONIC_PINSRW:
    // Floating-point arithmetic, compares, logic, shuffles, conversions.
    case ZYDIS_MNEMONIC_ADDPS: case ZYDIS_MNEMONIC_ADDSS: case ZYDIS_MNEMONIC_ADDPD:
    case ZYDIS_MNEMONIC_ADDSD: case ZYDIS_MNEMONIC_SUBPS: case ZYDIS_MNEMONIC_SUBSS:
    case ZYDIS_MNEMONIC_SUBPD: case ZYDIS_MNEMONIC_SUBSD: case ZYDIS_MNEMONIC_MULPS:
    case ZYDIS_MNEMONIC_MULSS: case ZYDIS_MNEMONIC_MULPD: case ZYDIS_MNEMONIC_MULSD:
    case ZYDIS_MNEMONIC_DIVPS: case ZYDIS_MNEMONIC_DIVSS: case ZYDIS_MNEMONIC_DIVPD:
    case ZYDIS_MNEMONIC_DIVSD: case ZYDIS_MNEMONIC_SQRTPS: case ZYDIS_MNEMONIC_SQRTSS:
    case ZYDIS_MNEMONIC_SQRTPD: case ZYDIS_MNEMONIC_SQRTSD: case ZYDIS_MNEMONIC_MINPS:
    case ZYDIS_MNEMONIC_MINSS: case ZYDIS_MNEMONIC_MINPD: case ZYDIS_MNEMONIC_MINSD:
    case ZYDIS_MNEMONIC_MAXPS: case ZYDIS_MNEMONIC_MAXSS: case ZYDIS_MNEMONIC_MAXPD:
    case ZYDIS_MNEMONIC_MAXSD: case ZYDIS_MNEMONIC_RCPPS: case ZYDIS_MNEMONIC_RCPSS:
    case ZYDIS_MNEMONIC_RSQRTPS: case ZYDIS_MNEMONIC_RSQRTSS:
    case ZYDIS_MNEMONIC_CMPPS: case ZYDIS_MNEMONIC_CMPSS:
    case ZYDIS_MNEMONIC_CMPPD: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_ANDPS:
    case ZYDIS_MNEMONIC_ANDNPS: case ZYDIS_MNEMONIC_ORPS: case ZYDIS_MNEMONIC_XORPS:
    case ZYDIS_MNEMONIC_ANDPD: case ZYDIS_MNEMONIC_ANDNPD: case ZYDIS_MNEMONIC_ORPD:
    case ZYDIS_MNEMONIC_XORPD: case ZYDIS_MNEMONIC_SHUFPS: case ZYDIS_MNEMONIC_SHUFPD:
    case ZYDIS_MNEMONIC_UNPCKLPS: case ZYDIS_MNEMONIC_UNPCKHPS: case ZYDIS_MNEMONIC_UNPCKLPD:
    case ZYDIS_MNEMONIC_UNPCKHPD:
    case ZYDIS_MNEMONIC_CVTSI2SS: case ZYDIS_MNEMONIC_CVTSI2SD: case ZYDIS_MNEMONIC_CVTSS2SI:
    case ZYDIS_MNEMONIC_CVTSD2SI: case ZYDIS_MNEMONIC_CVTTSS2SI: case ZYDIS_MNEMONIC_CVTTSD2SI:
    case ZYDIS_MNEMONIC_CVTSS2SD: case ZYDIS_MNEMONIC_CVTSD2SS: case ZYDIS_MNEMONIC_CVTPS2PD:
    case ZYDIS_MNEMONIC_CVTPD2PS: case ZYDIS_MNEMONIC_CVTDQ2PS: case ZYDIS_MNEMONIC_CVTPS2DQ:
    case ZYDIS_MNEMONIC_CVTTPS2DQ: case ZYDIS_MNEMONIC_CVTDQ2PD: case ZYDIS_MNEMONIC_CVTPD2DQ:
    case ZYDIS_MNEMONIC_CVTTPD2DQ: case ZYDIS_MNEMONIC_CVTPI2PS: case ZYDIS_MNEMONIC_CVTPS2PI:
    case ZYDIS_MNEMONIC_CVTTPS2PI: case ZYDIS_MNEMONIC_CVTPI2PD: case ZYDIS_MNEMONIC_CVTPD2PI:
    case ZYDIS_MNEMONIC_CVTTPD2PI:
    // Integer packed operations.
    case ZYDIS_MNEMONIC_PADDB: case ZYDIS_MNEMONIC_PADDW: case ZYDIS_MNEMONIC_PADDD:
    case ZYDIS_MNEMONIC_PADDQ: case ZYDIS_MNEMONIC_PADDSB: case ZYDIS_MNEMONIC_PADDSW:
    case ZYDIS_MNEMONIC_PADDUSB: case ZYDIS_MNEMONIC_PADDUSW: case ZYDIS_MNEMONIC_PSUBB:
    case ZYDIS_MNEMONIC_PSUBW: case ZYDIS_MNEMONIC_PSUBD: case ZYDIS_MNEMONIC_PSUBQ:
    case ZYDIS_MNEMONIC_PSUBSB: case ZYDIS_MNEMONIC_PSUBSW: case ZYDIS_MNEMONIC_PSUBUSB:
    case ZYDIS_MNEMONIC_PSUBUSW: case ZYDIS_MNEMONIC_PMULLW: case ZYDIS_MNEMONIC_PMULHW:
    case ZYDIS_MNEMONIC_PMULHUW: case ZYDIS_MNEMONIC_PMULUDQ: case ZYDIS_MNEMONIC_PMADDWD:
    case ZYDIS_MNEMONIC_PAND: case ZYDIS_MNEMONIC_PANDN: case ZYDIS_MNEMONIC_POR:
    case ZYDIS_MNEMONIC_PXOR: case ZYDIS_MNEMONIC_PCMPEQB: case ZYDIS_MNEMONIC_PCMPEQW:
    case ZYDIS_MNEMONIC_PCMPEQD: case ZYDIS_MNEMONIC_PCMPGTB: case ZYDIS_MNEMONIC_PCMPGTW:
    case ZYDIS_MNEMONIC_PCMPGTD: case ZYDIS_MNEMONIC_PACKSSWB: case ZYDIS_MNEMONIC_PACKSSDW:
    case ZYDIS_MNEMONIC_PACKUSWB: case ZYDIS_MNEMONIC_PUNPCKLBW: case ZYDIS_MNEMONIC_PUNPCKLWD:
    case ZYDIS_MNEMONIC_PUNPCKLDQ: case ZYDIS_MNEMONIC_PUNPCKLQDQ: case ZYDIS_MNEMONIC_PUNPCKHBW:
    case ZYDIS_MNEMONIC_PUNPCKHWD: case ZYDIS_MNEMONIC_PUNPCKHDQ: case ZYDIS_MNEMONIC_PUNPCKHQDQ:
    case ZYDIS_MNEMONIC_PSLLW: case ZYDIS_MNEMONIC_PSLLD: case ZYDIS_MNEMONIC_PSLLQ:
    case ZYDIS_MNEMONIC_PSRLW: case ZYDIS_MNEMONIC_PSRLD: case ZYDIS_MNEMONIC_PSRLQ:
    case ZYDIS_MNEMONIC_PSRAW: case ZYDIS_MNEMONIC_PSRAD: case ZYDIS_MNEMONIC_PSLLDQ:
    case ZYDIS_MNEMONIC_PSRLDQ: case ZYDIS_MNEMONIC_PSHUFD: case ZYDIS_MNEMONIC_PSHUFHW:
    case ZYDIS_MNEMONIC_PSHUFLW: case ZYDIS_MNEMONIC_PSHUFW: case ZYDIS_MNEMONIC_PAVGB:
    case ZYDIS_MNEMONIC_PAVGW: case ZYDIS_MNEMONIC_PMAXSW: case ZYDIS_MNEMONIC_PMAXUB:
    case ZYDIS_MNEMONIC_PMINSW: case ZYDIS_MNEMONIC_PMINUB: case ZYDIS_MNEMONIC_PSADBW:
      // Unlike kRmw, op0 appears once: ADDPS XMM0, XMM1 is ADDPS_V128W_V128. The destination may
      // also be a general register or memory, as in PMOVMSKB_R32W_V64 or MOVSS_M32W_V128.
      return Form{Pattern::kVector};
    default:
      return std::nullopt;
  }
}

// ---- end of the MMX, SSE and SSE2 forms --------------------------------------------

std::string Upper(const char *s) {
  std::string out;
  // The cast matters because toupper is undefined for negative char values.
  for (; *s; ++s) out += char(std::toupper(static_cast<unsigned char>(*s)));
  return out;
}

// The form-name part of one operand: R/M/I, bits, W when written.
std::string KindName(const Operand &op) {
  // The names built here must match the ISEL names of the semantics exactly. A changed letter or
  // size selects a different form or none.
  switch (op.kind) {
    case Operand::Kind::kRegister:  // V: an MMX or XMM register
      // The size alone separates the two kinds: general registers have at most 32 bits, MMX and
      // XMM registers 64 and 128.
      return (op.size > 32 ? "V" : "R") + std::to_string(op.size) + (op.write ? "W" : "");
    case Operand::Kind::kMemory: return "M" + std::to_string(op.size) + (op.write ? "W" : "");
    case Operand::Kind::kImmediate:
    // A computed address is passed as a plain value, so it looks the same as an immediate to the
    // semantics.
    case Operand::Kind::kAddress: return "I" + std::to_string(op.size);
    case Operand::Kind::kBranchTaken:
    // Both special bytes are written by the semantics and share one spelling: DIV ECX becomes
    // DIV_R32_R8W.
    case Operand::Kind::kFault: return "R8W";
  }
  return "?";
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case. For example, -1 cut to 8
// bits gives 0xFF.
uint64_t Truncate(uint64_t v, uint32_t bits) { return bits >= 64 ? v : v & ((uint64_t(1) << bits) - 1); }

// Turns one decoded instruction into a category, operand list and function name. Select converts
// the operands with Take, lets Special adjust them and the name, adds a lock prefix, and calls
// Finish last, because the name is built from the final operands. The decoded data and the result
// are held by reference, so a Selector must not outlive them. When Select fails, the result may be
// half filled and the caller has to reset it.
class Selector {
 public:
  Selector(const ZydisDecodedInstruction &zi, const ZydisDecodedOperand *zops, Instruction &inst)
      : zi_(zi), zops_(zops), inst_(inst) {}

  // Fills the instruction; false when it has no semantics here.
  bool Select() {
    if (zi_.address_width != 32) return false;  // 16-bit addressing
    // x87 is tried first, as its instructions follow a layout of their own and bypass the pattern
    // switch and Special altogether.
    if (const auto x87 = X87FormOf(zi_, zops_)) return SelectX87(*x87);
    const auto form = IsVectorTwin(zi_) ? VectorFormOf(zi_.mnemonic) : FormOf(zi_.mnemonic);
    if (!form) return false;
    inst_.category = form->category;
    const unsigned n = zi_.operand_count_visible;
    const ZydisMnemonic m = zi_.mnemonic;
    std::string name = Upper(ZydisMnemonicGetString(m));

    // Segment-register pushes and pops are emulated by the runtime at EIP.
    if ((m == ZYDIS_MNEMONIC_PUSH || m == ZYDIS_MNEMONIC_POP) && n == 1 &&
        zops_[0].type == ZYDIS_OPERAND_TYPE_REGISTER && IsSegment(zops_[0].reg.value)) {
      const ZydisRegister r = zops_[0].reg.value;
      // FS and GS carry a base in this model, unlike the flat segments, and are refused here, as
      // are 16-bit pushes and pops.
      if (r == ZYDIS_REGISTER_FS || r == ZYDIS_REGISTER_GS || zi_.operand_width != 32) return false;
      if (m == ZYDIS_MNEMONIC_POP && r == ZYDIS_REGISTER_CS) return false;
      inst_.category = Category::kNormal;
      inst_.function = "EMULATE";
      // The runtime needs the instruction's own address to find what it has to emulate; no operand
      // of the push or pop is passed.
      Immediate(inst_.pc, 32);
      // The result is EMULATE_I32. Passing inst_.function itself works because Finish copies the
      // name before assigning that field.
      return Finish(inst_.function);
    }

    // The address operand is already a value, so loading an address is a plain move: LEA EAX,
    // [ECX+4] becomes MOV_R32W_I32.
    if (m == ZYDIS_MNEMONIC_LEA) name = "MOV";
    // The processor the runtime's CPUID describes has no TZCNT or LZCNT: it ignores
    // their F3 prefix and runs BSF and BSR.
    if (m == ZYDIS_MNEMONIC_TZCNT) name = "BSF";
    // Only the name changes. The checks further down still compare m, the mnemonic as decoded.
    if (m == ZYDIS_MNEMONIC_LZCNT) name = "BSR";

    switch (form->pattern) {
      case Pattern::kNone:
        break;
      case Pattern::kRmw:
        // The written op0 has to come first: the immediates below take their size from
        // operands[0], and the lock check looks at its kind.
        if (!Take(0, true) || !Take(0, false)) return false;
        for (unsigned i = 1; i < n; ++i)
          if (!Take(i, false, form->sized_imm ? inst_.operands[0].size : 0)) return false;
        break;
      case Pattern::kRead:
        // While i is 0 the operand list is still empty, so operands[0] may be read only from the
        // second operand on.
        for (unsigned i = 0; i < n; ++i)
          if (!Take(i, false, form->sized_imm && i > 0 ? inst_.operands[0].size : 0)) return false;
        break;
      case Pattern::kWrite:
        if (n != 1 || !Take(0, true)) return false;
        break;
      case Pattern::kMove:
        // The order of the || chain matters: the size of operands[0] is read after Take(0, true)
        // has pushed it.
        if (n != 2 || !Take(0, true) || !Take(1, false, form->sized_imm ? inst_.operands[0].size : 0))
          return false;
        if (m == ZYDIS_MNEMONIC_LEA) {
          if (inst_.operands[1].kind != Operand::Kind::kAddress) return false;
          // The value moved is as wide as the destination, so the decoder's size for the address
          // is replaced. LEA AX, [ECX] gives MOV_R16W_I16.
          inst_.operands[1].size = inst_.operands[0].size;
        }
        break;
      case Pattern::kExchange:
        // Each operand is written and read, in the order of the semantics parameters: XCHG EAX,
        // ECX is XCHG_R32W_R32_R32W_R32.
        if (n != 2 || !Take(0, true) || !Take(0, false) || !Take(1, true) || !Take(1, false))
          return false;
        break;
      case Pattern::kImul:
        if (n == 1) {
          // The one-operand form multiplies the implicit accumulator, so just the explicit factor
          // is named, as in IMUL_R32.
          if (!Take(0, false)) return false;
        } else if (n == 2) {
          if (!Take(0, true) || !Take(0, false) || !Take(1, false)) return false;
        } else {
          // The destination is not read here, unlike in the two-operand form. The constant is
          // widened to the destination's size: IMUL EAX, ECX, 10 is IMUL_R32W_R32_I32 even with a
          // one-byte constant.
          if (!Take(0, true) || !Take(1, false) || !Take(2, false, inst_.operands[0].size)) return false;
        }
        break;
      case Pattern::kDivide:
        if (!Take(0, false)) return false;
        // The semantics report a divide error through this byte; may_fault tells the lifter that
        // it has to be looked at.
        inst_.operands.push_back(Special(Operand::Kind::kFault));
        inst_.may_fault = true;
        break;
      case Pattern::kVector:
        if (n < 2 || !Take(0, true)) return false;
        for (unsigned i = 1; i < n; ++i)
          if (!Take(i, false)) return false;
        break;
      case Pattern::kBranch:
        inst_.operands.push_back(Special(Operand::Kind::kBranchTaken));
        // Both successors are recorded here, as the semantics do not receive them as operands.
        inst_.branch_taken_pc = Target(0);
        inst_.branch_not_taken_pc = inst_.next_pc;
        break;
    }

    // This has to follow the operand conversion, as it edits, appends to or clears the list. It
    // may also empty the name, which makes Finish select no function.
    if (!Special(name, *form)) return false;

    if (form->lockable && (zi_.attributes & ZYDIS_ATTRIB_HAS_LOCK)) {
      // A lock prefix is valid only with a memory destination. Accepted ones get their own form,
      // such as LOCK_ADD_M32W_M32_R32.
      if (inst_.operands.empty() || inst_.operands[0].kind != Operand::Kind::kMemory) return false;
      name = "LOCK_" + name;
    } else if (m == ZYDIS_MNEMONIC_XCHG && inst_.operands[0].kind == Operand::Kind::kMemory) {
      // XCHG with an explicit prefix has gone through the branch above, so the name never gets
      // LOCK_ twice.
      name = "LOCK_" + name;  // implicitly locked
    }
    return Finish(name);
  }

 private:
  // The x87 block: the memory (or AX) operand, then ST(i) as an immediate.
  bool SelectX87(const X87Form &form) {
    inst_.category = form.no_op ? Category::kNoOp : Category::kNormal;
    if (form.no_op) return Finish("");
    // A negative operand or stack index means that the form has none. The index refers to the
    // decoder's visible operands.
    if (form.operand >= 0 && !Take(unsigned(form.operand), form.write)) return false;
    // The 8-bit immediate is what gives names such as FXCH_ST_I8 their suffix; for FXCH ST(3) its
    // value is 3.
    if (form.stack >= 0) Immediate(uint64_t(form.stack), 8);
    return Finish(form.name);
  }

  // Instruction-specific adjustments after the generic operand pattern.
  bool Special(std::string &name, const Form &) {
    const ZydisMnemonic m = zi_.mnemonic;
    switch (m) {
      case ZYDIS_MNEMONIC_PUSH:
        if (inst_.operands.size() != 1 || zi_.operand_width != 32) return false;
        if (inst_.operands[0].kind == Operand::Kind::kImmediate) {
          inst_.operands[0].size = zi_.operand_width;
          // The value is taken afresh from the decoder because Take has already cut op.imm to the
          // encoded size. PUSH -1 with a one-byte immediate must push 0xFFFFFFFF, not 0xFF.
          inst_.operands[0].imm = Truncate(SignedImm(0), zi_.operand_width);
        }
        return true;
      case ZYDIS_MNEMONIC_POP: {
        if (zi_.operand_width != 32) return false;
        // The CPU addresses an ESP-based destination after the increment.
        Operand &op = inst_.operands[0];
        // POP [ESP+8] is therefore given displacement 12. Other base registers are not changed by
        // the pop and need no correction.
        if (op.kind == Operand::Kind::kMemory && op.addr.base == int32_t(offsetof(State, gpr.esp)))
          op.addr.displacement += zi_.operand_width / 8;
        return true;
      }
      case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_POPAD:
      case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_POPFD:
        // The 16-bit variants have the same mnemonic-only name, so letting them through would
        // select the 32-bit semantics.
        return zi_.operand_width == 32;
      case ZYDIS_MNEMONIC_XLAT:
      case ZYDIS_MNEMONIC_MASKMOVQ: case ZYDIS_MNEMONIC_MASKMOVDQU:  // DS:EDI, or the override
        SegmentOperand();
        return true;
      case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
      case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
      case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
        if (zi_.operand_count_visible != 0) return true;  // the SSE2 MOVSD/CMPSD
        // Adds an I32 suffix, so MOVSB is named MOVSB_I32. The cases below join after this step,
        // as STOS and SCAS address only ES:EDI, which no prefix can override.
        SegmentOperand();
        [[fallthrough]];
      case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
      case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD: {
        const bool compares = m == ZYDIS_MNEMONIC_CMPSB || m == ZYDIS_MNEMONIC_CMPSW ||
                              m == ZYDIS_MNEMONIC_CMPSD || m == ZYDIS_MNEMONIC_SCASB ||
                              m == ZYDIS_MNEMONIC_SCASW || m == ZYDIS_MNEMONIC_SCASD;
        if (compares) {
          // The two prefixes need different forms for compares, since REPE stops at the first
          // difference and REPNE at the first match.
          if (zi_.attributes & ZYDIS_ATTRIB_HAS_REPNE) name = "REPNE_" + name;
          else if (zi_.attributes & ZYDIS_ATTRIB_HAS_REPE) name = "REPE_" + name;
        } else if (zi_.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPNE)) {
          name = "REP_" + name;  // processors repeat these under F2 as under F3
        }
        return true;
      }
      case ZYDIS_MNEMONIC_JMP:
      case ZYDIS_MNEMONIC_CALL: {
        if (zi_.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR || inst_.operands.size() != 1) return false;
        const bool call = m == ZYDIS_MNEMONIC_CALL;
        if (call && zi_.operand_width != 32) return false;  // pushes a 16-bit return address
        if (zops_[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
          inst_.category = call ? Category::kDirectCall : Category::kDirectJump;
          inst_.branch_taken_pc = Target(0);
          // A direct target lives in branch_taken_pc, so the operand is dropped: a direct call is
          // named CALL_I32 after its return address, an indirect one through memory CALL_M32_I32.
          inst_.operands.clear();
        } else if (inst_.operands[0].size != 32) {
          // A 16-bit indirect target would cut EIP to 16 bits, which is not modelled.
          return false;
        }
        // The return address is the last operand, which the CALL semantics need in order to push
        // it.
        if (call) Immediate(inst_.next_pc, 32);
        // A direct jump changes nothing but the program counter, so it needs no semantics
        // function.
        if (inst_.category == Category::kDirectJump) name.clear();
        return true;
      }
      case ZYDIS_MNEMONIC_RET:  // the 16-bit form pops a 16-bit return address
        return zi_.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR && zi_.operand_width == 32;
      case ZYDIS_MNEMONIC_NOP:
        name.clear();
        inst_.operands.clear();
        return true;
      case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_INT1:
      case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_UD2:
        name.clear();
        inst_.operands.clear();
        return true;
      default:
        return true;
    }
  }

  // Call this after the last change to the operands, since each one adds a suffix: CMP EAX, 5
  // becomes CMP_R32_I32. An empty name counts as success and means that the category says
  // everything.
  bool Finish(const std::string &name) {
    if (name.empty()) {
      inst_.function.clear();
      return true;
    }
    std::string full = name;
    for (const Operand &op : inst_.operands) full += "_" + KindName(op);
    inst_.function = full;
    return true;
  }

  // The lifter's branch-taken or fault byte.
  static Operand Special(Operand::Kind kind) {
    Operand op;
    op.kind = kind;
    op.write = true;
    op.size = 8;
    return op;
  }

  uint64_t SignedImm(unsigned i) const {
    // Signed immediates are extended to 64 bits here and cut to the wanted size by Truncate, in
    // that order. -1 becomes 0xFFFF at 16 bits and 0xFFFFFFFF at 32.
    const auto &imm = zops_[i].imm;
    return imm.is_signed ? uint64_t(imm.value.s) : imm.value.u;
  }

  uint32_t Target(unsigned i) const {
    ZyanU64 target = 0;
    // Relative targets count from the end of the instruction: a two-byte jump at 0x401000 with
    // displacement 5 goes to 0x401007.
    ZydisCalcAbsoluteAddress(&zi_, &zops_[i], inst_.pc, &target);
    return uint32_t(target);
  }

  void Immediate(uint64_t value, uint32_t size) {
    Operand op;
    op.kind = Operand::Kind::kImmediate;
    op.size = size;
    op.imm = Truncate(value, size);
    inst_.operands.push_back(op);
  }

  // The segment base of the instruction's DS:ESI source (XLAT's DS:EBX, MASKMOVQ's DS:EDI).
  void SegmentOperand() {
    Operand op;
    op.kind = Operand::Kind::kAddress;
    op.size = 32;
    // Any other override, or none, selects a flat segment, for which SegmentBaseOf answers -1.
    op.addr.segment_base = SegmentBaseOf(zi_.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_FS   ? ZYDIS_REGISTER_FS
                                         : zi_.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_GS ? ZYDIS_REGISTER_GS
                                                                                        : ZYDIS_REGISTER_DS);
    op.addr.displacement = 0;
    // No register takes part, so the operand describes the segment base alone. The semantics add
    // their own ESI, EBX or EDI.
    op.addr.base = op.addr.index = -1;
    inst_.operands.push_back(op);
  }

  // Converts visible operand i; `imm_size` (when not 0) sizes an immediate.
  bool Take(unsigned i, bool write, uint32_t imm_size = 0) {
    // Entries past the visible count are hidden operands or unused, so they must not be converted.
    // On failure nothing is appended for this operand, but earlier ones stay in the list.
    if (i >= zi_.operand_count_visible) return false;
    const ZydisDecodedOperand &z = zops_[i];
    Operand op;
    op.write = write;
    op.size = z.size;
    switch (z.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER: {
        // Segment, control and debug registers are in neither map, so instructions that name them
        // explicitly are refused here.
        const auto reg = GprOf(z.reg.value) ? GprOf(z.reg.value) : VectorRegOf(z.reg.value);
        if (!reg) return false;
        op.kind = Operand::Kind::kRegister;
        op.reg = *reg;
        // The full register size is used even when the instruction touches only part of it, so
        // MOVSS with an XMM source is still named V128.
        op.size = reg->size;
        break;
      }
      case ZYDIS_OPERAND_TYPE_MEMORY: {
        // AGEN marks an operand whose address is computed but not accessed, as in LEA.
        op.kind = z.mem.type == ZYDIS_MEMOP_TYPE_AGEN ? Operand::Kind::kAddress : Operand::Kind::kMemory;
        if (z.mem.type != ZYDIS_MEMOP_TYPE_MEM && z.mem.type != ZYDIS_MEMOP_TYPE_AGEN) return false;
        // 224, 864 and 4096 bits are the FNSTENV, FNSAVE and FXSAVE images. Address operands are
        // exempt, because Select replaces their size.
        if (op.kind == Operand::Kind::kMemory && op.size != 8 && op.size != 16 && op.size != 32 &&
            op.size != 64 && op.size != 80 && op.size != 128 && op.size != 224 && op.size != 864 &&
            op.size != 4096)
          return false;
        if (z.mem.base != ZYDIS_REGISTER_NONE) {
          const auto base = GprOf(z.mem.base);
          // The address fields hold State offsets without a width, so a narrower register would be
          // read as its full 32-bit one.
          if (!base || base->size != 32) return false;
          op.addr.base = int32_t(base->offset);
        }
        if (z.mem.index != ZYDIS_REGISTER_NONE) {
          const auto index = GprOf(z.mem.index);
          if (!index || index->size != 32) return false;
          op.addr.index = int32_t(index->offset);
          op.addr.scale = z.mem.scale ? z.mem.scale : 1;
        }
        // A negative displacement wraps to 32 bits, matching address arithmetic: -4 is kept as
        // 0xFFFFFFFC.
        op.addr.displacement = z.mem.disp.has_displacement ? uint32_t(z.mem.disp.value) : 0;
        // LEA yields the offset within the segment, so an FS or GS override must not add the base.
        op.addr.segment_base = op.kind == Operand::Kind::kAddress ? -1 : SegmentBaseOf(z.mem.segment);
        break;
      }
      case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        if (write) return false;
        op.kind = Operand::Kind::kImmediate;
        // Only the size changes here. The next line extends the sign first and then cuts to this
        // size, so the order of the two lines matters.
        if (imm_size) op.size = imm_size;
        op.imm = Truncate(SignedImm(i), op.size);
        break;
      default:
        return false;
    }
    inst_.operands.push_back(op);
    return true;
  }

  const ZydisDecodedInstruction &zi_;
  const ZydisDecodedOperand *zops_;
  Instruction &inst_;
};

}  // namespace

// Keeps the Zydis types in this file: Arch holds them through a pointer to a type that is complete
// only here.
struct Arch::Decoder {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
};

Arch::Arch(llvm::LLVMContext &context) : context_(context), decoder_(std::make_unique<Decoder>()) {
  // Both the machine mode and the stack width are 32-bit; Select relies on this when it treats a
  // differing operand or address width as an unsupported prefix form.
  ZydisDecoderInit(&decoder_->decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  ZydisFormatterInit(&decoder_->formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

// Defined here, not in the class, because destroying the unique_ptr needs the complete Decoder.
Arch::~Arch() = default;

// Any pair other than Windows and x86 gives a null pointer, which the caller must check. The
// context is kept by reference and has to outlive the result.
std::unique_ptr<const Arch> Arch::Get(llvm::LLVMContext &context, OSName os, ArchName arch) {
  if (os != OSName::kWindows || arch != ArchName::kX86) return nullptr;
  return std::unique_ptr<const Arch>(new Arch(context));
}

// False means that the bytes are empty or do not decode. A valid instruction without semantics
// still returns true, with category kUnsupported, so callers must look at the category as well.
bool Arch::DecodeInstruction(uint64_t address, std::string_view bytes, Instruction &inst,
                             DecodingContext) const {
  inst = Instruction{};
  inst.pc = uint32_t(address);
  ZydisDecodedInstruction zi;
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];
  if (bytes.empty() ||
      !ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_->decoder, bytes.data(), bytes.size(), &zi, zops)))
    return false;
  // The input may run on past the instruction, so only the decoded length is kept.
  inst.bytes.assign(bytes.data(), zi.length);
  inst.next_pc = uint32_t(address + zi.length);
  char text[96];
  // The text is for display; if formatting fails it stays empty and decoding goes on.
  if (ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&decoder_->formatter, &zi, zops, zi.operand_count_visible,
                                                   text, sizeof text, address, nullptr)))
    inst.text = text;
  if (!Selector(zi, zops, inst).Select()) {
    // Select may have left operands, a name or branch targets behind. The instruction is rebuilt
    // from scratch with just its address, bytes and text, which are copied first because the reset
    // clears them. next_pc is kept so that a caller can still step over it.
    const std::string text_copy = inst.text, bytes_copy = inst.bytes;
    const uint32_t next = inst.next_pc;
    inst = Instruction{};
    inst.pc = uint32_t(address);
    inst.next_pc = next;
    inst.bytes = bytes_copy;
    inst.text = text_copy;
    inst.category = Category::kUnsupported;
  }
  return true;
}

llvm::FunctionType *Arch::LiftedFunctionType() const {
  // The parameters are state, program counter and memory, and the result is a pointer too.
  // DeclareLiftedFunction names the arguments in this order, so the two must change together.
  auto *ptr = llvm::PointerType::getUnqual(context_);
  return llvm::FunctionType::get(ptr, {ptr, llvm::Type::getInt32Ty(context_), ptr}, false);
}

llvm::Function *Arch::DeclareLiftedFunction(std::string_view name, llvm::Module &module) const {
  // An existing function of this name is returned instead of a second one, so repeated calls are
  // harmless. The cast requires that the name does not belong to some other kind of global.
  auto callee = module.getOrInsertFunction(llvm::StringRef(name.data(), name.size()), LiftedFunctionType());
  auto *fn = llvm::cast<llvm::Function>(callee.getCallee());
  // Functions that already have a body keep their argument names. The count is checked because an
  // existing function may have been declared with another type.
  if (fn->isDeclaration() && fn->arg_size() == 3) {
    fn->getArg(0)->setName("state");
    fn->getArg(1)->setName("pc");
    fn->getArg(2)->setName("memory");
  }
  return fn;
}

void Arch::PrepareModuleDataLayout(llvm::Module &module) const {
  // Both settings replace whatever the module had. The strings are passed with explicit lengths,
  // so they need no terminating null.
  module.setDataLayout(llvm::StringRef(kDataLayout.data(), kDataLayout.size()));
  module.setTargetTriple(llvm::Triple(llvm::StringRef(kTriple.data(), kTriple.size())));
}

}  // namespace vl::lifter
