// What the IR passes share about lifted functions: their names, type and parameters, the
// state fields they address, and how a module hands a table to the runtime when the
// library is opened.
#pragma once

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/IRBuilder.h>

#include <cstddef>
#include <cstdint>

namespace llvm {
class FunctionType;
class GlobalVariable;
class LLVMContext;
class Module;
}  // namespace llvm

namespace vl::recomp {

inline bool is_lifted_name(llvm::StringRef name) { return name.starts_with("sub_"); }

// The state, pc and memory parameters of a lifted function (and of a direct entry).
inline constexpr unsigned kStateArg = 0;
inline constexpr unsigned kPcArg = 1;
inline constexpr unsigned kMemoryArg = 2;

// ptr (ptr state, i32 pc, ptr memory).
llvm::FunctionType* lifted_type(llvm::LLVMContext& context);

// The address of the state's byte `offset`.
inline llvm::Value* state_field(llvm::IRBuilder<>& b, llvm::Value* state, uint64_t offset) {
  return b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), state, offset);
}

// A constructor that hands `table` with its `count` entries to the runtime's `registrar`
// while the library is being opened.
void register_on_load(llvm::Module& module, llvm::StringRef registrar, llvm::GlobalVariable* table, size_t count);

}  // namespace vl::recomp
