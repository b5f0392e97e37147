// Direct3D 9 shader opcodes: the numbers this library decodes by, and their mnemonics.
#pragma once

#include <cstdint>

namespace vl::gfx::sm {

namespace op {
inline constexpr uint16_t nop = 0;
inline constexpr uint16_t mov = 1;
inline constexpr uint16_t add = 2;
inline constexpr uint16_t sub = 3;
inline constexpr uint16_t mad = 4;
inline constexpr uint16_t mul = 5;
inline constexpr uint16_t rcp = 6;
inline constexpr uint16_t rsq = 7;
inline constexpr uint16_t dp3 = 8;
inline constexpr uint16_t dp4 = 9;
inline constexpr uint16_t min = 10;
inline constexpr uint16_t max = 11;
inline constexpr uint16_t slt = 12;
inline constexpr uint16_t sge = 13;
inline constexpr uint16_t exp = 14;
inline constexpr uint16_t log = 15;
inline constexpr uint16_t lit = 16;
inline constexpr uint16_t dst = 17;
inline constexpr uint16_t lrp = 18;
inline constexpr uint16_t frc = 19;
inline constexpr uint16_t m4x4 = 20;
inline constexpr uint16_t m4x3 = 21;
inline constexpr uint16_t m3x4 = 22;
inline constexpr uint16_t m3x3 = 23;
inline constexpr uint16_t m3x2 = 24;
inline constexpr uint16_t call = 25;
inline constexpr uint16_t loop = 27;
inline constexpr uint16_t ret = 28;
inline constexpr uint16_t endloop = 29;
inline constexpr uint16_t label = 30;
inline constexpr uint16_t dcl = 31;
inline constexpr uint16_t pow = 32;
inline constexpr uint16_t crs = 33;
inline constexpr uint16_t sgn = 34;
inline constexpr uint16_t abs = 35;
inline constexpr uint16_t nrm = 36;
inline constexpr uint16_t sincos = 37;
inline constexpr uint16_t rep = 38;
inline constexpr uint16_t endrep = 39;
inline constexpr uint16_t if_ = 40;
inline constexpr uint16_t ifc = 41;
inline constexpr uint16_t else_ = 42;
inline constexpr uint16_t endif = 43;
inline constexpr uint16_t break_ = 44;
inline constexpr uint16_t breakc = 45;
inline constexpr uint16_t mova = 46;
inline constexpr uint16_t defb = 47;
inline constexpr uint16_t defi = 48;
inline constexpr uint16_t texcoord = 64;
inline constexpr uint16_t texkill = 65;
inline constexpr uint16_t tex = 66;  // texld in ps_1_4 and shader model 2
inline constexpr uint16_t texbem = 67;
inline constexpr uint16_t texm3x2pad = 71;
inline constexpr uint16_t texm3x3pad = 73;
inline constexpr uint16_t texm3x3vspec = 77;
inline constexpr uint16_t expp = 78;
inline constexpr uint16_t logp = 79;
inline constexpr uint16_t cnd = 80;
inline constexpr uint16_t def = 81;
inline constexpr uint16_t texreg2rgb = 82;
inline constexpr uint16_t texm3x2depth = 84;
inline constexpr uint16_t texdp3 = 85;
inline constexpr uint16_t texm3x3 = 86;
inline constexpr uint16_t cmp = 88;
inline constexpr uint16_t dp2add = 90;
inline constexpr uint16_t dsx = 91;
inline constexpr uint16_t dsy = 92;
inline constexpr uint16_t texldl = 95;
inline constexpr uint16_t breakp = 96;
inline constexpr uint16_t phase = 0xFFFD;
inline constexpr uint16_t comment = 0xFFFE;
inline constexpr uint16_t end = 0xFFFF;
}  // namespace op

// The assembler mnemonic of an opcode; "unknown" for a number without one. Opcode 66 is
// "tex" in every version.
const char* opcode_name(uint16_t opcode);

// False for the opcodes that take no destination operand (nop, the flow-control opcodes
// and phase).
bool has_destination(uint16_t opcode);

// The matrix instructions m4x4 ... m3x2: the components of a row (4 or 3) and the rows of
// the matrix operand (4, 3, 4, 3, 2), that is, the constants or temporaries it reads.
// Both need an opcode of that range.
uint32_t matrix_width(uint16_t opcode);
uint32_t matrix_rows(uint16_t opcode);

}  // namespace vl::gfx::sm
