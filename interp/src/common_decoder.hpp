// A decoder of its own for the instructions that make up most compiled code: the ModRM
// arithmetic, moves, stack, branch, shift and multiply forms with their usual prefixes, and
// the x87 loads, stores, arithmetic and compares. It gives what Zydis gives for them in every field that the machine reads
// (checked against Zydis by the tests) at a fraction of the cost; every other instruction
// is left to Zydis.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>

namespace vl::interp {

// Decodes the instruction at `code`, reading no byte past its end, and fills what the
// machine reads of it: the mnemonic, length, visible operand count, operand width, last
// opcode byte, the FS and GS segment attributes, the category, ISA set and branch type
// (never string or far here), the ModRM rm field of an x87 instruction, and each visible
// operand's type, size and register, memory form or immediate. False when it is none of the instructions this decoder knows;
// the caller then decodes it with Zydis.
bool decode_common(const uint8_t* code, ZydisDecodedInstruction& insn, ZydisDecodedOperand* ops);

}  // namespace vl::interp
