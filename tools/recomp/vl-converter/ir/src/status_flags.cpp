/*
 * Reduces the state accesses of one function to a read mask and a write mask per instruction, then
 * answers two questions by dataflow over the blocks. A backward pass finds the state-receiving
 * calls after which no flag is live; a forward pass checks that no flag is observed before it is
 * set. Both share the map filled by the constructor, which is keyed by instruction address, so it
 * goes stale once instructions are erased or accesses change. The function and the call set are
 * held by reference and must outlive the object.
 */
#include "status_flags.hpp"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include <cstddef>
#include <iterator>

#include "vl/x86_state.hpp"

namespace vl::recomp {

using namespace llvm;

namespace {
// The position here is the bit number in a FlagSet, so the order must stay that of the header; the
// assertion below checks only the count.
constexpr uint64_t kStatusFlags[] = {offsetof(State, flags.cf), offsetof(State, flags.pf),
                                     offsetof(State, flags.af), offsetof(State, flags.zf),
                                     offsetof(State, flags.sf), offsetof(State, flags.of)};
static_assert(kAllStatusFlags == (1u << std::size(kStatusFlags)) - 1);
}  // namespace

FlagSet status_flags_in(uint64_t offset, uint64_t size) {
  FlagSet set = 0;
  // Comparing the difference with the size avoids computing offset + size, which could wrap. A
  // size of 0 matches nothing.
  for (size_t k = 0; k < std::size(kStatusFlags); ++k)
    if (kStatusFlags[k] >= offset && kStatusFlags[k] - offset < size) set |= FlagSet(1u << k);
  return set;
}

StatusFlagUses::StatusFlagUses(Function& function, const std::vector<StateAccess>& accesses,
                               const SmallPtrSetImpl<CallInst*>& calls)
    : function_(function), calls_(calls) {
  for (const StateAccess& access : accesses) {
    const FlagSet flags = status_flags_in(access.offset, access.size);
    if (flags == 0) continue;
    // One instruction may appear in several accesses, so its masks accumulate.
    Effect& effect = effects_[access.instruction];
    (access.write ? effect.writes : effect.reads) |= flags;
  }
}

bool StatusFlagUses::reads_all(Instruction& inst) const {
  if (isa<ReturnInst>(inst)) return true;
  auto* call = dyn_cast<CallInst>(&inst);
  return call != nullptr && calls_.contains(call);
}

FlagSet StatusFlagUses::live_before(Instruction& inst, FlagSet live) const {
  if (reads_all(inst)) return kAllStatusFlags;
  const auto it = effects_.find(&inst);
  if (it == effects_.end()) return live;
  // Reads are added after writes are removed, so an instruction doing both counts as reading
  // first: live 000011, writes 000001, reads 000100 give 000110.
  return FlagSet((live & ~it->second.writes) | it->second.reads);
}

std::vector<CallInst*> StatusFlagUses::calls_with_dead_flags() const {
  // Backward liveness to a fixed point over the reachable blocks.
  DenseMap<BasicBlock*, FlagSet> live_in;
  const auto live_out = [&](BasicBlock* block) {
    FlagSet live = 0;
    // A successor not visited yet counts as 0; the sets only grow from there, which ends the
    // iteration.
    for (BasicBlock* next : successors(block)) live |= live_in.lookup(next);
    return live;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlock* block : post_order(&function_)) {
      FlagSet live = live_out(block);
      for (Instruction& inst : reverse(*block)) live = live_before(inst, live);
      FlagSet& in = live_in[block];
      if (in != live) in = live, changed = true;
    }
  }
  std::vector<CallInst*> dead;
  for (BasicBlock* block : post_order(&function_)) {
    FlagSet live = live_out(block);
    for (Instruction& inst : reverse(*block)) {
      // Test before stepping over the call: here `live` is what follows it, while live_before
      // would return all six.
      if (auto* call = dyn_cast<CallInst>(&inst); call && live == 0 && calls_.contains(call)) dead.push_back(call);
      live = live_before(inst, live);
    }
  }
  return dead;
}

bool StatusFlagUses::sets_flags_first() const {
  // Forward: the flags certainly set since entry, starting from all at every block but
  // the entry and only ever shrinking, so a violation seen on the way is one at the end.
  DenseMap<BasicBlock*, FlagSet> set_out;
  const ReversePostOrderTraversal<Function*> order(&function_);
  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlock* block : order) {
      FlagSet set = kAllStatusFlags;
      if (block == &function_.getEntryBlock()) set = 0;
      // Predecessors without a result yet are skipped, which equals assuming all flags set; a
      // loop's back edge is accounted for in the next pass.
      for (BasicBlock* pred : predecessors(block))
        if (auto it = set_out.find(pred); it != set_out.end()) set &= it->second;
      for (Instruction& inst : *block) {
        if (reads_all(inst)) {
          if (set != kAllStatusFlags) return false;
          continue;
        }
        const auto it = effects_.find(&inst);
        if (it == effects_.end()) continue;
        // Checked before the instruction's own writes are added, since those cannot satisfy its
        // own read.
        if (it->second.reads & ~set) return false;
        set |= it->second.writes;
      }
      auto [it, inserted] = set_out.try_emplace(block, set);
      if (inserted || it->second != set) it->second = set, changed = true;
    }
  }
  return true;
}

}  // namespace vl::recomp
