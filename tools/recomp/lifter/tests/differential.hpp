// What the lifter's differential tests share on top of the common core
// (vl/differential/): encoding and counting their cases, running one case on the CPU
// (through the oracle) and lifted from the same start, and their coverage of the forms.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"
#include "vl/differential/compare.hpp"
#include "vl/differential/undefined.hpp"
#include "vl/differential/values.hpp"
#include "vl/oracle/oracle.hpp"

namespace llvm {
class Module;
}

namespace vl::lifter::testing {

using vl::differential::memory_diff;
using vl::differential::register_diff;
using vl::differential::Tally;

// The memory operands the cases encode, by variant: [ebx+0x10], [esp+8], fs:[ebx+0x20]
// (kFsVariant: the instruction takes an fs prefix), [0x102900], [ebx-0x100], and
// [ebx+0x13], the one not 16-byte aligned (kMisaligned).
inline constexpr unsigned kFsVariant = 2, kMisaligned = 5;
// The ModRM byte with `reg` in its reg field, and the bytes after it, of a variant.
std::vector<uint8_t> MemoryOperand(unsigned variant, uint8_t reg);

// The guest address a memory operand names in a state.
uint32_t AddressOf(const State &s, const Address &a);

// How many random states each encoding runs from: every form (semantics function) gets at
// least `per_form`, shared among its encodings, and every encoding at least `minimum`.
std::vector<int> StatesPerEncoding(const std::vector<Instruction> &insts, int per_form, int minimum);

// `count` codes, each `shortest` to `longest` entries of the pool in a row; with
// `branches`, one entry in four after the first has a conditional branch over it.
std::vector<std::vector<uint8_t>> RandomSequences(const std::vector<std::vector<uint8_t>> &pool, int count,
                                                  int shortest, int longest, bool branches, std::mt19937 &gen);

// Runs `code` at pc on the CPU from `cpu_start` over `regions`, and the lifted function
// from `state` over the same bytes loaded into guest memory; `state` ends as the lifted
// code leaves it. A CPU run that ends right after `code` counts as ending at `lifted_end`
// (where the lifted trace ends, also when `code` stands in for the lifted instruction).
vl::Result<vl::oracle::Outcome> RunOnBoth(vl::oracle::Oracle &oracle, GuestMemory &guest, LiftedFn fn, uint32_t pc,
                                          std::span<const uint8_t> code, const vl::oracle::CpuState &cpu_start,
                                          std::span<const vl::oracle::Region> regions, State &state,
                                          uint32_t lifted_end);

// The forms of a semantics module that a test should cover and the ones it does not.
struct Coverage {
  size_t forms = 0;                  // forms in scope
  std::vector<std::string> missing;  // of those, the ones not covered
  std::string list() const;          // the missing ones, each after a space
};
// The forms (ISEL_ names without the prefix) for which `in_scope` holds, against `covered`.
Coverage CoverageOf(llvm::Module &semantics, const std::set<std::string> &covered,
                    const std::function<bool(const std::string &form)> &in_scope);
// The forms of decoded instructions.
std::set<std::string> FormsOf(const std::vector<Instruction> &insts);

}  // namespace vl::lifter::testing
