/*
 * Decodes a common subset of 32-bit x86 instructions straight from tables into the Zydis
 * structures, and answers false for the rest so that Zydis can take them. The tables are built at
 * compile time: an opcode byte gives a mnemonic, an operand form and flags, and a group opcode
 * takes a second lookup by the ModRM reg field. decode_common reads the prefixes, resolves the
 * entry and walks the operand bytes in encoding order, while D8-DF branch off to decode_x87 and
 * its own two tables. Both paths finish in set_instruction, which gets the length from how far the
 * read pointer moved. There is no mutable shared state.
 */
#include "common_decoder.hpp"

#include <array>
#include <cstring>

namespace vl::interp {
namespace {

// How an opcode's operands are encoded.
enum class Form : uint8_t {
  kUnknown,    // not decoded here
  kNone,       // no visible operand
  kEG,         // r/m, reg
  kGE,         // reg, r/m
  kGM,         // reg, memory only (lea)
  kAccImm,     // AL or eAX, immediate of the operand size
  kEImm,       // r/m, immediate of the operand size (80 and 81: the byte or v form)
  kEImm8,      // r/m (v), 8-bit immediate sign-extended (83)
  kEShiftImm,  // r/m, 8-bit count
  kEShift1,    // r/m, the implicit count 1
  kEShiftCl,   // r/m, CL
  kE,          // r/m
  kReg,        // the register in the opcode's low three bits
  kRegAcc,     // the register in the opcode's low three bits, eAX
  kRegImm,     // the register in the opcode's low three bits, immediate of its size
  kRel8,       // 8-bit relative target
  kRel32,      // 32-bit relative target
  kImm16,      // unsigned 16-bit immediate (ret)
  kImmZ,       // immediate of the operand size (push)
  kImm8,       // 8-bit immediate sign-extended (push)
  kGEImm,      // reg, r/m, immediate of the operand size (imul 69)
  kGEImm8,     // reg, r/m, 8-bit immediate sign-extended (imul 6B)
  kEGImm8,     // r/m, reg, 8-bit count (shld, shrd)
  kEGCl,       // r/m, reg, CL
  kGEb,        // reg (v), r/m of 8 bits (movzx, movsx)
  kGEw,        // reg (v), r/m of 16 bits
  kGroup,      // the ModRM reg field picks mnemonic and form (Group below)
};

// The values are bits, combined with | in the tables. For a group opcode decode_common joins the
// flags of the opcode entry with those of the chosen group entry, so FF itself carries none and
// its call, jump and push entries add their own.
enum Flags : uint8_t {
  kByte = 1,        // 8-bit operands
  // Set for instance where a 66 prefix changes more than the operand width: 66 98 is cbw and not
  // cwde, and a 66 push moves two bytes of stack instead of four.
  kNoSize = 2,      // an operand-size prefix is left to Zydis
  kBranch = 4,      // a near branch: operand width 32, branch type set
  kCondition = 8,   // jcc, setcc, cmovcc: the condition is the opcode's low nibble
};

// One slot of the opcode tables. A default slot has the form kUnknown, so an opcode the builders
// never assign is refused by decode_common without being listed anywhere.
struct Opcode {
  ZydisMnemonic mnemonic = ZYDIS_MNEMONIC_INVALID;
  Form form = Form::kUnknown;
  uint8_t flags = 0;
  uint8_t group = 0;  // for kGroup: index into kGroups
};

// The mnemonic and form for each ModRM reg value of a group opcode.
struct GroupEntry {
  // As in Opcode, an entry left at its defaults marks a reg value that is not decoded here.
  ZydisMnemonic mnemonic = ZYDIS_MNEMONIC_INVALID;
  Form form = Form::kUnknown;
  uint8_t flags = 0;
};
using Group = std::array<GroupEntry, 8>;

// The order is the hardware encoding: the index is bits 3-5 of the opcode in 00-3D, and the ModRM
// reg field in 80, 81 and 83. Reordering the array would silently change what is decoded.
constexpr ZydisMnemonic kArithmetic[8] = {ZYDIS_MNEMONIC_ADD, ZYDIS_MNEMONIC_OR,  ZYDIS_MNEMONIC_ADC,
                                          ZYDIS_MNEMONIC_SBB, ZYDIS_MNEMONIC_AND, ZYDIS_MNEMONIC_SUB,
                                          ZYDIS_MNEMONIC_XOR, ZYDIS_MNEMONIC_CMP};
// Indexed by the ModRM reg field. Value 6 stays invalid, and make_group skips it, so those
// encodings are refused.
constexpr ZydisMnemonic kShifts[8] = {ZYDIS_MNEMONIC_ROL, ZYDIS_MNEMONIC_ROR, ZYDIS_MNEMONIC_RCL,
                                      ZYDIS_MNEMONIC_RCR, ZYDIS_MNEMONIC_SHL, ZYDIS_MNEMONIC_SHR,
                                      ZYDIS_MNEMONIC_INVALID, ZYDIS_MNEMONIC_SAR};
// jcc, setcc and cmovcc by condition code.
constexpr ZydisMnemonic kJumps[16] = {
    ZYDIS_MNEMONIC_JO, ZYDIS_MNEMONIC_JNO, ZYDIS_MNEMONIC_JB,  ZYDIS_MNEMONIC_JNB, ZYDIS_MNEMONIC_JZ,  ZYDIS_MNEMONIC_JNZ,
    ZYDIS_MNEMONIC_JBE, ZYDIS_MNEMONIC_JNBE, ZYDIS_MNEMONIC_JS, ZYDIS_MNEMONIC_JNS, ZYDIS_MNEMONIC_JP, ZYDIS_MNEMONIC_JNP,
    ZYDIS_MNEMONIC_JL, ZYDIS_MNEMONIC_JNL, ZYDIS_MNEMONIC_JLE, ZYDIS_MNEMONIC_JNLE};
// Each odd condition code is the negation of the even one before it, and the three arrays share
// that order: 0F 94 picks entry 4, setz, and 0F 95 picks entry 5, setnz.
constexpr ZydisMnemonic kSets[16] = {
    ZYDIS_MNEMONIC_SETO, ZYDIS_MNEMONIC_SETNO, ZYDIS_MNEMONIC_SETB,  ZYDIS_MNEMONIC_SETNB,
    ZYDIS_MNEMONIC_SETZ, ZYDIS_MNEMONIC_SETNZ, ZYDIS_MNEMONIC_SETBE, ZYDIS_MNEMONIC_SETNBE,
    ZYDIS_MNEMONIC_SETS, ZYDIS_MNEMONIC_SETNS, ZYDIS_MNEMONIC_SETP,  ZYDIS_MNEMONIC_SETNP,
    ZYDIS_MNEMONIC_SETL, ZYDIS_MNEMONIC_SETNL, ZYDIS_MNEMONIC_SETLE, ZYDIS_MNEMONIC_SETNLE};
constexpr ZydisMnemonic kMoves[16] = {
    ZYDIS_MNEMONIC_CMOVO, ZYDIS_MNEMONIC_CMOVNO, ZYDIS_MNEMONIC_CMOVB,  ZYDIS_MNEMONIC_CMOVNB,
    ZYDIS_MNEMONIC_CMOVZ, ZYDIS_MNEMONIC_CMOVNZ, ZYDIS_MNEMONIC_CMOVBE, ZYDIS_MNEMONIC_CMOVNBE,
    ZYDIS_MNEMONIC_CMOVS, ZYDIS_MNEMONIC_CMOVNS, ZYDIS_MNEMONIC_CMOVP,  ZYDIS_MNEMONIC_CMOVNP,
    ZYDIS_MNEMONIC_CMOVL, ZYDIS_MNEMONIC_CMOVNL, ZYDIS_MNEMONIC_CMOVLE, ZYDIS_MNEMONIC_CMOVNLE};

// Numbering starts at 1, so index 0, which non-group opcodes carry by default, names an empty
// group. kGroupCount sizes kGroups and must stay last.
enum GroupIndex : uint8_t {
  kArithmeticByteImm = 1,  // 80
  kArithmeticImm,          // 81
  kArithmeticImm8,         // 83
  kShiftImm,               // C0, C1
  kShift1,                 // D0, D1
  kShiftCl,                // D2, D3
  kUnary,                  // F6, F7
  kIncDecByte,             // FE
  kIncDecCallJumpPush,     // FF
  kMoveImm,                // C6, C7
  kPop,                    // 8F
  kBitTestImm,             // 0F BA
  kGroupCount
};

// Builds the eight entries of one group. Operand width is not decided here: 80 and 81 get
// identical entries, and the kByte flag on the opcode's own slot tells them apart. Every form used
// must have a ModRM byte, since that byte has already been used to pick the entry and decode_rm
// has to step over it.
constexpr Group make_group(GroupIndex index) {
  Group g{};
  switch (index) {
    case kArithmeticByteImm:
    case kArithmeticImm:
    case kArithmeticImm8:
      for (int r = 0; r < 8; ++r) g[r] = {kArithmetic[r], index == kArithmeticImm8 ? Form::kEImm8 : Form::kEImm};
      break;
    case kShiftImm:
    case kShift1:
    case kShiftCl:
      for (int r = 0; r < 8; ++r) {
        if (kShifts[r] == ZYDIS_MNEMONIC_INVALID) continue;
        g[r] = {kShifts[r], index == kShiftImm ? Form::kEShiftImm : index == kShift1 ? Form::kEShift1 : Form::kEShiftCl};
      }
      break;
    case kUnary:
      // F6 and F7 with reg 1 act as a second encoding of test, immediate included. Treating it as
      // an instruction without an immediate would make the length too short.
      g[0] = g[1] = {ZYDIS_MNEMONIC_TEST, Form::kEImm};
      g[2] = {ZYDIS_MNEMONIC_NOT, Form::kE};
      g[3] = {ZYDIS_MNEMONIC_NEG, Form::kE};
      g[4] = {ZYDIS_MNEMONIC_MUL, Form::kE};
      g[5] = {ZYDIS_MNEMONIC_IMUL, Form::kE};
      g[6] = {ZYDIS_MNEMONIC_DIV, Form::kE};
      g[7] = {ZYDIS_MNEMONIC_IDIV, Form::kE};
      break;
    case kIncDecByte:
      g[0] = {ZYDIS_MNEMONIC_INC, Form::kE};
      g[1] = {ZYDIS_MNEMONIC_DEC, Form::kE};
      break;
    case kIncDecCallJumpPush:
      g[0] = {ZYDIS_MNEMONIC_INC, Form::kE};
      g[1] = {ZYDIS_MNEMONIC_DEC, Form::kE};
      // Reg values 3 and 5 are the far call and far jump and 7 is undefined; all three stay
      // unknown and are refused.
      g[2] = {ZYDIS_MNEMONIC_CALL, Form::kE, kNoSize | kBranch};
      g[4] = {ZYDIS_MNEMONIC_JMP, Form::kE, kNoSize | kBranch};
      g[6] = {ZYDIS_MNEMONIC_PUSH, Form::kE, kNoSize};
      break;
    case kMoveImm:
      g[0] = {ZYDIS_MNEMONIC_MOV, Form::kEImm};
      break;
    case kPop:
      g[0] = {ZYDIS_MNEMONIC_POP, Form::kE, kNoSize};
      break;
    // Only the upper four reg values exist for 0F BA. The bit number is an unsigned byte, so the
    // shift form with its 8-bit count fits.
    case kBitTestImm:
      g[4] = {ZYDIS_MNEMONIC_BT, Form::kEShiftImm};
      g[5] = {ZYDIS_MNEMONIC_BTS, Form::kEShiftImm};
      g[6] = {ZYDIS_MNEMONIC_BTR, Form::kEShiftImm};
      g[7] = {ZYDIS_MNEMONIC_BTC, Form::kEShiftImm};
      break;
    default:
      break;
  }
  return g;
}

constexpr std::array<Group, kGroupCount> make_groups() {
  std::array<Group, kGroupCount> groups{};
  // Group 0 is left empty on purpose, matching the enum that starts at 1.
  for (int i = 1; i < kGroupCount; ++i) groups[i] = make_group(GroupIndex(i));
  return groups;
}
constexpr std::array<Group, kGroupCount> kGroups = make_groups();

// Fills the table for opcodes without an 0F escape. Slots not assigned, such as string operations,
// int3 and loop, stay unknown. The x87 range D8-DF is also empty because decode_common sends it to
// decode_x87 before looking here.
constexpr std::array<Opcode, 256> make_one_byte() {
  std::array<Opcode, 256> t{};
  for (int op = 0; op < 8; ++op) {  // 00-3D: the eight arithmetic operations in six forms each
    // Each operation owns a row of eight opcodes and uses the first six: 2B is 5 * 8 + 3, so sub
    // with a register destination. The last two of a row are other things, such as segment
    // prefixes, the 0F escape or daa, and are not filled in.
    const int base = op * 8;
    t[base + 0] = {kArithmetic[op], Form::kEG, kByte};
    t[base + 1] = {kArithmetic[op], Form::kEG};
    t[base + 2] = {kArithmetic[op], Form::kGE, kByte};
    t[base + 3] = {kArithmetic[op], Form::kGE};
    t[base + 4] = {kArithmetic[op], Form::kAccImm, kByte};
    t[base + 5] = {kArithmetic[op], Form::kAccImm};
  }
  for (int r = 0; r < 8; ++r) {
    t[0x40 + r] = {ZYDIS_MNEMONIC_INC, Form::kReg};
    t[0x48 + r] = {ZYDIS_MNEMONIC_DEC, Form::kReg};
    t[0x50 + r] = {ZYDIS_MNEMONIC_PUSH, Form::kReg, kNoSize};
    t[0x58 + r] = {ZYDIS_MNEMONIC_POP, Form::kReg, kNoSize};
    t[0xB0 + r] = {ZYDIS_MNEMONIC_MOV, Form::kRegImm, kByte};
    t[0xB8 + r] = {ZYDIS_MNEMONIC_MOV, Form::kRegImm};
  }
  // Starts at 1 because 90, which would be xchg eax, eax, is nop and has its own slot below.
  for (int r = 1; r < 8; ++r) t[0x90 + r] = {ZYDIS_MNEMONIC_XCHG, Form::kRegAcc};
  for (int cc = 0; cc < 16; ++cc) t[0x70 + cc] = {kJumps[cc], Form::kRel8, kNoSize | kBranch | kCondition};
  t[0x68] = {ZYDIS_MNEMONIC_PUSH, Form::kImmZ, kNoSize};
  t[0x69] = {ZYDIS_MNEMONIC_IMUL, Form::kGEImm};
  t[0x6A] = {ZYDIS_MNEMONIC_PUSH, Form::kImm8, kNoSize};
  t[0x6B] = {ZYDIS_MNEMONIC_IMUL, Form::kGEImm8};
  t[0x80] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kArithmeticByteImm};
  t[0x81] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kArithmeticImm};
  t[0x83] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kArithmeticImm8};
  t[0x84] = {ZYDIS_MNEMONIC_TEST, Form::kEG, kByte};
  t[0x85] = {ZYDIS_MNEMONIC_TEST, Form::kEG};
  t[0x86] = {ZYDIS_MNEMONIC_XCHG, Form::kEG, kByte};
  t[0x87] = {ZYDIS_MNEMONIC_XCHG, Form::kEG};
  t[0x88] = {ZYDIS_MNEMONIC_MOV, Form::kEG, kByte};
  t[0x89] = {ZYDIS_MNEMONIC_MOV, Form::kEG};
  t[0x8A] = {ZYDIS_MNEMONIC_MOV, Form::kGE, kByte};
  t[0x8B] = {ZYDIS_MNEMONIC_MOV, Form::kGE};
  t[0x8D] = {ZYDIS_MNEMONIC_LEA, Form::kGM, kNoSize};
  t[0x8F] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kPop};
  t[0x90] = {ZYDIS_MNEMONIC_NOP, Form::kNone, kNoSize};
  // With a 66 prefix 98 and 99 are cbw and cwd, which have other mnemonics, hence kNoSize.
  t[0x98] = {ZYDIS_MNEMONIC_CWDE, Form::kNone, kNoSize};
  t[0x99] = {ZYDIS_MNEMONIC_CDQ, Form::kNone, kNoSize};
  t[0x9C] = {ZYDIS_MNEMONIC_PUSHFD, Form::kNone, kNoSize};
  t[0x9D] = {ZYDIS_MNEMONIC_POPFD, Form::kNone, kNoSize};
  t[0x9E] = {ZYDIS_MNEMONIC_SAHF, Form::kNone, kNoSize};
  t[0x9F] = {ZYDIS_MNEMONIC_LAHF, Form::kNone, kNoSize};
  t[0xA8] = {ZYDIS_MNEMONIC_TEST, Form::kAccImm, kByte};
  t[0xA9] = {ZYDIS_MNEMONIC_TEST, Form::kAccImm};
  t[0xC0] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kShiftImm};
  t[0xC1] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kShiftImm};
  t[0xC2] = {ZYDIS_MNEMONIC_RET, Form::kImm16, kNoSize | kBranch};
  t[0xC3] = {ZYDIS_MNEMONIC_RET, Form::kNone, kNoSize | kBranch};
  t[0xC6] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kMoveImm};
  t[0xC7] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kMoveImm};
  t[0xC9] = {ZYDIS_MNEMONIC_LEAVE, Form::kNone, kNoSize};
  t[0xD0] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kShift1};
  t[0xD1] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kShift1};
  t[0xD2] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kShiftCl};
  t[0xD3] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kShiftCl};
  t[0xE8] = {ZYDIS_MNEMONIC_CALL, Form::kRel32, kNoSize | kBranch};
  t[0xE9] = {ZYDIS_MNEMONIC_JMP, Form::kRel32, kNoSize | kBranch};
  t[0xEB] = {ZYDIS_MNEMONIC_JMP, Form::kRel8, kNoSize | kBranch};
  t[0xF5] = {ZYDIS_MNEMONIC_CMC, Form::kNone, kNoSize};
  t[0xF6] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kUnary};
  t[0xF7] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kUnary};
  t[0xF8] = {ZYDIS_MNEMONIC_CLC, Form::kNone, kNoSize};
  t[0xF9] = {ZYDIS_MNEMONIC_STC, Form::kNone, kNoSize};
  t[0xFC] = {ZYDIS_MNEMONIC_CLD, Form::kNone, kNoSize};
  t[0xFD] = {ZYDIS_MNEMONIC_STD, Form::kNone, kNoSize};
  t[0xFE] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, kByte, kIncDecByte};
  t[0xFF] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kIncDecCallJumpPush};
  return t;
}

// Fills the table for the byte after 0F. SSE opcodes are absent. So are the F3 variants of entries
// that are present, such as tzcnt over bsf: the prefix loop does not accept F3, so it is looked up
// as an opcode and found unknown.
constexpr std::array<Opcode, 256> make_two_byte() {
  std::array<Opcode, 256> t{};
  for (int cc = 0; cc < 16; ++cc) {
    t[0x40 + cc] = {kMoves[cc], Form::kGE, kCondition};
    t[0x80 + cc] = {kJumps[cc], Form::kRel32, kNoSize | kBranch | kCondition};
    t[0x90 + cc] = {kSets[cc], Form::kE, kByte | kCondition};
  }
  for (int r = 0; r < 8; ++r) t[0xC8 + r] = {ZYDIS_MNEMONIC_BSWAP, Form::kReg, kNoSize};
  // The long nop carries a ModRM byte and perhaps a SIB byte and displacement, which must be
  // walked to get the length: 0F 1F 40 00 is four bytes.
  t[0x1F] = {ZYDIS_MNEMONIC_NOP, Form::kEG};
  t[0xA3] = {ZYDIS_MNEMONIC_BT, Form::kEG};
  t[0xA4] = {ZYDIS_MNEMONIC_SHLD, Form::kEGImm8};
  t[0xA5] = {ZYDIS_MNEMONIC_SHLD, Form::kEGCl};
  t[0xAB] = {ZYDIS_MNEMONIC_BTS, Form::kEG};
  t[0xAC] = {ZYDIS_MNEMONIC_SHRD, Form::kEGImm8};
  t[0xAD] = {ZYDIS_MNEMONIC_SHRD, Form::kEGCl};
  t[0xAF] = {ZYDIS_MNEMONIC_IMUL, Form::kGE};
  t[0xB0] = {ZYDIS_MNEMONIC_CMPXCHG, Form::kEG, kByte};
  t[0xB1] = {ZYDIS_MNEMONIC_CMPXCHG, Form::kEG};
  t[0xB3] = {ZYDIS_MNEMONIC_BTR, Form::kEG};
  t[0xB6] = {ZYDIS_MNEMONIC_MOVZX, Form::kGEb};
  t[0xB7] = {ZYDIS_MNEMONIC_MOVZX, Form::kGEw};
  t[0xBA] = {ZYDIS_MNEMONIC_INVALID, Form::kGroup, 0, kBitTestImm};
  t[0xBB] = {ZYDIS_MNEMONIC_BTC, Form::kEG};
  t[0xBC] = {ZYDIS_MNEMONIC_BSF, Form::kGE};
  t[0xBD] = {ZYDIS_MNEMONIC_BSR, Form::kGE};
  t[0xBE] = {ZYDIS_MNEMONIC_MOVSX, Form::kGEb};
  t[0xBF] = {ZYDIS_MNEMONIC_MOVSX, Form::kGEw};
  t[0xC0] = {ZYDIS_MNEMONIC_XADD, Form::kEG, kByte};
  t[0xC1] = {ZYDIS_MNEMONIC_XADD, Form::kEG};
  return t;
}

// Whether the operands of a form are encoded in a ModRM byte.
constexpr std::array<bool, unsigned(Form::kGroup) + 1> make_has_modrm() {
  // The array is sized by kGroup, so that must remain the last enumerator. A form counts as having
  // a ModRM byte unless the list below names it; a new form without one has to be added there, or
  // decode_common would read its immediate or the next instruction as ModRM.
  std::array<bool, unsigned(Form::kGroup) + 1> has{};
  for (unsigned f = 0; f < has.size(); ++f) has[f] = true;
  for (Form f : {Form::kUnknown, Form::kNone, Form::kReg, Form::kRegAcc, Form::kRegImm, Form::kRel8, Form::kRel32,
                 Form::kImm16, Form::kImmZ, Form::kImm8, Form::kAccImm})
    has[unsigned(f)] = false;
  return has;
}
constexpr auto kHasModRm = make_has_modrm();

constexpr std::array<Opcode, 256> kOneByte = make_one_byte();
constexpr std::array<Opcode, 256> kTwoByte = make_two_byte();

// The x87 escapes D8-DF. A memory form is named by the opcode and the ModRM reg field and
// has one operand of the given size; a register form by the opcode and the whole ModRM
// byte, with the stack registers it names.
struct X87Memory {
  // A slot with bits 0 is an encoding that is not decoded here; decode_x87 tests the size and not
  // the mnemonic.
  ZydisMnemonic mnemonic = ZYDIS_MNEMONIC_INVALID;
  uint16_t bits = 0;
};
// Names the operands to show and their order. For kNone the stack registers the instruction works
// on are implicit and no operand is filled in.
enum class X87Operands : uint8_t { kNone, kSt0Sti, kStiSt0, kSti, kAx };
struct X87Register {
  ZydisMnemonic mnemonic = ZYDIS_MNEMONIC_INVALID;
  X87Operands operands = X87Operands::kNone;
};

// Indexed by the ModRM reg field; the integer array below has to keep the same order, since one
// loop fills both.
constexpr ZydisMnemonic kX87Arithmetic[8] = {ZYDIS_MNEMONIC_FADD, ZYDIS_MNEMONIC_FMUL,  ZYDIS_MNEMONIC_FCOM,
                                             ZYDIS_MNEMONIC_FCOMP, ZYDIS_MNEMONIC_FSUB, ZYDIS_MNEMONIC_FSUBR,
                                             ZYDIS_MNEMONIC_FDIV, ZYDIS_MNEMONIC_FDIVR};
constexpr ZydisMnemonic kX87Integer[8] = {ZYDIS_MNEMONIC_FIADD,  ZYDIS_MNEMONIC_FIMUL, ZYDIS_MNEMONIC_FICOM,
                                          ZYDIS_MNEMONIC_FICOMP, ZYDIS_MNEMONIC_FISUB, ZYDIS_MNEMONIC_FISUBR,
                                          ZYDIS_MNEMONIC_FIDIV,  ZYDIS_MNEMONIC_FIDIVR};

// The first index is the escape byte minus D8 and the second the ModRM reg field. DD 1E has reg 3,
// so t[5][3] gives fstp with a 64-bit operand. Slots such as D9 /4 (fldenv) are left empty and
// refused.
constexpr std::array<std::array<X87Memory, 8>, 8> make_x87_memory() {
  std::array<std::array<X87Memory, 8>, 8> t{};
  for (int r = 0; r < 8; ++r) {
    t[0][r] = {kX87Arithmetic[r], 32};
    t[2][r] = {kX87Integer[r], 32};
    t[4][r] = {kX87Arithmetic[r], 64};
    t[6][r] = {kX87Integer[r], 16};
  }
  t[1][0] = {ZYDIS_MNEMONIC_FLD, 32};
  t[1][2] = {ZYDIS_MNEMONIC_FST, 32};
  t[1][3] = {ZYDIS_MNEMONIC_FSTP, 32};
  t[1][5] = {ZYDIS_MNEMONIC_FLDCW, 16};
  t[1][7] = {ZYDIS_MNEMONIC_FNSTCW, 16};
  t[3][0] = {ZYDIS_MNEMONIC_FILD, 32};
  t[3][2] = {ZYDIS_MNEMONIC_FIST, 32};
  t[3][3] = {ZYDIS_MNEMONIC_FISTP, 32};
  t[3][5] = {ZYDIS_MNEMONIC_FLD, 80};
  t[3][7] = {ZYDIS_MNEMONIC_FSTP, 80};
  t[5][0] = {ZYDIS_MNEMONIC_FLD, 64};
  t[5][2] = {ZYDIS_MNEMONIC_FST, 64};
  t[5][3] = {ZYDIS_MNEMONIC_FSTP, 64};
  t[5][7] = {ZYDIS_MNEMONIC_FNSTSW, 16};
  t[7][0] = {ZYDIS_MNEMONIC_FILD, 16};
  t[7][2] = {ZYDIS_MNEMONIC_FIST, 16};
  t[7][3] = {ZYDIS_MNEMONIC_FISTP, 16};
  t[7][5] = {ZYDIS_MNEMONIC_FILD, 64};
  t[7][7] = {ZYDIS_MNEMONIC_FISTP, 64};
  return t;
}

// The first index is the escape byte minus D8 and the second the ModRM byte minus C0, that is reg
// * 8 + i for st(i).
constexpr std::array<std::array<X87Register, 64>, 8> make_x87_registers() {
  std::array<std::array<X87Register, 64>, 8> t{};
  // Fills the eight neighbouring slots that differ only in st(i), so reg 4 covers E0 to E7.
  const auto group = [&](int escape, int reg, ZydisMnemonic mnemonic, X87Operands operands) {
    for (int i = 0; i < 8; ++i) t[escape][reg * 8 + i] = {mnemonic, operands};
  };
  for (int r = 0; r < 8; ++r) {
    // fcom and fcomp show st(i) alone; st0 is the implicit left side of the comparison.
    const bool compare = r == 2 || r == 3;
    group(0, r, kX87Arithmetic[r], compare ? X87Operands::kSti : X87Operands::kSt0Sti);
  }
  // With st(i) as destination the subtractions and divisions swap their reversed forms.
  constexpr ZydisMnemonic to_sti[8] = {ZYDIS_MNEMONIC_FADD,  ZYDIS_MNEMONIC_FMUL, ZYDIS_MNEMONIC_INVALID,
                                       ZYDIS_MNEMONIC_INVALID, ZYDIS_MNEMONIC_FSUBR, ZYDIS_MNEMONIC_FSUB,
                                       ZYDIS_MNEMONIC_FDIVR, ZYDIS_MNEMONIC_FDIV};
  constexpr ZydisMnemonic popping[8] = {ZYDIS_MNEMONIC_FADDP,  ZYDIS_MNEMONIC_FMULP, ZYDIS_MNEMONIC_INVALID,
                                        ZYDIS_MNEMONIC_INVALID, ZYDIS_MNEMONIC_FSUBRP, ZYDIS_MNEMONIC_FSUBP,
                                        ZYDIS_MNEMONIC_FDIVRP, ZYDIS_MNEMONIC_FDIVP};
  for (int r = 0; r < 8; ++r) {
    if (to_sti[r] != ZYDIS_MNEMONIC_INVALID) group(4, r, to_sti[r], X87Operands::kStiSt0);
    if (popping[r] != ZYDIS_MNEMONIC_INVALID) group(6, r, popping[r], X87Operands::kStiSt0);
  }
  group(1, 0, ZYDIS_MNEMONIC_FLD, X87Operands::kSti);
  group(1, 1, ZYDIS_MNEMONIC_FXCH, X87Operands::kSti);
  group(3, 5, ZYDIS_MNEMONIC_FUCOMI, X87Operands::kSt0Sti);
  group(3, 6, ZYDIS_MNEMONIC_FCOMI, X87Operands::kSt0Sti);
  group(5, 0, ZYDIS_MNEMONIC_FFREE, X87Operands::kSti);
  group(5, 2, ZYDIS_MNEMONIC_FST, X87Operands::kSti);
  group(5, 3, ZYDIS_MNEMONIC_FSTP, X87Operands::kSti);
  group(5, 4, ZYDIS_MNEMONIC_FUCOM, X87Operands::kSti);
  group(5, 5, ZYDIS_MNEMONIC_FUCOMP, X87Operands::kSt0Sti);
  group(7, 5, ZYDIS_MNEMONIC_FUCOMIP, X87Operands::kSt0Sti);
  group(7, 6, ZYDIS_MNEMONIC_FCOMIP, X87Operands::kSt0Sti);
  // The forms without a register: D9 D0 and D9 E0-FF, DA E9, DB E2-E3, DE D9, DF E0.
  constexpr ZydisMnemonic d9[32] = {
      ZYDIS_MNEMONIC_FCHS,   ZYDIS_MNEMONIC_FABS,    ZYDIS_MNEMONIC_INVALID, ZYDIS_MNEMONIC_INVALID,
      ZYDIS_MNEMONIC_FTST,   ZYDIS_MNEMONIC_FXAM,    ZYDIS_MNEMONIC_INVALID, ZYDIS_MNEMONIC_INVALID,
      ZYDIS_MNEMONIC_FLD1,   ZYDIS_MNEMONIC_FLDL2T,  ZYDIS_MNEMONIC_FLDL2E,  ZYDIS_MNEMONIC_FLDPI,
      ZYDIS_MNEMONIC_FLDLG2, ZYDIS_MNEMONIC_FLDLN2,  ZYDIS_MNEMONIC_FLDZ,    ZYDIS_MNEMONIC_INVALID,
      ZYDIS_MNEMONIC_F2XM1,  ZYDIS_MNEMONIC_FYL2X,   ZYDIS_MNEMONIC_FPTAN,   ZYDIS_MNEMONIC_FPATAN,
      ZYDIS_MNEMONIC_FXTRACT, ZYDIS_MNEMONIC_FPREM1, ZYDIS_MNEMONIC_FDECSTP, ZYDIS_MNEMONIC_FINCSTP,
      ZYDIS_MNEMONIC_FPREM,  ZYDIS_MNEMONIC_FYL2XP1, ZYDIS_MNEMONIC_FSQRT,   ZYDIS_MNEMONIC_FSINCOS,
      ZYDIS_MNEMONIC_FRNDINT, ZYDIS_MNEMONIC_FSCALE, ZYDIS_MNEMONIC_FSIN,    ZYDIS_MNEMONIC_FCOS};
  // Slot 0x20 is ModRM E0, so D9 E8 lands on d9[8], fld1. Invalid entries are copied too and leave
  // their slots refused.
  for (int i = 0; i < 32; ++i) t[1][0x20 + i] = {d9[i], X87Operands::kNone};
  t[1][0x10] = {ZYDIS_MNEMONIC_FNOP, X87Operands::kNone};
  t[2][0x29] = {ZYDIS_MNEMONIC_FUCOMPP, X87Operands::kNone};
  t[3][0x22] = {ZYDIS_MNEMONIC_FNCLEX, X87Operands::kNone};
  t[3][0x23] = {ZYDIS_MNEMONIC_FNINIT, X87Operands::kNone};
  t[6][0x19] = {ZYDIS_MNEMONIC_FCOMPP, X87Operands::kNone};
  t[7][0x20] = {ZYDIS_MNEMONIC_FNSTSW, X87Operands::kAx};
  return t;
}

constexpr auto kX87Memory = make_x87_memory();
constexpr auto kX87Registers = make_x87_registers();

// Relies on Zydis numbering each register class in encoding order. With 8 bits, indexes 4 to 7 are
// AH, CH, DH and BH: index 4 is AH at 8 bits but ESP at 32. The index must be 0 to 7, and a width
// other than 8 or 16 is taken as 32.
ZydisRegister gpr(unsigned index, unsigned bits) {
  const ZydisRegister first = bits == 8 ? ZYDIS_REGISTER_AL : bits == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
  return ZydisRegister(first + index);
}

// Writes just the type, size and register; the operand's other fields keep what the caller had in
// them.
void set_register(ZydisDecodedOperand& op, ZydisRegister reg, unsigned bits) {
  op.type = ZYDIS_OPERAND_TYPE_REGISTER;
  op.size = ZyanU16(bits);
  op.reg.value = reg;
}

// An immediate of 1, 2 or 4 little-endian bytes at `p`, as Zydis gives it: sign-extended
// when signed, in an operand of `bits` bits.
void set_immediate(ZydisDecodedOperand& op, const uint8_t* p, unsigned bytes, unsigned bits, bool is_signed,
                   bool relative = false) {
  // The value is always widened to 64 bits while `bits` is merely recorded as the size. For 83 C0
  // FF the operand has size 8 and the value -1 in all 64 bits, so no later sign extension is
  // needed.
  uint64_t value;
  if (bytes == 1) {
    value = is_signed ? uint64_t(int64_t(int8_t(p[0]))) : p[0];
  } else if (bytes == 2) {
    uint16_t v;
    // Copied because instruction bytes have no alignment.
    std::memcpy(&v, p, 2);
    value = is_signed ? uint64_t(int64_t(int16_t(v))) : v;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    value = is_signed ? uint64_t(int64_t(int32_t(v))) : v;
  }
  op.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
  op.size = ZyanU16(bits);
  op.imm.is_signed = is_signed;
  op.imm.is_relative = relative;
  op.imm.value.u = value;
}

// The r/m operand of the ModRM byte at `p` (32-bit addressing) with `bits` bits; gives the
// address after the ModRM byte, SIB byte and displacement.
const uint8_t* decode_rm(const uint8_t* p, ZydisDecodedOperand& op, unsigned bits, ZydisRegister segment) {
  const unsigned modrm = *p++;
  // Not const: the forms without a base overwrite it with 2 below, so that a single branch reads
  // every 32-bit displacement.
  unsigned mod = modrm >> 6;
  const unsigned rm = modrm & 7;
  if (mod == 3) {
    set_register(op, gpr(rm, bits), bits);
    return p;
  }
  ZydisRegister base = gpr(rm, 32), index = ZYDIS_REGISTER_NONE;
  uint8_t scale = 0;
  // An rm of 4 does not mean ESP but announces a SIB byte. For 8B 44 8E 08 the SIB byte 8E gives
  // base ESI, index ECX and scale 4, and the displacement 8 follows.
  if (rm == 4) {
    const unsigned sib = *p++;
    const unsigned sib_index = (sib >> 3) & 7, sib_base = sib & 7;
    // Index 4 means no index, which leaves the scale at 0; ESP can therefore be a base but never
    // an index.
    if (sib_index != 4) index = gpr(sib_index, 32), scale = uint8_t(1u << (sib >> 6));
    base = mod == 0 && sib_base == 5 ? ZYDIS_REGISTER_NONE : gpr(sib_base, 32);
    if (base == ZYDIS_REGISTER_NONE) mod = 2;  // a 32-bit displacement without a base
  } else if (mod == 0 && rm == 5) {
    base = ZYDIS_REGISTER_NONE;
    mod = 2;
  }
  int64_t disp = 0;
  if (mod == 1) {
    disp = int8_t(*p++);
  } else if (mod == 2) {
    int32_t v;
    std::memcpy(&v, p, 4);
    disp = v;
    p += 4;
  }
  op.type = ZYDIS_OPERAND_TYPE_MEMORY;
  op.size = ZyanU16(bits);
  op.mem.base = base;
  op.mem.index = index;
  op.mem.scale = scale;
  op.mem.disp.value = disp;
  // An explicit prefix wins. Otherwise the hardware default applies, which depends on the base
  // alone: [ebp+eax] is in SS, while EBP used as an index does not move the access out of DS.
  op.mem.segment = segment != ZYDIS_REGISTER_NONE                                   ? segment
                   : base == ZYDIS_REGISTER_ESP || base == ZYDIS_REGISTER_EBP ? ZYDIS_REGISTER_SS
                                                                                    : ZYDIS_REGISTER_DS;
  return p;
}

// Fills what the machine reads of a decoded instruction besides its operands.
bool set_instruction(ZydisDecodedInstruction& insn, ZydisMnemonic mnemonic, size_t length, unsigned count,
                     unsigned width, uint8_t opcode, ZydisRegister segment, bool branch, bool x87) {
  // A guard that the present forms do not reach: three prefixes, opcode, ModRM, SIB, a 4-byte
  // displacement and a 4-byte immediate make 14 bytes, against the limit of 15.
  if (length > ZYDIS_MAX_INSTRUCTION_LENGTH) return false;
  insn.mnemonic = mnemonic;
  insn.length = ZyanU8(length);
  insn.operand_count_visible = ZyanU8(count);
  insn.operand_width = ZyanU8(width);
  // For an 0F instruction this is the second byte, and the opcode map is not recorded, so 40 (inc
  // eax) and 0F 40 (cmovo) store the same value. The mnemonic is what tells them apart.
  insn.opcode = opcode;
  // Only FS and GS are reported as attributes; another override is visible just in the memory
  // operand's segment. The assignment replaces the whole field.
  insn.attributes = segment == ZYDIS_REGISTER_FS   ? ZYDIS_ATTRIB_HAS_SEGMENT_FS
                    : segment == ZYDIS_REGISTER_GS ? ZYDIS_ATTRIB_HAS_SEGMENT_GS
                                                   : 0;
  // Outside x87 the category and instruction set are set to invalid, so code that reads them can
  // tell x87 from the rest and nothing finer.
  insn.meta.category = x87 ? ZYDIS_CATEGORY_X87_ALU : ZYDIS_CATEGORY_INVALID;
  insn.meta.isa_set = x87 ? ZYDIS_ISA_SET_X87 : ZYDIS_ISA_SET_INVALID;
  insn.meta.branch_type = branch ? ZYDIS_BRANCH_TYPE_NEAR : ZYDIS_BRANCH_TYPE_NONE;
  return true;
}

// An x87 instruction: the escape `opcode` (D8-DF) and its ModRM byte at `p`.
bool decode_x87(const uint8_t* code, const uint8_t* p, uint8_t opcode, ZydisRegister segment,
                ZydisDecodedInstruction& insn, ZydisDecodedOperand* ops) {
  const unsigned escape = opcode - 0xD8u, modrm = *p;
  ZydisMnemonic mnemonic;
  // Holds for a memory operand and for the register forms that show one operand; the others change
  // it.
  unsigned count = 1;
  if (modrm >> 6 != 3) {
    const X87Memory& form = kX87Memory[escape][(modrm >> 3) & 7];
    if (form.bits == 0) return false;
    mnemonic = form.mnemonic;
    p = decode_rm(p, ops[0], form.bits, segment);
  } else {
    const X87Register& form = kX87Registers[escape][modrm - 0xC0];
    // A segment override on a register form has nothing to act on here, so that rare encoding is
    // left out.
    if (form.mnemonic == ZYDIS_MNEMONIC_INVALID || segment != ZYDIS_REGISTER_NONE) return false;
    mnemonic = form.mnemonic;
    const auto sti = ZydisRegister(ZYDIS_REGISTER_ST0 + (modrm & 7));
    switch (form.operands) {
      case X87Operands::kNone: count = 0; break;
      case X87Operands::kSt0Sti:
        set_register(ops[0], ZYDIS_REGISTER_ST0, 80);
        set_register(ops[1], sti, 80);
        count = 2;
        break;
      case X87Operands::kStiSt0:
        set_register(ops[0], sti, 80);
        set_register(ops[1], ZYDIS_REGISTER_ST0, 80);
        count = 2;
        break;
      case X87Operands::kSti: set_register(ops[0], sti, 80); break;
      case X87Operands::kAx: set_register(ops[0], ZYDIS_REGISTER_AX, 16); break;
    }
    ++p;
  }
  // Set for x87 alone. In a register form these bits are the i of st(i), available even where the
  // operands do not show it.
  insn.raw.modrm.rm = ZyanU8(modrm & 7);
  return set_instruction(insn, mnemonic, size_t(p - code), count, 32, opcode, segment, false, true);
}

}  // namespace

// Returns true with the instruction filled in, or false when the bytes are not covered. `code`
// comes without a length, so up to 14 bytes may be read from it, and `ops` needs room for three
// operands. Fields that are not assigned here, and operands past the visible count, keep their
// earlier contents.
bool decode_common(const uint8_t* code, ZydisDecodedInstruction& insn, ZydisDecodedOperand* ops) {
  const uint8_t* p = code;
  bool size_prefix = false;
  ZydisRegister segment = ZYDIS_REGISTER_NONE;
  for (;; ++p) {
    // Up to three prefixes are accepted; a fourth ends the attempt. When segment prefixes repeat,
    // the last one counts.
    if (p - code == 4) return false;
    switch (*p) {
      // continue goes on with the for loop and so to the next byte, whereas the default's break
      // leaves only the switch and reaches the break that ends the loop.
      case 0x66: size_prefix = true; continue;
      case 0x26: segment = ZYDIS_REGISTER_ES; continue;
      case 0x2E: segment = ZYDIS_REGISTER_CS; continue;
      case 0x36: segment = ZYDIS_REGISTER_SS; continue;
      case 0x3E: segment = ZYDIS_REGISTER_DS; continue;
      case 0x64: segment = ZYDIS_REGISTER_FS; continue;
      case 0x65: segment = ZYDIS_REGISTER_GS; continue;
      default: break;  // lock, repeat and address-size prefixes are Zydis's
    }
    break;
  }
  const bool two_byte = *p == 0x0F;
  if (two_byte) ++p;
  const uint8_t opcode = *p++;
  // Tested after the two-byte check, because 0F D8 to 0F DF are not x87 instructions.
  if (!two_byte && opcode >= 0xD8 && opcode <= 0xDF)
    return !size_prefix && decode_x87(code, p, opcode, segment, insn, ops);
  const Opcode& entry = two_byte ? kTwoByte[opcode] : kOneByte[opcode];
  ZydisMnemonic mnemonic = entry.mnemonic;
  Form form = entry.form;
  uint8_t flags = entry.flags;
  if (form == Form::kUnknown) return false;
  if (form == Form::kGroup) {
    // Peeks at the ModRM byte without moving p, since the operand form reads it again. C1 E2 03
    // has reg 4, which is shl, and rm 2, which is EDX.
    const GroupEntry& g = kGroups[entry.group][(*p >> 3) & 7];
    if (g.form == Form::kUnknown) return false;
    mnemonic = g.mnemonic, form = g.form, flags |= g.flags;
  }
  // Must come after the group lookup, as flags such as those of FF's push are known only then.
  // Byte operations are refused as well, since the prefix does not change their width.
  if (size_prefix && (flags & (kNoSize | kByte))) return false;
  const unsigned width = flags & kByte ? 8 : size_prefix ? 16 : 32;
  const bool has_modrm = kHasModRm[unsigned(form)];
  // A segment prefix counts only with a memory operand, and not on a branch (3E marks an
  // indirect one as untracked there).
  if (segment != ZYDIS_REGISTER_NONE && (!has_modrm || *p >> 6 == 3 || (flags & kBranch))) return false;
  // Taken now because decode_rm moves p past the ModRM byte. Forms without one have their register
  // in the opcode: BF gives 7, EDI. For a jump or a plain immediate the value is not used.
  const unsigned reg = has_modrm ? (*p >> 3) & 7 : opcode & 7;
  // 8, 16 and 32 bits give 1, 2 and 4 bytes.
  const unsigned imm_bytes = width == 16 ? 2 : width / 8;  // an immediate of the operand size

  unsigned count = 2;
  switch (form) {
    case Form::kNone:
      count = 0;
      break;
    case Form::kEG:
      p = decode_rm(p, ops[0], width, segment);
      set_register(ops[1], gpr(reg, width), width);
      break;
    case Form::kGE:
      // The r/m operand is decoded first because that moves p, but it is the source, so it goes to
      // slot 1. 8B 06 gives EAX in slot 0, [esi] in slot 1 and a length of 2.
      p = decode_rm(p, ops[1], width, segment);
      set_register(ops[0], gpr(reg, width), width);
      break;
    case Form::kGM:  // Zydis gives lea's operand no segment prefix: its own way
      if (*p >> 6 == 3 || segment != ZYDIS_REGISTER_NONE) return false;
      p = decode_rm(p, ops[1], width, segment);
      set_register(ops[0], gpr(reg, width), width);
      break;
    case Form::kAccImm:
      set_register(ops[0], gpr(0, width), width);
      set_immediate(ops[1], p, imm_bytes, width, true);
      p += imm_bytes;
      break;
    case Form::kEImm:
      p = decode_rm(p, ops[0], width, segment);
      // The immediate follows the SIB byte and displacement, so it can be read only from the p
      // that decode_rm returned.
      set_immediate(ops[1], p, imm_bytes, width, true);
      p += imm_bytes;
      break;
    case Form::kEImm8:
      p = decode_rm(p, ops[0], width, segment);
      set_immediate(ops[1], p++, 1, 8, true);
      break;
    case Form::kEShiftImm:
      p = decode_rm(p, ops[0], width, segment);
      set_immediate(ops[1], p++, 1, 8, false);
      break;
    case Form::kEShift1: {
      // The count is not in the code bytes. It is supplied as an immediate so that shifts by 1
      // look like shifts by a count, and p does not move past it.
      static constexpr uint8_t kOne = 1;
      p = decode_rm(p, ops[0], width, segment);
      set_immediate(ops[1], &kOne, 1, 8, false);
      break;
    }
    case Form::kEShiftCl:
      p = decode_rm(p, ops[0], width, segment);
      set_register(ops[1], ZYDIS_REGISTER_CL, 8);
      break;
    case Form::kE:
      p = decode_rm(p, ops[0], width, segment);
      count = 1;
      break;
    case Form::kReg:
      set_register(ops[0], gpr(reg, width), width);
      count = 1;
      break;
    case Form::kRegAcc:
      set_register(ops[0], gpr(reg, width), width);
      set_register(ops[1], gpr(0, width), width);
      break;
    case Form::kRegImm:
      set_register(ops[0], gpr(reg, width), width);
      set_immediate(ops[1], p, imm_bytes, width, true);
      p += imm_bytes;
      break;
    case Form::kRel8:
      // The operand holds the signed displacement and not the target. In 75 F1 it is -15, counted
      // from the end of the instruction.
      set_immediate(ops[0], p++, 1, 8, true, true);
      count = 1;
      break;
    case Form::kRel32:
      set_immediate(ops[0], p, 4, 32, true, true);
      p += 4;
      count = 1;
      break;
    case Form::kImm16:
      // Unsigned, as ret adds it to the stack pointer: FFFC means 65,532 and not -4.
      set_immediate(ops[0], p, 2, 16, false);
      p += 2;
      count = 1;
      break;
    case Form::kImmZ:
      // Four bytes can be read without looking at the width, since push has kNoSize and a 66
      // prefix was refused above.
      set_immediate(ops[0], p, 4, 32, true);
      p += 4;
      count = 1;
      break;
    case Form::kImm8:
      set_immediate(ops[0], p++, 1, 8, true);
      count = 1;
      break;
    case Form::kGEImm:
    case Form::kGEImm8: {
      p = decode_rm(p, ops[1], width, segment);
      set_register(ops[0], gpr(reg, width), width);
      // Both imul forms share this code; the short one reads a single byte and records the size 8,
      // with the value sign-extended all the same.
      const unsigned bytes = form == Form::kGEImm ? imm_bytes : 1;
      set_immediate(ops[2], p, bytes, form == Form::kGEImm ? width : 8, true);
      p += bytes;
      count = 3;
      break;
    }
    case Form::kEGImm8:
      p = decode_rm(p, ops[0], width, segment);
      set_register(ops[1], gpr(reg, width), width);
      set_immediate(ops[2], p++, 1, 8, false);
      count = 3;
      break;
    case Form::kEGCl:
      p = decode_rm(p, ops[0], width, segment);
      set_register(ops[1], gpr(reg, width), width);
      set_register(ops[2], ZYDIS_REGISTER_CL, 8);
      count = 3;
      break;
    case Form::kGEb:
    case Form::kGEw:
      // Source and destination differ in width: 0F B6 C1 reads CL and writes EAX. A 66 prefix
      // narrows the destination to 16 bits and leaves the source as it is.
      p = decode_rm(p, ops[1], form == Form::kGEb ? 8 : 16, segment);
      set_register(ops[0], gpr(reg, width), width);
      break;
    // Neither can arrive here, as unknown forms were refused and groups replaced by their entry's
    // form. Naming them instead of writing a default lets the compiler warn when a new form is not
    // handled.
    case Form::kUnknown:
    case Form::kGroup:
      return false;
  }
  const bool branch = flags & kBranch;
  return set_instruction(insn, mnemonic, size_t(p - code), count, branch ? 32 : width, opcode, segment, branch,
                         false);
}

}  // namespace vl::interp
