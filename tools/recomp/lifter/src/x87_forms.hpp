// The x87 rows of the form table: which semantics form an x87 instruction maps to and
// which of its operands the semantics take.
#pragma once

#include <Zydis/Zydis.h>

#include <optional>
#include <string>

namespace vl::lifter {

struct X87Form {
  std::string name;     // the form name without its operand kinds
  int operand = -1;     // visible operand passed as it is (memory, or FNSTSW's AX), or -1
  bool write = false;   // that operand is written
  int stack = -1;       // the i of an ST(i) operand, passed as an 8-bit immediate, or -1
  bool no_op = false;   // nothing to do (FNOP, FWAIT)
};

// The form of an x87 instruction; nullopt when it is not one with semantics here.
std::optional<X87Form> X87FormOf(const ZydisDecodedInstruction &zi, const ZydisDecodedOperand *zops);

}  // namespace vl::lifter
