// One decoded guest instruction, in the form the trace lifter consumes: the semantics
// function that implements it and the operands to pass, or the kind of control transfer
// the lifter emits itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl::lifter {

// A guest register as a byte range of `State`.
struct Register {
  uint32_t offset = 0;  // byte offset in State
  uint32_t size = 0;    // bits
};

// A guest address: segment base + base + index * scale + displacement (mod 2^32).
struct Address {
  int32_t segment_base = -1;  // State offset of the segment base slot, -1 when flat
  int32_t base = -1;          // State offset of the base register, -1 when none
  int32_t index = -1;         // State offset of the index register, -1 when none
  uint32_t scale = 1;
  uint32_t displacement = 0;
};

struct Operand {
  enum class Kind {
    kRegister,     // the register's value (read) or a pointer to it (write)
    kMemory,       // a guest address that the semantics read or write
    kImmediate,    // a constant
    kAddress,      // the computed value of an address (LEA, segment bases)
    kBranchTaken,  // a pointer to the lifter's branch-taken byte
    kFault,        // a pointer to the lifter's fault byte (set by divide errors)
  };
  Kind kind = Kind::kImmediate;
  bool write = false;
  uint32_t size = 32;  // bits of the value
  Register reg;
  Address addr;
  uint64_t imm = 0;
};

struct Instruction {
  enum class Category {
    kInvalid,             // not decoded
    kUnsupported,         // decoded, but no semantics: lifted as __remill_error
    kNormal,              // semantics, then the next instruction
    kNoOp,                // nothing to do, then the next instruction
    kDirectJump,          // to branch_taken_pc
    kIndirectJump,        // semantics set EIP; __remill_jump
    kConditionalBranch,   // semantics set the branch-taken byte
    kDirectCall,          // semantics push the return address; call branch_taken_pc
    kIndirectCall,        // semantics set EIP and push; __remill_function_call
    kReturn,              // semantics pop EIP; __remill_function_return
    kAsyncHyperCall,      // int, int3, hlt, ud2...: __remill_async_hyper_call
  };

  uint32_t pc = 0;
  uint32_t next_pc = 0;
  std::string bytes;      // the instruction's encoding
  Category category = Category::kInvalid;
  std::string function;   // the semantics form, e.g. "ADD_R32W_R32_I32" (ISEL_ + this)
  std::vector<Operand> operands;
  uint32_t branch_taken_pc = 0;
  uint32_t branch_not_taken_pc = 0;
  bool may_fault = false;  // a kFault operand is present
  std::string text;        // disassembly, for messages

  bool IsValid() const { return category != Category::kInvalid; }
};

}  // namespace vl::lifter
