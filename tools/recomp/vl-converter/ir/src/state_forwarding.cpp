/*
 * Removes repeated loads of state fields and stores that are overwritten unread, within single
 * basic blocks. It first maps the pointers derived from the state argument to their constant
 * offsets, and leaves the function alone if one is used in a way it can't follow. Each block is
 * then walked with a fresh BlockState, which supplies known values to loads and names the stores a
 * new store makes dead. Whatever might touch the state unseen clears that knowledge. Erasing waits
 * until the walk is over, so the iteration stays valid.
 */
#include "vl/recomp/state_forwarding.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lifted_functions.hpp"

namespace vl::recomp {
namespace {

using namespace llvm;

// A place in the state: its byte offset and the type it is accessed as.
struct Place {
  uint64_t offset;
  Type* type;
  uint64_t size;
  // Ranges are half-open: 4 bytes at 0 and 4 bytes at 4 do not overlap, while 1 byte at 2 overlaps
  // the first and is covered by it.
  bool overlaps(const Place& other) const { return offset < other.offset + other.size && other.offset < offset + size; }
  bool covers(const Place& other) const { return offset <= other.offset && other.offset + other.size <= offset + size; }
};

// What one block knows, walking forward: the value each place holds, and the stores that
// nothing has read since they were made.
class BlockState {
 public:
  // Offset and type must both match, so an i32 known at 8 does not answer an i8 or float load at
  // 8.
  Value* value_of(const Place& place) const {
    for (const auto& [known, value] : values_)
      if (known.offset == place.offset && known.type == place.type) return value;
    return nullptr;
  }
  void read(const Place& place, Value* value) {
    // Even a partial read makes a store necessary. Loads answered by value_of never get here, so a
    // store whose readers were all forwarded can still become dead.
    std::erase_if(unread_, [&](const auto& entry) { return entry.first.overlaps(place); });
    values_.push_back({place, value});
  }
  // Records a store; returns the earlier stores it makes dead.
  SmallVector<StoreInst*, 2> write(const Place& place, StoreInst* store) {
    std::erase_if(values_, [&](const auto& entry) { return entry.first.overlaps(place); });
    SmallVector<StoreInst*, 2> dead;
    // A partly overwritten store stays in the code but is no longer tracked. An i8 at 9 followed
    // by an i32 at 8 is dead; an i32 at 8 followed by an i8 at 9 is not.
    std::erase_if(unread_, [&](const auto& entry) {
      if (!entry.first.overlaps(place)) return false;
      if (place.covers(entry.first)) dead.push_back(entry.second);
      return true;
    });
    values_.push_back({place, store->getValueOperand()});
    unread_.push_back({place, store});
    return dead;
  }
  // Dropping the unread stores keeps them in the code, since something may now have observed them.
  void forget() {
    values_.clear();
    unread_.clear();
  }

 private:
  std::vector<std::pair<Place, Value*>> values_;
  std::vector<std::pair<Place, StoreInst*>> unread_;
};

// The state-derived pointers of a function, with their constant offsets where they have
// one; none when the state pointer has a use that is not understood.
std::optional<DenseMap<Value*, std::optional<uint64_t>>> state_pointers(Argument* state, const DataLayout& layout) {
  DenseMap<Value*, std::optional<uint64_t>> pointers{{state, uint64_t{0}}};
  std::vector<Value*> work{state};
  while (!work.empty()) {
    Value* pointer = work.back();
    work.pop_back();
    for (Use& use : pointer->uses()) {
      User* user = use.getUser();
      if (auto* gep = dyn_cast<GetElementPtrInst>(user)) {
        if (use.getOperandNo() != 0) return std::nullopt;
        // Taken by value, because the insertion below can rehash the map.
        std::optional<uint64_t> offset = pointers.at(pointer);
        APInt delta(layout.getIndexTypeSizeInBits(gep->getType()), 0);
        // Offsets add up along a chain: 8 and then 4 gives 12. A variable or negative step gives
        // none, which later steps inherit, but the pointer stays in the map so that accesses
        // through it still count as touching the state.
        if (offset && gep->accumulateConstantOffset(layout, delta) && !delta.isNegative())
          offset = *offset + delta.getZExtValue();
        else
          offset = std::nullopt;
        if (pointers.try_emplace(gep, offset).second) work.push_back(gep);
      } else if (isa<LoadInst>(user)) {
        continue;
      } else if (isa<StoreInst>(user)) {
        // Storing the pointer itself would let the state be reached through memory, where it can't
        // be followed.
        if (use.getOperandNo() != StoreInst::getPointerOperandIndex()) return std::nullopt;
      } else if (auto* call = dyn_cast<CallInst>(user)) {
        if (!call->isArgOperand(&use)) return std::nullopt;
      } else {
        // A phi, select or cast could yield a state pointer that is absent from the map.
        return std::nullopt;
      }
    }
  }
  return pointers;
}

}  // namespace

size_t forward_state_fields(Function& function) {
  if (function.isDeclaration() || function.arg_empty() || !function.getArg(kStateArg)->getType()->isPointerTy())
    return 0;
  const DataLayout& layout = function.getDataLayout();
  auto pointers = state_pointers(function.getArg(kStateArg), layout);
  if (!pointers) return 0;
  // The place an access addresses; none when it is not the state's at a constant offset.
  auto place_of = [&](Value* pointer, Type* type) -> std::optional<Place> {
    auto it = pointers->find(pointer);
    if (it == pointers->end() || !it->second) return std::nullopt;
    return Place{*it->second, type, layout.getTypeStoreSize(type).getFixedValue()};
  };

  size_t removed = 0;
  std::vector<Instruction*> dead;
  for (BasicBlock& block : function) {
    // Nothing is carried across block edges, so stores still unread at the end of a block are
    // kept.
    BlockState known;
    for (Instruction& inst : block) {
      if (auto* load = dyn_cast<LoadInst>(&inst)) {
        // Accesses through other pointers leave the knowledge intact, which relies on them not
        // overlapping the state.
        if (!pointers->contains(load->getPointerOperand())) continue;
        std::optional<Place> place = place_of(load->getPointerOperand(), load->getType());
        if (!place || !load->isSimple()) {
          known.forget();
        } else if (Value* value = known.value_of(*place)) {
          // Uses are redirected at once, so a later store records the surviving value and not a
          // load awaiting erasure.
          load->replaceAllUsesWith(value);
          dead.push_back(load);
        } else {
          known.read(*place, load);
        }
      } else if (auto* store = dyn_cast<StoreInst>(&inst)) {
        if (!pointers->contains(store->getPointerOperand())) continue;
        std::optional<Place> place = place_of(store->getPointerOperand(), store->getValueOperand()->getType());
        if (!place || !store->isSimple()) {
          known.forget();
          continue;
        }
        for (StoreInst* earlier : known.write(*place, store)) dead.push_back(earlier);
      } else if (auto* call = dyn_cast<CallBase>(&inst)) {
        // A call that gets no state pointer, at any offset, is taken not to touch the state.
        for (Value* arg : call->args())
          if (pointers->contains(arg)) {
            known.forget();
            break;
          }
      } else if (inst.isAtomic()) {
        known.forget();
      }
    }
  }
  // An instruction is listed at most once: write stops tracking a store as it reports it dead.
  // Dead loads have already lost their uses.
  for (Instruction* inst : dead) {
    inst->eraseFromParent();
    ++removed;
  }
  return removed;
}

size_t forward_state_fields(Module& module) {
  size_t removed = 0;
  for (Function& function : module)
    if (is_lifted_name(function.getName())) removed += forward_state_fields(function);
  return removed;
}

}  // namespace vl::recomp
