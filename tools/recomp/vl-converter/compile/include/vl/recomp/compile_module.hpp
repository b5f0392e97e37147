// One lifted module (a shard or the function table) compiled into an object file for a
// converter target, or into textual IR: the whole work of one `compile` worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vl/recomp/target.hpp"
#include "vl/result.hpp"

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace vl::recomp {

struct CompileOptions {
  std::filesystem::path input;    // the module's bitcode or textual IR
  std::filesystem::path runtime;  // guest-intrinsics bitcode; empty = link nothing
  std::filesystem::path out;      // the object (or IR) file to write
  int32_t opt = 2;                // above 1: O2; 1: O1; else O0
  // Lifted functions with more instructions are compiled without optimisation.
  uint64_t instruction_limit = 200000;
  bool emit_ir = false;        // write textual IR instead of an object
  std::vector<uint32_t> tso;   // guest addresses of traces that get memory-ordering fences
  Target target = Target::host;
};

// Compiles options.input into options.out. Writes nothing else; on standard error it
// prints only the line for each function above the instruction limit.
Status compile_module(const CompileOptions& options);

// Parses bitcode or textual IR. The error is LLVM's diagnostic as it prints it, with the
// program name "vl-converter" in front.
Result<std::unique_ptr<llvm::Module>> read_module(const std::filesystem::path& path,
                                                  llvm::LLVMContext& context);

// "\n  " + text for each text: the tail of a message that ends with ":".
std::string join_errors(const std::vector<std::string>& texts);

// Makes the linked guest-intrinsics definitions (functions with a body named "__remill_..."
// or "vl_...") local to the module and always inlined. Declarations, such as the runtime's
// exported entry points, are left alone.
void internalize_runtime(llvm::Module& module);

}  // namespace vl::recomp
