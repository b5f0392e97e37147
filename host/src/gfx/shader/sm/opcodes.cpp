/*
 * Gives the name of an opcode and the facts about its operands that the token stream does not
 * carry: whether a destination comes first, and how many components and rows a matrix product
 * uses. The parser relies on these answers to tell destinations from sources and to count
 * constants.
 */
#include "vl/gfx/sm/opcodes.hpp"

#include <iterator>

namespace vl::gfx::sm {
namespace {

// Indexed by opcode + 3 (modulo 65536), so that phase (0xFFFD) is entry 0.
constexpr const char* kOpcodeNames[] = {
    "phase", "unknown", "unknown",
    // 0-19
    "nop", "mov", "add", "sub", "mad", "mul", "rcp", "rsq", "dp3", "dp4", "min", "max", "slt",
    "sge", "exp", "log", "lit", "dst", "lrp", "frc",
    // 20-39
    "m4x4", "m4x3", "m3x4", "m3x3", "m3x2", "call", "callnz", "loop", "ret", "endloop", "label",
    "dcl", "pow", "crs", "sgn", "abs", "nrm", "sincos", "rep", "endrep",
    // 40-59
    "if", "ifc", "else", "endif", "break", "breakc", "mova", "defb", "defi", "unknown",
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
    "unknown", "unknown",
    // 60-79
    "unknown", "unknown", "unknown", "unknown", "texcoord", "texkill", "tex", "texbem",
    "texbeml", "texreg2ar", "texreg2gb", "texm3x2pad", "texm3x2tex", "texm3x3pad", "texm3x3tex",
    "unknown", "texm3x3spec", "texm3x3vspec", "expp", "logp",
    // 80-96
    "cnd", "def", "texreg2rgb", "texdp3tex", "texm3x2depth", "texdp3", "texm3x3", "texdepth",
    "cmp", "bem", "dp2add", "dsx", "dsy", "texldd", "setp", "texldl", "breakp"};
// 97 opcodes from 0 to 96 plus the three entries that wrap round in front of them.
static_assert(std::size(kOpcodeNames) == 100);

}  // namespace

const char* opcode_name(uint16_t opcode) {
  // The cast to 16 bits makes the wrap work: 0xFFFD + 3 becomes 0, while mov, opcode 1, lands on
  // entry 4.
  const uint16_t index = static_cast<uint16_t>(opcode + 3);
  return index < 100 ? kOpcodeNames[index] : "unknown";
}

bool has_destination(uint16_t opcode) {
  if (opcode == op::nop || opcode == op::breakp || opcode == op::phase) return false;
  if (opcode >= op::call && opcode <= op::label) return false;
  // Any opcode not excluded counts as having a destination, unknown ones included. So does
  // texkill, whose tested register is therefore found in dst.
  return opcode < op::rep || opcode > op::breakc;
}

uint32_t matrix_width(uint16_t opcode) { return opcode <= op::m4x3 ? 4 : 3; }

// The opcode must lie between m4x4 and m3x2, as it indexes the table directly; m3x4 is the third
// and gives 4.
uint32_t matrix_rows(uint16_t opcode) {
  constexpr uint32_t kRows[] = {4, 3, 4, 3, 2};
  return kRows[opcode - op::m4x4];
}

}  // namespace vl::gfx::sm
