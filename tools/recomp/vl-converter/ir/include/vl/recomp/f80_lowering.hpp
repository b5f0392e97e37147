// Lowering of x87 80-bit floating point (x86_fp80) to IEEE double, for targets
// without an 80-bit type.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace vl::recomp {

// Rewrites every function of the module so that each x86_fp80 value is held as a
// double and each raw 80-bit pattern (i80) in memory as a double plus its sign and
// exponent in bytes 8-9. What cannot be rewritten is appended to `errors`; the
// module must not be compiled when `errors` is not empty afterwards.
void lower_x86_fp80(llvm::Module& module, std::vector<std::string>& errors);

// Rewrites the i80 loads and stores of one function through the generated
// conversion helpers `vl_double_from_f80_bits` and `vl_f80_bits_from_double`.
void lower_i80_memory(llvm::Function& function, llvm::Module& module);

}  // namespace vl::recomp
