// A text listing of a parsed program, close to the Direct3D assembler syntax, for
// diagnosis: the version line, the parse error as a comment, then one line per
// instruction.
#pragma once

#include <string>

#include "vl/gfx/sm/program.hpp"

namespace vl::gfx::sm {

// The whole listing; every line ends in "\n".
std::string disassemble(const Program& program);

}  // namespace vl::gfx::sm
