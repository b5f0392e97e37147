// The trace lifter: decodes guest code from a trace entry, emits one block per
// instruction that calls the instruction's semantics, wires the control flow, and
// inlines the semantics.
#include <fmt/format.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <cstddef>
#include <deque>
#include <map>
#include <set>

#include "vl/lifter/lifter.hpp"
#include "vl/x86_state.hpp"

namespace vl::lifter {

TraceManager::~TraceManager() = default;

// The address is cut to 32 bits and padded to eight digits: 0x401000 gives sub_00401000. The sub_
// prefix carries meaning, since IsSemantics uses it to keep lifted functions from being inlined.
std::string TraceManager::TraceName(uint64_t addr) { return fmt::format("sub_{:08x}", uint32_t(addr)); }

// With null here, JumpTo pulls readable jump targets into the current trace, and a direct call
// declares and queues its target.
llvm::Function *TraceManager::GetLiftedTraceDeclaration(uint64_t) { return nullptr; }

llvm::Function *TraceManager::GetLiftedTraceDefinition(uint64_t) { return nullptr; }

// Reporting no targets makes IndirectJump emit a plain __remill_jump.
void TraceManager::ForEachDevirtualizedTarget(const Instruction &, std::function<void(uint64_t, llvm::Function *)>) {}

namespace {

// Indirect calls, indirect jumps and returns read their target from this field after the semantics
// call has run. The offset comes from the host's State, so that struct and the module's
// struct.State must agree in layout.
constexpr uint32_t kEipOffset = offsetof(State, gpr.eip);
constexpr uint32_t kHyperCallOffset = offsetof(State, hyper_call);

// Picks the calls InlineSemantics may expand. A null callee, as an indirect call gives, is
// refused, and so are bodiless functions, lifted traces and intrinsics, which must remain calls.
bool IsSemantics(const llvm::Function *f) {
  return f && !f->isDeclaration() && !f->getName().starts_with("sub_") && !f->getName().starts_with("__remill_");
}

}  // namespace

// Works through two queues: Lift holds the trace entries still to do, and LiftTrace holds the
// instruction addresses of the current trace. BlockAt fills the inner queue as control flow is
// discovered, while direct calls fill the outer one. The members from fn_ down describe one trace
// at a time, so an instance cannot lift two traces at once.
class TraceLifter::Impl {
 public:
  // Throws std::logic_error through Module() when no semantics module is set. state_type_ may be
  // null, in which case StatePtr uses byte offsets.
  Impl(const Arch &arch, TraceManager &manager)
      : arch_(arch),
        manager_(manager),
        intrinsics_(Module()),
        state_type_(llvm::StructType::getTypeByName(arch.context(), "struct.State")) {}

  // Lifts the trace at addr and then those reached from it by direct calls. The callback sees just
  // the functions lifted in this run. The result concerns addr alone: a callee that cannot be
  // lifted does not make it false.
  bool Lift(uint64_t addr, const Callback &callback) {
    std::deque<uint32_t> traces{uint32_t(addr)};
    std::set<uint32_t> queued{uint32_t(addr)};
    bool entry_lifted = false;
    while (!traces.empty()) {
      const uint32_t entry = traces.front();
      traces.pop_front();
      llvm::Function *fn = LiftTrace(entry, traces, queued);
      // LiftTrace returns null both for a trace defined earlier and for an unreadable entry;
      // Defined tells them apart, so the first still counts as success.
      if (entry == uint32_t(addr)) entry_lifted = fn != nullptr || Defined(entry);
      if (fn && callback) callback(entry, fn);
    }
    return entry_lifted;
  }

  const std::unordered_map<std::string, uint64_t> &unsupported() const { return unsupported_; }

 private:
  llvm::Module &Module() const {
    llvm::Module *m = arch_.semantics_module();
    if (!m) throw std::logic_error("the trace lifter needs the architecture's semantics loaded first");
    return *m;
  }

  bool Defined(uint32_t pc) {
    llvm::Function *f = manager_.GetLiftedTraceDefinition(pc);
    return f && !f->isDeclaration();
  }

  bool Readable(uint32_t pc) {
    uint8_t b;
    return manager_.TryReadExecutableByte(pc, &b);
  }

  llvm::Function *Declaration(uint32_t pc) {
    if (llvm::Function *f = manager_.GetLiftedTraceDeclaration(pc)) return f;
    return arch_.DeclareLiftedFunction(manager_.TraceName(pc), Module());
  }

  // Lifts one trace; null when it was already defined or its entry cannot be read.
  llvm::Function *LiftTrace(uint32_t entry, std::deque<uint32_t> &traces, std::set<uint32_t> &queued) {
    if (Defined(entry) || !Readable(entry)) return nullptr;
    llvm::Function *fn = Declaration(entry);
    // A body can exist although the manager reports no definition. Adding blocks to it would
    // corrupt a finished function.
    if (!fn->isDeclaration()) return nullptr;
    fn_ = fn;
    entry_pc_ = entry;
    // Blocks belong to one function, and a branch into another function's block is invalid IR, so
    // the map must start empty for each trace.
    blocks_.clear();
    work_.clear();
    traces_ = &traces;
    queued_ = &queued;

    auto &ctx = arch_.context();
    // LLVM allows no branch to a function's entry block. The allocas therefore get a block of
    // their own, and the first instruction's block stays free to be a loop target.
    auto *entry_block = llvm::BasicBlock::Create(ctx, "", fn);
    llvm::IRBuilder<> b(entry_block);
    state_ = fn->getArg(0);
    // Keeping the memory pointer and flags in stack slots lets blocks be wired in any order
    // without phi nodes; a pass such as PromotePass can later turn the slots into values.
    memory_ = b.CreateAlloca(llvm::PointerType::getUnqual(ctx), nullptr, "MEMORY");
    branch_taken_ = b.CreateAlloca(b.getInt8Ty(), nullptr, "BRANCH_TAKEN");
    fault_ = b.CreateAlloca(b.getInt8Ty(), nullptr, "FAULT");
    b.CreateStore(fn->getArg(2), memory_);
    // BlockAt also queues the entry address, which gives the loop below its first work.
    b.CreateBr(BlockAt(entry));

    while (!work_.empty()) {
      const uint32_t pc = work_.front();
      work_.pop_front();
      LiftInstructionAt(pc);
    }
    // Inlining waits until the queue is empty, when the blocks have their terminators, and the
    // manager receives the function only after that.
    InlineSemantics(fn);
    manager_.SetLiftedTraceDefinition(entry, fn);
    return fn;
  }

  // Creates and queues a block on the first request for an address and returns the same block
  // afterwards. That decodes an address once per trace and lets backward jumps close loops.
  llvm::BasicBlock *BlockAt(uint32_t pc) {
    auto [it, fresh] = blocks_.try_emplace(pc, nullptr);
    if (fresh) {
      it->second = llvm::BasicBlock::Create(arch_.context(), fmt::format("inst_{:08x}", pc), fn_);
      work_.push_back(pc);
    }
    return it->second;
  }

  // A pointer to the state field at `offset`: a %struct.State field path where the
  // offset starts a field (so lifted modules carry the type for the layout check and the
  // compile passes), else a byte offset.
  llvm::Value *StatePtr(llvm::IRBuilder<> &b, uint32_t offset) {
    if (state_type_) {
      llvm::Type *type = state_type_;
      llvm::APInt rest(32, offset);
      // The call walks into the struct and leaves in rest the bytes it could not resolve. An
      // offset one byte into a 4-byte integer leaves 1, so the byte form below is used.
      auto indices = Module().getDataLayout().getGEPIndicesForOffset(type, rest);
      if (rest.isZero() && !indices.empty()) {
        std::vector<llvm::Value *> values;
        for (const llvm::APInt &index : indices) values.push_back(b.getInt32(uint32_t(index.getZExtValue())));
        return b.CreateInBoundsGEP(state_type_, state_, values);
      }
    }
    return b.CreateConstInBoundsGEP1_32(b.getInt8Ty(), state_, offset);
  }

  llvm::Value *LoadMemory(llvm::IRBuilder<> &b) { return b.CreateLoad(b.getPtrTy(), memory_); }

  // Ends `block` with a tail call of a lifted-function-typed callee and a return.
  void TailCall(llvm::BasicBlock *block, llvm::FunctionCallee callee, llvm::Value *pc) {
    // The builder appends at the end of the block, so anything the call depends on must already
    // have been emitted there.
    llvm::IRBuilder<> b(block);
    auto *call = b.CreateCall(callee, {state_, pc, LoadMemory(b)});
    call->setTailCall();
    b.CreateRet(call);
  }

  void EmitError(llvm::BasicBlock *block, uint32_t pc) {
    llvm::IRBuilder<> b(block);
    // The failing address goes into eip as well as the argument, so the state also names the
    // instruction that stopped.
    b.CreateStore(b.getInt32(pc), StatePtr(b, kEipOffset));
    TailCall(block, intrinsics_.error, b.getInt32(pc));
  }

  // The block that continues at `target` after a jump from this trace.
  llvm::BasicBlock *JumpTo(uint32_t target) {
    // The order of these tests matters. A jump to the trace's own entry becomes a loop even if the
    // manager has a declaration for it, and addresses already in the trace stay in it. Only then
    // does a declared trace get a tail call. Fall-through comes here too, so a trace ends where it
    // runs into another declared one.
    if (target == entry_pc_) return BlockAt(target);
    if (auto it = blocks_.find(target); it != blocks_.end()) return it->second;
    auto &ctx = arch_.context();
    if (llvm::Function *decl = manager_.GetLiftedTraceDeclaration(target)) {
      auto *block = llvm::BasicBlock::Create(ctx, fmt::format("jump_{:08x}", target), fn_);
      TailCall(block, decl, llvm::ConstantInt::get(llvm::Type::getInt32Ty(ctx), target));
      return block;
    }
    // Readable code that no declaration claims becomes part of this trace; an unreadable target is
    // left to __remill_jump at run time.
    if (Readable(target)) return BlockAt(target);
    auto *block = llvm::BasicBlock::Create(ctx, fmt::format("jump_{:08x}", target), fn_);
    TailCall(block, intrinsics_.jump, llvm::ConstantInt::get(llvm::Type::getInt32Ty(ctx), target));
    return block;
  }

  bool Decode(uint32_t pc, Instruction &inst) {
    std::string bytes;
    // An x86 instruction is at most 15 bytes long. Reading stops at the first unreadable byte, so
    // a short instruction at the end of a code range still decodes. The 64-bit sum keeps an
    // address past 0xFFFFFFFF from wrapping to 0.
    for (uint32_t i = 0; i < 15; ++i) {
      uint8_t byte;
      if (!manager_.TryReadExecutableByte(uint64_t(pc) + i, &byte)) break;
      bytes.push_back(char(byte));
    }
    return arch_.DecodeInstruction(pc, bytes, inst, arch_.CreateInitialContext()) && inst.IsValid();
  }

  // Adds displacement, base, index times scale and segment base in wrapping 32-bit arithmetic; a
  // negative offset marks an absent part. Base 0x1000, index 3, scale 4 and displacement 8 give
  // 0x1014.
  llvm::Value *AddressOf(llvm::IRBuilder<> &b, const Address &a) {
    llvm::Value *v = b.getInt32(a.displacement);
    if (a.base >= 0) v = b.CreateAdd(b.CreateLoad(b.getInt32Ty(), StatePtr(b, uint32_t(a.base))), v);
    if (a.index >= 0) {
      llvm::Value *index = b.CreateLoad(b.getInt32Ty(), StatePtr(b, uint32_t(a.index)));
      v = b.CreateAdd(v, b.CreateMul(index, b.getInt32(a.scale)));
    }
    if (a.segment_base >= 0) v = b.CreateAdd(b.CreateLoad(b.getInt32Ty(), StatePtr(b, uint32_t(a.segment_base))), v);
    return v;
  }

  // The argument for one operand, adapted to the semantics parameter type; null when
  // the two do not fit together.
  llvm::Value *Argument(llvm::IRBuilder<> &b, const Operand &op, llvm::Type *param) {
    llvm::Value *v = nullptr;
    switch (op.kind) {
      case Operand::Kind::kRegister:
        // A written register is passed as a pointer into the state, so the semantics store their
        // result there directly; a read integer register is passed by value.
        if (op.write || param->isPointerTy()) {  // vector registers are passed by pointer
          v = StatePtr(b, op.reg.offset);
        } else {
          v = b.CreateLoad(b.getIntNTy(op.reg.size), StatePtr(b, op.reg.offset));
        }
        break;
      case Operand::Kind::kMemory:
        v = AddressOf(b, op.addr);
        break;
      case Operand::Kind::kAddress:
        v = AddressOf(b, op.addr);
        // The sum is made at 32 bits and then cut to the operand: 0x12345 at 16 bits becomes
        // 0x2345.
        if (op.size < 32) v = b.CreateTrunc(v, b.getIntNTy(op.size));
        break;
      case Operand::Kind::kImmediate:
        v = llvm::ConstantInt::get(b.getIntNTy(op.size), op.imm);
        break;
      case Operand::Kind::kBranchTaken:
        v = branch_taken_;
        break;
      case Operand::Kind::kFault:
        v = fault_;
        break;
    }
    if (v->getType() == param) return v;
    // Widening fills with zeros: an 8-bit 0xFF reaches a 32-bit parameter as 0xFF, not as -1.
    if (v->getType()->isIntegerTy() && param->isIntegerTy()) return b.CreateZExtOrTrunc(v, param);
    return nullptr;
  }

  // Each form is looked up through a global named ISEL_ plus the form's name, whose initializer
  // points to the semantics function. A missing global or another kind of initializer gives null.
  llvm::Function *SemanticsOf(const Instruction &inst) {
    auto *isel = Module().getGlobalVariable("ISEL_" + inst.function);
    if (!isel || !isel->hasInitializer()) return nullptr;
    return llvm::dyn_cast<llvm::Function>(isel->getInitializer()->stripPointerCasts());
  }

  // Emits the semantics call; false when the form has no semantics here.
  bool CallSemantics(llvm::IRBuilder<> &b, const Instruction &inst) {
    llvm::Function *sem = SemanticsOf(inst);
    // The two extra parameters are memory and state, which come before the operands.
    if (!sem || sem->arg_size() != inst.operands.size() + 2) return false;
    std::vector<llvm::Value *> args{nullptr, state_};
    for (size_t i = 0; i < inst.operands.size(); ++i) {
      llvm::Value *arg = Argument(b, inst.operands[i], sem->getArg(unsigned(i + 2))->getType());
      if (!arg) return false;
      args.push_back(arg);
    }
    // Cleared before the call so that a flag set by an earlier instruction is not taken for a
    // fault of this one.
    if (inst.may_fault) b.CreateStore(b.getInt8(0), fault_);
    args[0] = LoadMemory(b);
    // The semantics return the new memory pointer; storing it makes later loads of the slot see
    // this instruction's effect.
    b.CreateStore(b.CreateCall(sem, args), memory_);
    return true;
  }

  void LiftInstructionAt(uint32_t pc) {
    llvm::BasicBlock *block = blocks_.at(pc);
    Instruction inst;
    if (!Decode(pc, inst)) {
      EmitError(block, pc);
      return;
    }
    llvm::IRBuilder<> b(block);
    // An empty function name means no semantics call is needed, and only the control flow below is
    // emitted. CallSemantics may fail after emitting some arguments, hence the cleanup.
    if (inst.category == Instruction::Category::kUnsupported ||
        (!inst.function.empty() && !CallSemantics(b, inst))) {
      unsupported_[inst.text.empty() ? inst.function : inst.text] += 1;
      // Whatever the failed call emitted goes, last first: an instruction here is used only
      // by later ones of the block, so none is erased while another still uses it.
      b.ClearInsertionPoint();
      while (!block->empty()) block->back().eraseFromParent();
      EmitError(block, pc);
      return;
    }
    auto &ctx = arch_.context();
    auto i32 = [&](uint32_t v) { return llvm::ConstantInt::get(llvm::Type::getInt32Ty(ctx), v); };
    using C = Instruction::Category;
    switch (inst.category) {
      case C::kNormal:
      case C::kNoOp:
        // The flag is tested after the semantics ran. A nonzero value leads to __remill_error with
        // this instruction's address; zero continues at next_pc.
        if (inst.may_fault) {
          auto *error = llvm::BasicBlock::Create(ctx, fmt::format("fault_{:08x}", pc), fn_);
          EmitError(error, pc);
          auto *faulted = b.CreateICmpNE(b.CreateLoad(b.getInt8Ty(), fault_), b.getInt8(0));
          b.CreateCondBr(faulted, error, JumpTo(inst.next_pc));
        } else {
          b.CreateBr(JumpTo(inst.next_pc));
        }
        break;
      case C::kDirectJump:
        b.CreateBr(JumpTo(inst.branch_taken_pc));
        break;
      case C::kConditionalBranch: {
        // The semantics call has already stored the outcome in the flag, so the load must come
        // after it; any nonzero value takes the branch.
        auto *taken = b.CreateICmpNE(b.CreateLoad(b.getInt8Ty(), branch_taken_), b.getInt8(0));
        llvm::BasicBlock *yes = JumpTo(inst.branch_taken_pc);
        llvm::BasicBlock *no = JumpTo(inst.branch_not_taken_pc);
        b.CreateCondBr(taken, yes, no);
        break;
      }
      case C::kDirectCall: {
        const uint32_t target = inst.branch_taken_pc;
        // Falls back to __remill_function_call when the target has no declaration and cannot be
        // read.
        llvm::FunctionCallee callee = intrinsics_.function_call;
        if (llvm::Function *decl = manager_.GetLiftedTraceDeclaration(target)) {
          callee = decl;
        } else if (Readable(target)) {
          callee = Declaration(target);
          // insert reports false for a target seen before in this Lift, so recursion or repeated
          // calls do not queue it twice.
          if (queued_->insert(target).second) traces_->push_back(target);
        }
        // Unlike a jump, this is not a tail call: the returned memory pointer is kept and lifting
        // goes on at next_pc.
        b.CreateStore(b.CreateCall(callee, {state_, i32(target), LoadMemory(b)}), memory_);
        b.CreateBr(JumpTo(inst.next_pc));
        break;
      }
      case C::kIndirectCall: {
        // The target is read before the call, since the callee receives the state and may change
        // eip.
        auto *target = b.CreateLoad(b.getInt32Ty(), StatePtr(b, kEipOffset));
        b.CreateStore(b.CreateCall(intrinsics_.function_call, {state_, target, LoadMemory(b)}), memory_);
        b.CreateBr(JumpTo(inst.next_pc));
        break;
      }
      case C::kIndirectJump:
        IndirectJump(b, inst);
        break;
      case C::kReturn:
        // The load is emitted as the argument is evaluated, before TailCall appends its call and
        // return to the same block.
        TailCall(block, intrinsics_.function_return, b.CreateLoad(b.getInt32Ty(), StatePtr(b, kEipOffset)));
        break;
      case C::kAsyncHyperCall:
        b.CreateStore(i32(pc), StatePtr(b, kEipOffset));
        // The first instruction byte is recorded for the handler. For bytes CD 80 the unsigned
        // cast stores 205, not a sign-extended value.
        b.CreateStore(i32(inst.bytes.empty() ? 0 : uint8_t(inst.bytes[0])), StatePtr(b, kHyperCallOffset));
        TailCall(block, intrinsics_.async_hyper_call, i32(pc));
        break;
      case C::kInvalid:
      case C::kUnsupported:
        EmitError(block, pc);
        break;
    }
  }

  // An indirect jump: a switch over the targets the manager knows for it (those of a jump
  // table), each continuing as a direct jump there would, and __remill_jump for any
  // other target. Without known targets, __remill_jump alone.
  void IndirectJump(llvm::IRBuilder<> &b, const Instruction &inst) {
    llvm::Value *target = b.CreateLoad(b.getInt32Ty(), StatePtr(b, kEipOffset));
    // The set drops repeated jump table entries, which a switch may not have as duplicate cases,
    // and fixes the order of the cases.
    std::set<uint32_t> known;
    manager_.ForEachDevirtualizedTarget(inst, [&](uint64_t t, llvm::Function *) { known.insert(uint32_t(t)); });
    if (known.empty()) {
      TailCall(b.GetInsertBlock(), intrinsics_.jump, target);
      return;
    }
    auto *other = llvm::BasicBlock::Create(arch_.context(), fmt::format("jump_other_{:08x}", inst.pc), fn_);
    // This block may use target because its only predecessor is the block that loads it.
    TailCall(other, intrinsics_.jump, target);
    llvm::SwitchInst *cases = b.CreateSwitch(target, other, unsigned(known.size()));
    for (uint32_t t : known) cases->addCase(b.getInt32(t), JumpTo(t));
  }

  // Inlines every call of a semantics function (and what those inline in turn).
  static void InlineSemantics(llvm::Function *fn) {
    // An inlined body can bring in further semantics calls, so rounds repeat until one inlines
    // nothing. A call that LLVM refuses to inline stays and does not keep the loop going.
    for (bool changed = true; changed;) {
      changed = false;
      // Calls are collected first because inlining splits blocks and would upset the iteration
      // over them.
      std::vector<llvm::CallInst *> calls;
      for (auto &block : *fn)
        for (auto &inst : block)
          if (auto *call = llvm::dyn_cast<llvm::CallInst>(&inst))
            if (IsSemantics(call->getCalledFunction())) calls.push_back(call);
      for (llvm::CallInst *call : calls) {
        llvm::InlineFunctionInfo info;
        if (llvm::InlineFunction(*call, info).isSuccess()) changed = true;
      }
    }
  }

  const Arch &arch_;
  TraceManager &manager_;
  // Must stay declared after arch_: members are initialized in declaration order, and building
  // this table calls Module(), which reads arch_.
  IntrinsicTable intrinsics_;
  llvm::StructType *state_type_;
  // Counts add up over successive Lift calls, keyed by instruction text or, without text, by form
  // name.
  std::unordered_map<std::string, uint64_t> unsupported_;

  // The trace being lifted.
  llvm::Function *fn_ = nullptr;
  uint32_t entry_pc_ = 0;
  llvm::Value *state_ = nullptr;
  llvm::AllocaInst *memory_ = nullptr;
  llvm::AllocaInst *branch_taken_ = nullptr;
  llvm::AllocaInst *fault_ = nullptr;
  std::map<uint32_t, llvm::BasicBlock *> blocks_;
  std::deque<uint32_t> work_;
  // Points, like queued_, at locals of Lift, so both are valid only while a Lift call is running.
  std::deque<uint32_t> *traces_ = nullptr;
  std::set<uint32_t> *queued_ = nullptr;
};

// Only references are kept, so the architecture and the manager must outlive the lifter.
TraceLifter::TraceLifter(const Arch &arch, TraceManager &manager) : impl_(std::make_unique<Impl>(arch, manager)) {}
TraceLifter::~TraceLifter() = default;

bool TraceLifter::Lift(uint64_t addr, const Callback &callback) { return impl_->Lift(addr, callback); }

const std::unordered_map<std::string, uint64_t> &TraceLifter::unsupported() const { return impl_->unsupported(); }

}  // namespace vl::lifter
