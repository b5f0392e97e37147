// A token assembler for shader tests: it reads a listing in the disassembler's syntax and
// gives the Direct3D 9 token stream, so that tests write their programs as text.
//
// The first line is the version ("vs_1_1", "ps_2_0"); each further non-empty line is one
// instruction as the disassembler lists it, for example "mad_sat_x2 r0.xy, -r1.x_bx2, c[a0.x
// + 5], t0.xyzz", "tex_ctl1 r0, t0, s0", "+mov (!p0.x) r1, r2" or "def c0, 0.1, -0, 1e-10, 1".
// The stream gets the end token. Operand tokens carry bit 31, which is what gives a shader
// model 1 instruction its length; from shader model 2 on the instruction token carries its
// length and a relative operand is followed by its relative-address token.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vl/result.hpp"

namespace vl::gfx::testkit {

// The tokens of `listing`, or an error naming the line that cannot be encoded.
Result<std::vector<uint32_t>> assemble(std::string_view listing);

}  // namespace vl::gfx::testkit
