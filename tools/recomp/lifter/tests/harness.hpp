// Test harness: lifts guest code held in a byte map into the x87-repaired semantics
// module, lowers 80-bit values to doubles and compiles the lifted functions for the host
// with the guest intrinsics library (ORC JIT), and runs them on an X86State over a 4 GiB
// guest-memory reservation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vl/game_abi.h"
#include "vl/lifter/arch.hpp"
#include "vl/lifter/lifter.hpp"
#include "vl/x86_state.hpp"

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace vl::testkit {
class Jit;
}

namespace vl::lifter::testing {

// The whole 4 GiB guest space, reserved inaccessible; regions are made read-write.
class GuestMemory {
 public:
  GuestMemory();
  ~GuestMemory();
  void map(uint32_t address, uint32_t size);
  uint8_t *at(uint32_t address) { return base_ + address; }
  const uint8_t *base() const { return base_; }

 private:
  uint8_t *base_ = nullptr;
};

// What the lifted code asked of the runtime during one run. The first control transfer
// out of the lifted code stops the run; its target becomes EIP.
struct RuntimeLog {
  enum class Exit { kNone, kJump, kCall, kError, kMissingBlock, kAsyncHyperCall };
  Exit exit = Exit::kNone;
  uint32_t exit_pc = 0;
  std::vector<uint32_t> sync_hyper_calls;
};
RuntimeLog &runtime_log();

// Serves guest code from a byte map; known entries become functions of their own.
class CodeManager : public TraceManager {
 public:
  void add_code(uint32_t pc, const std::vector<uint8_t> &bytes);
  void SetLiftedTraceDefinition(uint64_t addr, llvm::Function *fn) override;
  llvm::Function *GetLiftedTraceDeclaration(uint64_t addr) override;
  llvm::Function *GetLiftedTraceDefinition(uint64_t addr) override;
  bool TryReadExecutableByte(uint64_t addr, uint8_t *byte) override;

  std::set<uint32_t> known_entries;
  std::map<uint32_t, llvm::Function *> lifted;
  llvm::Module *module = nullptr;
  const Arch *arch = nullptr;

 private:
  std::map<uint32_t, uint8_t> bytes_;
};

using LiftedFn = VlLiftedFunction;

// Decodes codes[i] at first + i * stride into `insts`; returns what failed (a code that
// does not decode, or decodes as unsupported), or "" when all decoded.
std::string DecodeEach(const Arch &arch, const std::vector<std::vector<uint8_t>> &codes, uint32_t first,
                       uint32_t stride, std::vector<Instruction> &insts);

class Lifted {
 public:
  Lifted();
  ~Lifted();

  CodeManager &manager() { return manager_; }
  const Arch &arch() { return *arch_; }
  llvm::Module &semantics() { return *semantics_; }
  TraceLifter &lifter() { return *lifter_; }

  // Lifts the trace at pc (after add_code); returns its function or null.
  llvm::Function *lift(uint32_t pc);
  // Adds codes[i] at first + i * stride and lifts it; returns what failed (a code that
  // did not lift, instructions lifted without semantics), or "" when all lifted. With
  // `decoded`, decodes each code first (as DecodeEach) and gives the instructions.
  std::string lift_each(const std::vector<std::vector<uint8_t>> &codes, uint32_t first, uint32_t stride,
                        std::vector<Instruction> *decoded = nullptr);

  // Moves every lifted function into one module, retargets it to the host, links the
  // guest intrinsics, optimises and JIT-compiles it. Lifting ends here.
  void compile();
  LiftedFn lookup(uint32_t pc);

 private:
  std::unique_ptr<llvm::LLVMContext> context_;
  std::unique_ptr<const Arch> arch_;
  std::unique_ptr<llvm::Module> semantics_;
  CodeManager manager_;
  std::unique_ptr<TraceLifter> lifter_;
  std::unique_ptr<vl::testkit::Jit> jit_;
};

// Runs a lifted function as the runtime would: pc = its address, null memory, the host
// rounding mode set from the control word's rounding field.
void run(LiftedFn fn, State &state, uint32_t pc);

// Instruction bytes as one hexadecimal word, for failure messages.
std::string Hex(const std::vector<uint8_t> &code);

// Whether a semantics form is one of the MMX, SSE and SSE2 forms (which have a
// differential test of their own).
bool IsVectorForm(const std::string &form);

}  // namespace vl::lifter::testing
