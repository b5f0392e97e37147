// What the IR passes share about lifted functions: their names and parameters, and how a
// module hands a table to the runtime when the library is opened.
#pragma once

#include <llvm/ADT/StringRef.h>

#include <cstddef>

namespace llvm {
class GlobalVariable;
class Module;
}  // namespace llvm

namespace vl::recomp {

inline bool is_lifted_name(llvm::StringRef name) { return name.starts_with("sub_"); }

// The state, pc and memory parameters of a lifted function (and of a direct entry).
inline constexpr unsigned kStateArg = 0;
inline constexpr unsigned kPcArg = 1;
inline constexpr unsigned kMemoryArg = 2;

// A constructor that hands `table` with its `count` entries to the runtime's `registrar`
// while the library is being opened.
void register_on_load(llvm::Module& module, llvm::StringRef registrar, llvm::GlobalVariable* table, size_t count);

}  // namespace vl::recomp
