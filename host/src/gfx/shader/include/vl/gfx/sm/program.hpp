// The decoded model of a Direct3D 9 vertex or pixel shader: its version, one record per
// instruction and the summary fields later stages read instead of walking it again.
// A parsed Program is immutable and shared as std::shared_ptr<const Program>.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::gfx::sm {

// A register type, numbered as in the Direct3D 9 token format.
enum class Reg : uint8_t {
  temp = 0,          // r
  input = 1,         // v: vertex attribute or pixel colour input
  constant = 2,      // c: float constant
  address = 3,       // a in vertex programs
  texture = 3,       // t in pixel programs
  rast_out = 4,      // oPos (0), oFog (1), oPts (2)
  attr_out = 5,      // oD: vertex colour output
  texcoord_out = 6,  // oT; the general output o from shader model 3
  const_int = 7,     // i
  color_out = 8,     // oC
  depth_out = 9,     // oDepth
  sampler = 10,      // s
  const2 = 11,       // further constant files: decoded, never used
  const3 = 12,
  const4 = 13,
  const_bool = 14,   // b
  loop = 15,         // aL
  temp_half = 16,    // half-precision temporary: decoded, never used
  misc = 17,         // vPos (0), vFace (1)
  label = 18,        // l
  predicate = 19,    // p
};

// One source operand.
struct Src {
  Reg type = Reg::temp;
  uint16_t index = 0;
  uint8_t swizzle = 0xE4;  // two bits per output component x, y, z, w; 0xE4 is the identity
  // 0 none, 1 negate, 2 bias, 3 bias and negate, 4 sign (bx2), 5 sign and negate,
  // 6 complement, 7 times two, 8 times two and negate, 9 divide by z, 10 divide by w,
  // 11 absolute, 12 absolute and negate, 13 not.
  uint8_t modifier = 0;
  bool relative = false;
  // The register that indexes a relative source. In shader model 1 no token names it, so
  // the defaults stand for a0.x.
  Reg rel_type = Reg::address;
  uint16_t rel_index = 0;
  uint8_t rel_component = 0;  // 0..3 for x, y, z, w
};

// The destination operand.
struct Dst {
  Reg type = Reg::temp;
  uint16_t index = 0;
  uint8_t mask = 0xF;  // bit 0 x ... bit 3 w
  bool saturate = false;
  bool partial_precision = false;
  bool centroid = false;
  int8_t shift = 0;  // result shift, -8..7: the result is scaled by 2 to this power
  // In shader model 2 and later the relative-address token that follows is consumed
  // but not kept.
  bool relative = false;
};

// One instruction.
struct Instr {
  uint16_t opcode = 0;
  uint8_t control = 0;  // the comparison of ifc, breakc and setp; the project and bias bits of tex
  bool coissue = false;
  bool predicated = false;
  bool has_dst = false;
  Dst dst;
  std::array<Src, 4> src;  // in token order
  uint8_t src_count = 0;
  Src pred;  // the predicate of a predicated instruction
  // Of a dcl: the usage, its index and the texture type (2 2D, 3 cube, 4 volume).
  uint8_t usage = 0;
  uint8_t usage_index = 0;
  uint8_t texture_type = 0;
  // The literal values of def (float bit patterns), defi (signed integers) and defb (the
  // first value only).
  std::array<uint32_t, 4> imm{};
};

struct Program {
  bool pixel = false;  // false for a vertex program
  uint8_t major = 0;
  uint8_t minor = 0;
  std::vector<Instr> instrs;  // comments and the end token are not kept
  std::string error;          // empty when the whole stream was decoded
  // The highest float constant read plus one; a matrix operand counts its rows. Constants
  // only written by def do not count.
  uint32_t const_count = 0;
  bool const_relative = false;    // some float constant is read with relative addressing
  uint16_t sampler_mask = 0;      // samplers used
  uint8_t texcoord_mask = 0;      // pixel programs: texture-coordinate registers t read
  uint8_t out_texcoord_mask = 0;  // vertex programs: texture-coordinate outputs oT written
  bool writes_depth = false;      // pixel programs: oDepth written
  uint64_t hash = 0;              // the registry key, as the caller of parse gave it
};

}  // namespace vl::gfx::sm
