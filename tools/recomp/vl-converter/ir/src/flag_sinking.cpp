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
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Transforms/Utils/Local.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "status_flags.hpp"
#include "vl/recomp/state_promotion.hpp"

namespace vl::recomp {
namespace {

using namespace llvm;

// How many adds and subtractions of constants a linear form looks through, and the most
// incoming edges over which a commutative computation's operands are tried swapped.
constexpr unsigned kMostLinearSteps = 8;
constexpr size_t kMostSwappedEdges = 4;

// An instruction that only computes a value from its operands, and may run anywhere.
bool is_computation(const Instruction& inst) {
  if (isa<PHINode>(inst) || inst.mayHaveSideEffects() || !isSafeToSpeculativelyExecute(&inst)) return false;
  return isa<BinaryOperator>(inst) || isa<CastInst>(inst) || isa<CmpInst>(inst) || isa<SelectInst>(inst) ||
         isa<IntrinsicInst>(inst);
}

// A value as another plus a constant, or a constant minus it: value = ±base + offset.
struct LinearForm {
  Value* base;
  APInt offset;
  bool negated;
};

// The form of `value` through adds and subtractions of constants.
LinearForm linear_form(Value* value) {
  LinearForm form{value, APInt(value->getType()->getIntegerBitWidth(), 0), false};
  for (unsigned depth = 0; depth < kMostLinearSteps; ++depth) {
    auto* op = dyn_cast<BinaryOperator>(form.base);
    if (op == nullptr) break;
    const auto* left = dyn_cast<ConstantInt>(op->getOperand(0));
    const auto* right = dyn_cast<ConstantInt>(op->getOperand(1));
    const auto signed_by_form = [&](const APInt& c) { return form.negated ? -c : c; };
    if (op->getOpcode() == Instruction::Add && right) {
      form.offset += signed_by_form(right->getValue());
      form.base = op->getOperand(0);
    } else if (op->getOpcode() == Instruction::Sub && right) {
      form.offset -= signed_by_form(right->getValue());
      form.base = op->getOperand(0);
    } else if (op->getOpcode() == Instruction::Sub && left) {
      form.offset += signed_by_form(left->getValue());
      form.negated = !form.negated;
      form.base = op->getOperand(1);
    } else {
      break;
    }
  }
  return form;
}

// value = (negated ? -other : other) + offset.
struct LinearRelation {
  APInt offset;
  bool negated;
  bool operator==(const LinearRelation& o) const { return negated == o.negated && offset == o.offset; }
};

std::optional<LinearRelation> related(Value* value, Value* other) {
  if (value->getType() != other->getType() || !value->getType()->isIntegerTy()) return std::nullopt;
  const LinearForm a = linear_form(value), b = linear_form(other);
  if (a.base != b.base) return std::nullopt;
  // value = sa*base + oa and other = sb*base + ob, with sa, sb = ±1: value = (sa*sb)*other + oa - sa*sb*ob.
  const bool negated = a.negated != b.negated;
  return LinearRelation{a.offset - (negated ? -b.offset : b.offset), negated};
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
      if (replace_by_related(phi)) {
        ++count;
        continue;
      }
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

  // The value that is `values` on the phi's incoming edges, where one is there already:
  // the same value on every edge, available in the phi's block, or a phi beside it.
  Value* value_on_edges(PHINode* phi, ArrayRef<Value*> values) const {
    const bool same = std::all_of(values.begin(), values.end(), [&](Value* v) { return v == values.front(); });
    if (same && available_in(values.front(), phi->getParent())) return values.front();
    return existing_phi(phi, values);
  }

  // The operands of the incoming computations, by operand and edge; the operands of a
  // commutative computation swapped on the edges where that matches values there already.
  std::vector<std::vector<Value*>> operands_on_edges(PHINode* phi, const SmallVectorImpl<Instruction*>& incoming) const {
    Instruction* model = incoming.front();
    std::vector<std::vector<Value*>> values(model->getNumOperands());
    for (unsigned j = 0; j < values.size(); ++j)
      for (Instruction* inst : incoming) values[j].push_back(inst->getOperand(j));
    if (!model->isCommutative() || values.size() != 2 || incoming.size() > kMostSwappedEdges) return values;
    const auto missing = [&](const std::vector<std::vector<Value*>>& candidate) {
      return int(value_on_edges(phi, candidate[0]) == nullptr) + int(value_on_edges(phi, candidate[1]) == nullptr);
    };
    std::vector<std::vector<Value*>> best = values;
    for (unsigned swaps = 1; swaps < (1u << (incoming.size() - 1)); ++swaps) {
      std::vector<std::vector<Value*>> candidate = values;
      for (size_t k = 1; k < incoming.size(); ++k)
        if (swaps & (1u << (k - 1))) std::swap(candidate[0][k], candidate[1][k]);
      if (missing(candidate) < missing(best)) best = candidate;
    }
    return best;
  }

  // Replaces the phi with its incoming computation over phis of the operands that differ,
  // made at each use of the phi (for a phi that uses it, at the end of the incoming block).
  // Refuses, returning false, where that needs more than one new phi: the loop would then
  // carry more values than before.
  bool replace(PHINode* phi, const SmallVectorImpl<Instruction*>& incoming) {
    Instruction* model = incoming.front();
    const std::vector<std::vector<Value*>> values = operands_on_edges(phi, incoming);
    SmallVector<Value*, 4> operands;
    SmallVector<unsigned, 4> missing;  // the operands that need a new phi
    for (unsigned j = 0; j < values.size(); ++j) {
      operands.push_back(value_on_edges(phi, values[j]));
      if (operands.back() == nullptr) missing.push_back(j);
    }
    if (missing.size() > 1) return false;
    for (unsigned j : missing) operands[j] = new_phi(phi, values[j]);
    materialize(phi, [&](Instruction* at) -> Value* {
      Instruction* computed = model->clone();
      computed->dropPoisonGeneratingAnnotations();
      for (unsigned j = 0; j < operands.size(); ++j) computed->setOperand(j, operands[j]);
      computed->insertBefore(at->getIterator());
      return computed;
    });
    SmallPtrSet<Instruction*, 4> unique(incoming.begin(), incoming.end());
    for (Instruction* inst : unique) RecursivelyDeleteTriviallyDeadInstructions(inst);
    return true;
  }

  // Replaces each use of the phi with what `make` makes before the user (before the end of
  // the incoming block, for a phi that uses it), then the phi.
  template <class Make>
  void materialize(PHINode* phi, Make make) {
    SmallVector<Use*, 4> uses;
    for (Use& use : phi->uses()) uses.push_back(&use);
    for (Use* use : uses) {
      auto* user = cast<Instruction>(use->getUser());
      Instruction* at = user;
      if (auto* user_phi = dyn_cast<PHINode>(user)) {
        at = user_phi->getIncomingBlock(*use)->getTerminator();
        work_.emplace_back(user_phi);
      }
      use->set(make(at));
    }
    phi->eraseFromParent();
  }

  // Replaces a phi that is, on every incoming edge, another phi beside it plus a constant
  // (or a constant minus it) with that computation: a flag computed from a register that
  // the loop carries anyway, after the optimiser folded the two computations apart.
  bool replace_by_related(PHINode* phi) {
    if (!phi->getType()->isIntegerTy()) return false;
    for (PHINode& other : phi->getParent()->phis()) {
      if (&other == phi || other.getType() != phi->getType() || feeds_only_flag_stores(&other)) continue;
      std::optional<LinearRelation> relation;
      for (unsigned k = 0; k < phi->getNumIncomingValues(); ++k) {
        const std::optional<LinearRelation> here =
            related(phi->getIncomingValue(k), other.getIncomingValueForBlock(phi->getIncomingBlock(k)));
        if (!here || (relation && !(*here == *relation))) {
          relation.reset();
          break;
        }
        relation = here;
      }
      if (!relation) continue;
      Constant* offset = ConstantInt::get(phi->getType(), relation->offset);
      SmallVector<WeakVH, 4> incoming(phi->incoming_values().begin(), phi->incoming_values().end());
      materialize(phi, [&](Instruction* at) -> Value* {
        if (!relation->negated && relation->offset.isZero()) return &other;
        IRBuilder<> b(at);
        return relation->negated ? b.CreateSub(offset, &other) : b.CreateAdd(&other, offset);
      });
      for (WeakVH& value : incoming)
        if (auto* inst = dyn_cast_or_null<Instruction>(static_cast<Value*>(value)))
          RecursivelyDeleteTriviallyDeadInstructions(inst);
      return true;
    }
    return false;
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
