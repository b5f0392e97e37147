// State-field promotion: the parts of the guest state that a lifted function
// touches are copied into stack buffers at its entry, the function works on the
// buffers, and changed parts are copied back only where other code can observe the
// state (before calls that receive the state pointer, and before returns).
//
// The six arithmetic status flags are copied back only where they can be observed:
// a call site after which the caller overwrites them before anything can observe them
// stores its return address as the state's flags-dead address, and a function returning
// to the address it found there on entry leaves its flags unstored; a bound call stores
// the caller's flags only when its slot says that the function there does not set them
// before it reads them. Computing flags is much of what small guest functions cost, and
// the calling conventions leave them dead across nearly every call.
#include "vl/recomp/state_promotion.hpp"

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "status_flags.hpp"
#include "vl/game_abi.h"
#include "vl/recomp/direct_entries.hpp"
#include "vl/x86_state.hpp"

namespace vl::recomp {
namespace {

using namespace llvm;

constexpr uint64_t kFlagsDeadAt = offsetof(State, flags_dead_at);
constexpr uint64_t kEip = offsetof(State, gpr.eip);

// A call through a call slot: its fourth argument is the slot's function or direct entry.
bool is_slot_call(const CallInst* call) {
  const Function* callee = call->getCalledFunction();
  return callee != nullptr && (callee->getName() == "__vl_call_bound" || callee->getName() == kCallDirect);
}

struct StateUses {
  std::vector<StateAccess> accesses;
  std::vector<CallInst*> calls;  // calls that receive the state pointer, in discovery order
  SmallPtrSet<CallInst*, 8> call_set;
};

bool is_memory_intrinsic(Intrinsic::ID id) {
  switch (id) {
    case Intrinsic::memcpy:
    case Intrinsic::memcpy_inline:
    case Intrinsic::memmove:
    case Intrinsic::memset:
    case Intrinsic::memset_inline:
      return true;
    default:
      return false;
  }
}

// Largest power of two, at most `limit`, that divides `value` (0 is divided by all).
uint64_t power_dividing(uint64_t value, uint64_t limit) {
  uint64_t align = 1;
  while (align < limit && value % (align * 2) == 0) align *= 2;
  return align;
}

// Collects every access of the state through `state`; false when a use is not
// understood and the function must stay as it is.
bool walk_state_uses(Argument* state, uint64_t state_size, const DataLayout& layout, StateUses& uses) {
  std::vector<std::pair<Value*, uint64_t>> work{{state, 0}};
  auto fits = [&](uint64_t offset, uint64_t size) {
    return size >= 1 && offset <= state_size && size <= state_size - offset;
  };
  auto store_size = [&](Type* type, uint64_t& size) {
    TypeSize bytes = layout.getTypeStoreSize(type);
    if (bytes.isScalable()) return false;
    size = bytes.getFixedValue();
    return true;
  };

  while (!work.empty()) {
    auto [pointer, offset] = work.back();
    work.pop_back();
    for (Use& use : pointer->uses()) {
      User* user = use.getUser();
      uint64_t size = 0;
      if (auto* gep = dyn_cast<GetElementPtrInst>(user)) {
        if (gep->getPointerOperand() != pointer || use.getOperandNo() != 0) return false;
        APInt delta(layout.getIndexTypeSizeInBits(gep->getType()), 0);
        if (!gep->accumulateConstantOffset(layout, delta) || delta.isNegative()) return false;
        work.emplace_back(gep, offset + delta.getZExtValue());
      } else if (auto* load = dyn_cast<LoadInst>(user)) {
        if (!load->isSimple() || !store_size(load->getType(), size) || !fits(offset, size)) return false;
        uses.accesses.push_back({load, use.getOperandNo(), offset, size, false});
      } else if (auto* store = dyn_cast<StoreInst>(user)) {
        if (use.getOperandNo() != StoreInst::getPointerOperandIndex() || !store->isSimple() ||
            !store_size(store->getValueOperand()->getType(), size) || !fits(offset, size)) {
          return false;
        }
        uses.accesses.push_back({store, use.getOperandNo(), offset, size, true});
      } else if (auto* call = dyn_cast<CallInst>(user)) {
        if (call->isCallee(&use)) return false;
        if (is_memory_intrinsic(call->getIntrinsicID())) {
          auto* intrinsic = cast<MemIntrinsic>(call);
          auto* length = dyn_cast<ConstantInt>(intrinsic->getLength());
          unsigned operand = use.getOperandNo();
          if (!length || length->isZero() || intrinsic->isVolatile() || operand > 1 ||
              !fits(offset, length->getZExtValue())) {
            return false;
          }
          uses.accesses.push_back({call, operand, offset, length->getZExtValue(), operand == 0});
        } else {
          if (!call->isArgOperand(&use)) return false;
          if (uses.call_set.insert(call).second) uses.calls.push_back(call);
        }
      } else {
        return false;  // stored as a value, phi, select, cast, invoke, ...
      }
    }
  }
  return true;
}

// The field that holds `offset`: the last one starting at or below it.
size_t field_of(const std::vector<StateField>& fields, uint64_t offset) {
  auto it = std::upper_bound(fields.begin(), fields.end(), offset,
                             [](uint64_t value, const StateField& field) { return value < field.start; });
  return static_cast<size_t>(it - fields.begin()) - 1;
}

class Promotion {
 public:
  Promotion(Function& function, Argument* state, StateUses& uses)
      : function_(function), state_(state), uses_(uses), fields_(merge_fields(uses.accesses)) {}

  void run();

 private:
  void compute_dirty_sets();
  bool is_status_flag(size_t field) const {
    const StateField& f = fields_[field];
    return f.end == f.start + 1 && status_flags_in(f.start, 1) != 0;
  }
  // The status-flag fields of `dirty`, taken out of it.
  BitVector take_status_flags(BitVector& dirty) const {
    BitVector flags(fields_.size());
    for (unsigned i : dirty.set_bits())
      if (is_status_flag(i)) flags.set(i);
    dirty.reset(flags);
    return flags;
  }
  bool any_return_stores_status_flags() const {
    for (const auto& [inst, dirty] : dirty_before_) {
      BitVector fields = dirty;
      if (isa<ReturnInst>(inst) && take_status_flags(fields).any()) return true;
    }
    return false;
  }
  // Before a state-receiving call: every dirty field but those a direct call passes as
  // values, the status flags only when the callee may observe them (a slot's word says
  // whether its function sets them first).
  void write_back_before_call(IRBuilder<>& b, CallInst* call);
  // At a return: every dirty field but those a direct entry returns as values, the status
  // flags only when the function returns somewhere other than the flags-dead address it
  // found on entry.
  void write_back_at_return(IRBuilder<>& b, ReturnInst* ret, Value* flags_dead_at);
  // The fields of `fields` that lie within the state bytes `within` tells, taken out of it.
  template <class Within>
  void drop_fields_within(BitVector& fields, Within within) const {
    for (unsigned i : fields.set_bits())
      if (within(fields_[i].start, fields_[i].end)) fields.reset(i);
  }
  // Writes the status-flag fields back before `at` unless `skip` holds: in a block of their
  // own, into which the optimiser sinks what computes them.
  void write_back_flags_unless(IRBuilder<>& b, Instruction* at, Value* skip, const BitVector& fields);
  Value* current_eip(IRBuilder<>& b);
  // The fields that may be dirty just before a call or return (none in unreachable code).
  BitVector dirty_at(Instruction* inst) const {
    auto it = dirty_before_.find(inst);
    return it != dirty_before_.end() ? it->second : BitVector(fields_.size());
  }
  Value* state_address(IRBuilder<>& b, const StateField& field) {
    return field.start == 0 ? static_cast<Value*>(state_)
                            : b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), state_, field.start);
  }
  void copy_in(IRBuilder<>& b) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const StateField& field = fields_[i];
      b.CreateMemCpy(buffers_[i], Align(16), state_address(b, field), Align(power_dividing(field.start, 4)),
                     field.end - field.start);
    }
  }
  void write_back(IRBuilder<>& b, const BitVector& dirty) {
    for (unsigned i : dirty.set_bits()) {
      const StateField& field = fields_[i];
      b.CreateMemCpy(state_address(b, field), Align(power_dividing(field.start, 4)), buffers_[i], Align(16),
                     field.end - field.start);
    }
  }

  Function& function_;
  Argument* state_;
  StateUses& uses_;
  std::vector<StateField> fields_;
  std::vector<AllocaInst*> buffers_;
  DenseMap<Instruction*, SmallVector<size_t, 1>> writes_;  // instruction -> fields it writes
  DenseMap<Instruction*, BitVector> dirty_before_;        // for each call and ret
};

void Promotion::compute_dirty_sets() {
  for (const StateAccess& access : uses_.accesses) {
    if (access.write) writes_[access.instruction].push_back(field_of(fields_, access.offset));
  }
  ReversePostOrderTraversal<Function*> order(&function_);
  DenseMap<BasicBlock*, BitVector> out;
  const BitVector empty(fields_.size());

  auto walk = [&](BasicBlock* block, BitVector dirty, bool record) {
    for (Instruction& inst : *block) {
      auto* call = dyn_cast<CallInst>(&inst);
      bool receives_state = call && uses_.call_set.contains(call);
      if (record && (receives_state || isa<ReturnInst>(inst))) dirty_before_[&inst] = dirty;
      if (auto it = writes_.find(&inst); it != writes_.end()) {
        for (size_t field : it->second) dirty.set(field);
      }
      if (receives_state) dirty.reset();
    }
    return dirty;
  };
  auto incoming = [&](BasicBlock* block) {
    BitVector in = empty;
    if (block == &function_.getEntryBlock()) return in;
    for (BasicBlock* pred : predecessors(block)) {
      if (auto it = out.find(pred); it != out.end()) in |= it->second;
    }
    return in;
  };

  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlock* block : order) {
      BitVector result = walk(block, incoming(block), false);
      auto [it, inserted] = out.try_emplace(block, result);
      if (inserted || it->second != result) {
        it->second = std::move(result);
        changed = true;
      }
    }
  }
  for (BasicBlock* block : order) walk(block, incoming(block), true);
}

Value* Promotion::current_eip(IRBuilder<>& b) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const StateField& field = fields_[i];
    if (field.start > kEip || field.end < kEip + 4) continue;
    Value* at = field.start == kEip ? buffers_[i] : b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), buffers_[i], kEip - field.start);
    return b.CreateLoad(b.getInt32Ty(), at);
  }
  return b.CreateLoad(b.getInt32Ty(), state_address(b, StateField{kEip, kEip + 4}));
}

void Promotion::write_back_flags_unless(IRBuilder<>& b, Instruction* at, Value* skip, const BitVector& fields) {
  BasicBlock* block = at->getParent();
  BasicBlock* rest = block->splitBasicBlock(at, "flags_stored");
  BasicBlock* store = BasicBlock::Create(function_.getContext(), "store_flags", &function_, rest);
  block->getTerminator()->eraseFromParent();
  b.SetInsertPoint(block);
  b.CreateCondBr(skip, rest, store);
  b.SetInsertPoint(store);
  write_back(b, fields);
  b.CreateBr(rest);
}

void Promotion::write_back_before_call(IRBuilder<>& b, CallInst* call) {
  BitVector others = dirty_at(call);
  if (is_direct_call(*call)) drop_fields_within(others, passed_to_direct_entry);
  const BitVector flags = take_status_flags(others);
  b.SetInsertPoint(call);
  write_back(b, others);
  if (flags.none()) return;
  // The slot's word: the function with the mark that says it sets the flags first.
  auto* function = is_slot_call(call) ? dyn_cast<IntrinsicInst>(call->getArgOperand(3)) : nullptr;
  if (function == nullptr || function->getIntrinsicID() != Intrinsic::ptrmask) {
    write_back(b, flags);
    return;
  }
  Value* word = b.CreatePtrToInt(function->getArgOperand(0), b.getInt64Ty());
  Value* first = b.CreateICmpNE(b.CreateAnd(word, b.getInt64(VL_SLOT_SETS_FLAGS_FIRST)), b.getInt64(0));
  write_back_flags_unless(b, call, first, flags);
}

void Promotion::write_back_at_return(IRBuilder<>& b, ReturnInst* ret, Value* flags_dead_at) {
  BitVector others = dirty_at(ret);
  if (function_.hasFnAttribute(kDirectEntry))
    drop_fields_within(others, [&](uint64_t start, uint64_t end) { return returned_by_direct_entry(function_, start, end); });
  const BitVector flags = take_status_flags(others);
  b.SetInsertPoint(ret);
  write_back(b, others);
  if (flags.none()) return;
  assert(flags_dead_at != nullptr);
  Value* there = b.CreateICmpEQ(current_eip(b), flags_dead_at);
  Value* dead = b.CreateAnd(there, b.CreateICmpNE(flags_dead_at, b.getInt32(0)));
  write_back_flags_unless(b, ret, dead, flags);
}

void Promotion::run() {
  compute_dirty_sets();
  const StatusFlagUses flag_uses(function_, uses_.accesses, uses_.call_set);
  MDNode* mark = MDNode::get(function_.getContext(), {});
  for (CallInst* call : flag_uses.calls_with_dead_flags())
    if (is_slot_call(call)) call->setMetadata(kFlagsDeadAfterCall, mark);
  if (flag_uses.sets_flags_first()) function_.addFnAttr(kSetsFlagsFirst);
  LLVMContext& context = function_.getContext();
  BasicBlock& entry = function_.getEntryBlock();
  IRBuilder<> b(&entry, entry.getFirstInsertionPt());
  for (const StateField& field : fields_) {
    AllocaInst* buffer = b.CreateAlloca(ArrayType::get(Type::getInt8Ty(context), field.end - field.start),
                                        nullptr, "state_field");
    buffer->setAlignment(Align(16));
    buffers_.push_back(buffer);
  }
  copy_in(b);
  // The flags-dead address as the caller left it, before this function's own calls store
  // theirs (a direct entry is passed it); read only when some return may leave status
  // flags unstored.
  Value* flags_dead_at = nullptr;
  if (function_.hasFnAttribute(kDirectEntry) && function_.arg_size() > kFlagsDeadAtArg) {
    flags_dead_at = function_.getArg(kFlagsDeadAtArg);
  } else if (any_return_stores_status_flags()) {
    flags_dead_at = b.CreateAlignedLoad(b.getInt32Ty(), state_address(b, StateField{kFlagsDeadAt, kFlagsDeadAt + 4}),
                                        Align(4), "flags_dead_at");
  }

  for (const StateAccess& access : uses_.accesses) {
    size_t index = field_of(fields_, access.offset);
    uint64_t delta = access.offset - fields_[index].start;
    b.SetInsertPoint(access.instruction);
    Value* address = delta == 0 ? static_cast<Value*>(buffers_[index])
                                : b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), buffers_[index], delta);
    access.instruction->setOperand(access.operand, address);
    // A tail call may not touch the caller's stack memory, which the fields now are.
    if (auto* call = dyn_cast<CallInst>(access.instruction)) call->setTailCall(false);
    Align limit(power_dividing(delta, 16));
    if (auto* load = dyn_cast<LoadInst>(access.instruction)) {
      load->setAlignment(std::min(load->getAlign(), limit));
    } else if (auto* store = dyn_cast<StoreInst>(access.instruction)) {
      store->setAlignment(std::min(store->getAlign(), limit));
    } else if (auto* intrinsic = dyn_cast<MemIntrinsic>(access.instruction)) {
      if (access.operand == 0) {
        if (MaybeAlign old = intrinsic->getDestAlign()) intrinsic->setDestAlignment(std::min(*old, limit));
      } else if (auto* transfer = dyn_cast<MemTransferInst>(intrinsic)) {
        if (MaybeAlign old = transfer->getSourceAlign()) transfer->setSourceAlignment(std::min(*old, limit));
      }
    }
  }

  SmallPtrSet<Instruction*, 8> covered_returns;
  for (CallInst* call : uses_.calls) {
    write_back_before_call(b, call);
    Instruction* next = call->getNextNode();
    if (isa<ReturnInst>(next)) {
      covered_returns.insert(next);  // the state is already up to date there
    } else {
      b.SetInsertPoint(next);
      copy_in(b);
    }
  }
  std::vector<ReturnInst*> returns;
  for (BasicBlock& block : function_) {
    auto* ret = dyn_cast<ReturnInst>(block.getTerminator());
    if (ret && !covered_returns.contains(ret)) returns.push_back(ret);
  }
  for (ReturnInst* ret : returns) write_back_at_return(b, ret, flags_dead_at);
  function_.removeParamAttr(0, Attribute::Initializes);
}

}  // namespace

std::vector<StateField> merge_fields(const std::vector<StateAccess>& accesses) {
  std::vector<StateField> ranges;
  for (const StateAccess& access : accesses) ranges.push_back({access.offset, access.offset + access.size});
  std::sort(ranges.begin(), ranges.end(),
            [](const StateField& a, const StateField& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<StateField> fields;
  for (const StateField& range : ranges) {
    if (!fields.empty() && range.start < fields.back().end) {
      fields.back().end = std::max(fields.back().end, range.end);
    } else {
      fields.push_back(range);
    }
  }
  return fields;
}

bool promote_state_fields(Function& function, uint64_t state_size) {
  if (function.isDeclaration() || function.hasFnAttribute(Attribute::OptimizeNone) || function.arg_empty() ||
      !function.getArg(0)->getType()->isPointerTy()) {
    return false;
  }
  StateUses uses;
  if (!walk_state_uses(function.getArg(0), state_size, function.getDataLayout(), uses)) return false;
  if (uses.accesses.empty()) return false;
  for (CallInst* call : uses.calls) {
    if (call->isMustTailCall() && !isa<ReturnInst>(call->getNextNode())) return false;
  }
  Promotion(function, function.getArg(0), uses).run();
  return true;
}

size_t promote_state_fields(Module& module, uint64_t state_size) {
  size_t promoted = 0;
  for (Function& function : module) {
    if (function.getName().starts_with("sub_") && !function.hasFnAttribute(kDirectWrapper) &&
        promote_state_fields(function, state_size))
      ++promoted;
  }
  return promoted;
}

}  // namespace vl::recomp
