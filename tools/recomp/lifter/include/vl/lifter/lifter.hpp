// Loading the semantics module, the intrinsic table, the trace manager and the trace
// lifter, and the module utilities the converter uses around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vl/lifter/arch.hpp"

namespace llvm {
class Function;
class LLVMContext;
class Module;
}  // namespace llvm

namespace vl::lifter {

// Loads x86.bc from the first of `dirs` that holds it; with no dirs, from the build's
// resource folder (remill/semantics beside the program's Resources). Null on failure.
std::unique_ptr<llvm::Module> LoadArchSemantics(const Arch &arch,
                                                const std::vector<std::filesystem::path> &dirs = {});

// The runtime entry points and memory intrinsics, as declared in the semantics module.
struct IntrinsicTable {
  explicit IntrinsicTable(llvm::Module &module);

  llvm::Function *error;
  llvm::Function *function_call;
  llvm::Function *function_return;
  llvm::Function *jump;
  llvm::Function *missing_block;
  llvm::Function *async_hyper_call;
  llvm::Function *sync_hyper_call;
  llvm::Function *read_memory_8, *read_memory_16, *read_memory_32, *read_memory_64;
  llvm::Function *write_memory_8, *write_memory_16, *write_memory_32, *write_memory_64;
  llvm::Function *undefined_8;

  // Whether every entry was found.
  bool complete() const;
};

// What the trace lifter asks of its user: names, where lifted functions go, and the
// guest's code bytes.
class TraceManager {
 public:
  virtual ~TraceManager();

  // The name of the lifted function for a trace at `addr`.
  virtual std::string TraceName(uint64_t addr);

  // Called once per lifted trace with its finished definition.
  virtual void SetLiftedTraceDefinition(uint64_t addr, llvm::Function *fn) = 0;

  // A function that stands for the trace at `addr` when it is lifted (or to be lifted)
  // as a function of its own; null makes the lifter treat the address as part of the
  // trace that reaches it.
  virtual llvm::Function *GetLiftedTraceDeclaration(uint64_t addr);

  // The lifted definition of the trace at `addr`, or null when it is not lifted yet.
  virtual llvm::Function *GetLiftedTraceDefinition(uint64_t addr);

  // Known targets of an indirect jump (a jump table's); the lifter continues at each as
  // at a direct jump's target. The default knows none.
  virtual void ForEachDevirtualizedTarget(const Instruction &inst,
                                          std::function<void(uint64_t, llvm::Function *)> callback);

  // Reads one executable byte of guest code; false when there is none at `addr`.
  virtual bool TryReadExecutableByte(uint64_t addr, uint8_t *byte) = 0;
};

// Lifts traces into the semantics module: one function per trace, with the semantics
// calls inlined.
class TraceLifter {
 public:
  using Callback = std::function<void(uint64_t, llvm::Function *)>;

  TraceLifter(const Arch &arch, TraceManager &manager);
  ~TraceLifter();

  // Lifts the trace at `addr` and every trace it calls directly that the manager does
  // not already know. Calls `callback` (when set) for each lifted trace. False when the
  // entry's code cannot be read.
  bool Lift(uint64_t addr, const Callback &callback = nullptr);

  // Instruction forms lifted as __remill_error because they have no semantics, by text
  // (for diagnostics).
  const std::unordered_map<std::string, uint64_t> &unsupported() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Moves a defined function into `dest`, declaring there whatever it calls or uses, and
// leaving a declaration behind when other code in its module still refers to it.
void MoveFunctionIntoModule(llvm::Function *fn, llvm::Module *dest);

// The light cleanup of lifted functions before they are moved into shards: promotes
// the lifter's locals to registers and simplifies, leaving calls in place.
void OptimizeBareModule(llvm::Module &module);

}  // namespace vl::lifter
