// The guest architecture: 32-bit x86 under Windows. Decodes instructions (Zydis,
// legacy 32-bit mode), declares lifted functions and gives lifted modules their data
// layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "vl/lifter/instruction.hpp"

namespace llvm {
class Function;
class FunctionType;
class LLVMContext;
class Module;
}  // namespace llvm

namespace vl::lifter {

enum class OSName { kWindows, kLinux };
enum class ArchName { kX86 };

// Decoding state carried from one instruction to the next; 32-bit x86 needs none,
// the type keeps the call shape of architectures that do.
struct DecodingContext {};

class Arch {
 public:
  // The architecture, or null when the combination is not supported.
  static std::unique_ptr<const Arch> Get(llvm::LLVMContext &context, OSName os, ArchName arch);
  ~Arch();

  DecodingContext CreateInitialContext() const { return {}; }

  // Decodes the instruction at `address` from up to 15 bytes. False when the bytes do
  // not start a valid instruction; an instruction without semantics decodes with the
  // category kUnsupported.
  bool DecodeInstruction(uint64_t address, std::string_view bytes, Instruction &inst,
                         DecodingContext context) const;

  // The lifted-function type: ptr (ptr state, i32 pc, ptr memory).
  llvm::FunctionType *LiftedFunctionType() const;

  // Declares (or finds) the lifted function `name` in `module`.
  llvm::Function *DeclareLiftedFunction(std::string_view name, llvm::Module &module) const;

  // Gives `module` the i386 data layout and target triple of the semantics.
  void PrepareModuleDataLayout(llvm::Module &module) const;

  static constexpr std::string_view kTriple = "i386-pc-linux-gnu";
  static constexpr std::string_view kDataLayout =
      "e-m:e-p:32:32-p270:32:32-p271:32:32-p272:64:64-i128:128-f64:32:64-f80:32-n8:16:32-S128";

  llvm::LLVMContext &context() const { return context_; }

  // The semantics module that LoadArchSemantics loaded last for this architecture; the
  // trace lifter lifts into it.
  llvm::Module *semantics_module() const { return semantics_; }
  void set_semantics_module(llvm::Module *module) const { semantics_ = module; }

 private:
  struct Decoder;
  explicit Arch(llvm::LLVMContext &context);
  llvm::LLVMContext &context_;
  std::unique_ptr<Decoder> decoder_;
  mutable llvm::Module *semantics_ = nullptr;
};

}  // namespace vl::lifter
