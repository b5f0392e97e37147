// Direct3D 9 shader opcodes: the numbers this library decodes by, and their mnemonics.
#pragma once

#include <cstdint>

namespace vl::gfx::sm {

namespace op {
inline constexpr uint16_t nop = 0;
inline constexpr uint16_t m4x4 = 20;
inline constexpr uint16_t m3x2 = 24;
inline constexpr uint16_t call = 25;
inline constexpr uint16_t label = 30;
inline constexpr uint16_t dcl = 31;
inline constexpr uint16_t rep = 38;
inline constexpr uint16_t breakc = 45;
inline constexpr uint16_t defb = 47;
inline constexpr uint16_t defi = 48;
inline constexpr uint16_t texcoord = 64;
inline constexpr uint16_t tex = 66;  // texld in ps_1_4 and shader model 2
inline constexpr uint16_t texbem = 67;
inline constexpr uint16_t texm3x2pad = 71;
inline constexpr uint16_t texm3x3pad = 73;
inline constexpr uint16_t texm3x3vspec = 77;
inline constexpr uint16_t def = 81;
inline constexpr uint16_t texreg2rgb = 82;
inline constexpr uint16_t texm3x2depth = 84;
inline constexpr uint16_t texdp3 = 85;
inline constexpr uint16_t texm3x3 = 86;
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

}  // namespace vl::gfx::sm
