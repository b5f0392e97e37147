// What a lifted function does with the six arithmetic status flags (CF, PF, AF, ZF, SF,
// OF) of the state, from its state accesses: where they are dead, and whether it sets
// them before anything can observe them. State-receiving calls and returns count as
// reading all six.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>

#include <cstdint>
#include <vector>

#include "vl/recomp/state_promotion.hpp"

namespace llvm {
class CallInst;
class Function;
}  // namespace llvm

namespace vl::recomp {

// Bit k stands for the k-th of CF, PF, AF, ZF, SF and OF.
using FlagSet = uint8_t;
inline constexpr FlagSet kAllStatusFlags = 0x3F;

// The status flags among the state bytes [offset, offset + size).
FlagSet status_flags_in(uint64_t offset, uint64_t size);

class StatusFlagUses {
 public:
  // `calls` are the calls that receive the state.
  StatusFlagUses(llvm::Function& function, const std::vector<StateAccess>& accesses,
                 const llvm::SmallPtrSetImpl<llvm::CallInst*>& calls);

  // The state-receiving calls after which the function sets every status flag before it
  // reads one, calls or returns.
  std::vector<llvm::CallInst*> calls_with_dead_flags() const;
  // Whether, on every path, the function sets every status flag before it reads one,
  // calls or returns.
  bool sets_flags_first() const;

 private:
  struct Effect {
    FlagSet reads = 0, writes = 0;
  };
  // The flags live before `inst`, given those live after it.
  FlagSet live_before(llvm::Instruction& inst, FlagSet live) const;
  bool reads_all(llvm::Instruction& inst) const;

  llvm::Function& function_;
  const llvm::SmallPtrSetImpl<llvm::CallInst*>& calls_;
  llvm::DenseMap<llvm::Instruction*, Effect> effects_;
};

}  // namespace vl::recomp
