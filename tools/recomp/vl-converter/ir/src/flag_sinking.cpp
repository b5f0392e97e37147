// Status flags computed where they are stored. Lifted code computes every flag that an
// instruction sets; promotion stores them into the state only where something can observe
// them, usually on a rare path before a call. A flag set in one loop iteration and stored
// in the next reaches the store through a phi, and the optimiser keeps computing it on
// every iteration (and, across calls, keeping it on the host stack), since it does not
// turn a phi of alike computations into the computation of phis. This does, for the phis
// whose values end in flag stores alone, until the computation sits at the store.
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Transforms/Utils/Local.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "status_flags.hpp"
#include "vl/recomp/state_promotion.hpp"

namespace vl::recomp {
namespace {

using namespace llvm;

// An instruction that only computes a value from its operands, and may run anywhere.
bool is_computation(const Instruction& inst) {
  if (isa<PHINode>(inst) || inst.mayHaveSideEffects() || !isSafeToSpeculativelyExecute(&inst)) return false;
  return isa<BinaryOperator>(inst) || isa<CastInst>(inst) || isa<CmpInst>(inst) || isa<SelectInst>(inst) ||
         isa<IntrinsicInst>(inst);
}

class FlagSinking {
 public:
  explicit FlagSinking(Function& function)
      : function_(function), state_(function.getArg(0)), layout_(function.getDataLayout()), dominators_(function) {}

  // Rounds over all phis until one replaces none (replacing a phi can make its incoming
  // values' operands used for one phi alone), then the computations made again at the
  // stores. Gives the number of phis replaced.
  size_t run() {
    size_t total = 0;
    for (size_t count = 1; count != 0; total += count) count = run_round();
    compute_at_stores();
    return total;
  }

 private:
  size_t run_round() {
    for (BasicBlock& block : function_)
      for (PHINode& phi : block.phis()) work_.emplace_back(&phi);
    size_t count = 0;
    while (!work_.empty()) {
      // Phis deleted on the way leave null handles.
      auto* phi = cast_or_null<PHINode>(static_cast<Value*>(work_.pop_back_val()));
      if (phi == nullptr || !feeds_only_flag_stores(phi)) continue;
      SmallVector<Instruction*, 4> incoming;
      if (computed_alike(phi, incoming) && replace(phi, incoming)) ++count;
    }
    return count;
  }

  bool is_flag_store(const StoreInst& store, const Value* value) const {
    if (store.getValueOperand() != value || !store.isSimple()) return false;
    APInt offset(layout_.getIndexTypeSizeInBits(store.getPointerOperandType()), 0);
    const Value* base = store.getPointerOperand()->stripAndAccumulateConstantOffsets(layout_, offset, true);
    return base == state_ && !offset.isNegative() && layout_.getTypeStoreSize(value->getType()) == 1 &&
           status_flags_in(offset.getZExtValue(), 1) != 0;
  }

  // Whether all that the value goes into, through computations and phis, ends in
  // status-flag stores.
  bool feeds_only_flag_stores(const Instruction* value) const {
    SmallVector<const Value*, 8> work{value};
    SmallPtrSet<const Value*, 8> seen{value};
    while (!work.empty()) {
      const Value* value = work.pop_back_val();
      for (const User* user : value->users()) {
        if (auto* store = dyn_cast<StoreInst>(user)) {
          if (!is_flag_store(*store, value)) return false;
          continue;
        }
        auto* inst = dyn_cast<Instruction>(user);
        if (!inst || !(isa<PHINode>(inst) || is_computation(*inst))) return false;
        if (seen.insert(inst).second) work.push_back(inst);
      }
    }
    return true;
  }

  static bool same_computation(const Instruction* a, const Instruction* b) {
    if (!a->isSameOperationAs(b)) return false;
    const auto* call = dyn_cast<CallBase>(a);
    return call == nullptr || call->getCalledOperand() == cast<CallBase>(b)->getCalledOperand();
  }

  // The phi's incoming instructions, when each is the same computation and is computed for
  // the phi alone.
  static bool computed_alike(PHINode* phi, SmallVectorImpl<Instruction*>& incoming) {
    for (Value* value : phi->incoming_values()) {
      auto* inst = dyn_cast<Instruction>(value);
      if (!inst || !is_computation(*inst) || !inst->hasOneUser() || inst == phi) return false;
      if (!incoming.empty() && !same_computation(inst, incoming.front())) return false;
      incoming.push_back(inst);
    }
    return !incoming.empty();
  }

  // The phi in the block of `like` that has `values` on its incoming edges, in the order
  // of `like`'s, if there is one.
  static PHINode* existing_phi(PHINode* like, ArrayRef<Value*> values) {
    for (PHINode& existing : like->getParent()->phis()) {
      if (existing.getType() != values.front()->getType()) continue;
      bool same = true;
      for (unsigned k = 0; k < like->getNumIncomingValues() && same; ++k)
        same = existing.getIncomingValueForBlock(like->getIncomingBlock(k)) == values[k];
      if (same) return &existing;
    }
    return nullptr;
  }

  // A new phi beside `like` with `values` on its incoming edges (to be looked at in turn).
  PHINode* new_phi(PHINode* like, ArrayRef<Value*> values) {
    PHINode* phi = PHINode::Create(values.front()->getType(), like->getNumIncomingValues(), "flag_operand");
    phi->insertBefore(like->getParent()->begin());
    for (unsigned k = 0; k < like->getNumIncomingValues(); ++k) phi->addIncoming(values[k], like->getIncomingBlock(k));
    work_.emplace_back(phi);
    return phi;
  }

  // Whether `value` is there wherever `block` is reached.
  bool available_in(const Value* value, const BasicBlock* block) const {
    const auto* inst = dyn_cast<Instruction>(value);
    return inst == nullptr || dominators_.properlyDominates(inst->getParent(), block);
  }

  // Replaces the phi with its incoming computation over phis of the operands that differ,
  // made at each use of the phi (for a phi that uses it, at the end of the incoming block).
  // Refuses, returning false, where that needs more than one new phi: the loop would then
  // carry more values than before.
  bool replace(PHINode* phi, const SmallVectorImpl<Instruction*>& incoming) {
    Instruction* model = incoming.front();
    SmallVector<Value*, 4> operands;
    SmallVector<std::vector<Value*>, 4> missing;  // the operands that need a new phi
    for (unsigned j = 0; j < model->getNumOperands(); ++j) {
      std::vector<Value*> values;
      for (Instruction* inst : incoming) values.push_back(inst->getOperand(j));
      const bool same = std::all_of(values.begin(), values.end(), [&](Value* v) { return v == values.front(); });
      Value* operand = same && available_in(values.front(), phi->getParent()) ? values.front() : existing_phi(phi, values);
      if (operand == nullptr) missing.push_back(values);
      operands.push_back(operand);
    }
    if (missing.size() > 1) return false;
    for (unsigned j = 0, m = 0; j < operands.size(); ++j)
      if (operands[j] == nullptr) operands[j] = new_phi(phi, missing[m++]);
    SmallVector<Use*, 4> uses;
    for (Use& use : phi->uses()) uses.push_back(&use);
    for (Use* use : uses) {
      auto* user = cast<Instruction>(use->getUser());
      Instruction* at = user;
      if (auto* user_phi = dyn_cast<PHINode>(user)) {
        at = user_phi->getIncomingBlock(*use)->getTerminator();
        work_.emplace_back(user_phi);
      }
      Instruction* computed = model->clone();
      computed->dropPoisonGeneratingAnnotations();
      for (unsigned j = 0; j < operands.size(); ++j) computed->setOperand(j, operands[j]);
      computed->insertBefore(at->getIterator());
      use->set(computed);
    }
    phi->eraseFromParent();
    SmallPtrSet<Instruction*, 4> unique(incoming.begin(), incoming.end());
    for (Instruction* inst : unique) RecursivelyDeleteTriviallyDeadInstructions(inst);
    return true;
  }

  // Makes each flag store's value in the store's block: the computations that feed only
  // flag stores are made again just before the first store of a block that needs them
  // (where one is in that block already, its operands are), and what they replaced goes.
  void compute_at_stores() {
    std::vector<StoreInst*> stores;
    for (BasicBlock& block : function_)
      for (Instruction& inst : block)
        if (auto* store = dyn_cast<StoreInst>(&inst); store && is_flag_store(*store, store->getValueOperand()))
          stores.push_back(store);
    DenseMap<std::pair<Instruction*, BasicBlock*>, Instruction*> made;
    SmallVector<WeakVH, 16> replaced;
    for (StoreInst* store : stores) store->setOperand(0, made_before(store->getValueOperand(), store, made, replaced));
    for (WeakVH& handle : replaced)
      if (auto* inst = cast_or_null<Instruction>(static_cast<Value*>(handle))) RecursivelyDeleteTriviallyDeadInstructions(inst);
  }

  // `value` as a flag store at `at` uses it: made in the block of `at` when it is a
  // computation that feeds only flag stores.
  Value* made_before(Value* value, Instruction* at, DenseMap<std::pair<Instruction*, BasicBlock*>, Instruction*>& made,
                     SmallVectorImpl<WeakVH>& replaced) {
    auto* inst = dyn_cast<Instruction>(value);
    if (inst == nullptr || !is_computation(*inst) || !feeds_only_flag_stores(inst)) return value;
    Instruction* copy = inst;
    if (inst->getParent() != at->getParent()) {
      Instruction*& earlier = made[{inst, at->getParent()}];
      if (earlier != nullptr && earlier->comesBefore(at)) return earlier;
      copy = inst->clone();
      copy->insertBefore(at->getIterator());
      earlier = copy;
      replaced.emplace_back(inst);
    }
    for (unsigned j = 0; j < copy->getNumOperands(); ++j)
      copy->setOperand(j, made_before(copy->getOperand(j), copy, made, replaced));
    return copy;
  }

  Function& function_;
  const Argument* state_;
  const DataLayout& layout_;
  DominatorTree dominators_;
  SmallVector<WeakVH, 32> work_;  // the phis still to look at
};

}  // namespace

size_t compute_flags_where_stored(Module& module) {
  size_t count = 0;
  for (Function& function : module)
    if (!function.isDeclaration() && !function.arg_empty() && function.getName().starts_with("sub_") &&
        !function.hasFnAttribute(Attribute::OptimizeNone))
      count += FlagSinking(function).run();
  return count;
}

}  // namespace vl::recomp
