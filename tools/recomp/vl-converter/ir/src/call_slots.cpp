// Guest calls through call slots: the routing before optimisation, the call sites written
// out after state promotion, small callees run in place, and the tables that tell the
// runtime which functions set the status flags first.
#include "vl/recomp/call_slots.hpp"

#include <fmt/format.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <algorithm>
#include <cstddef>
#include <map>

#include "lifted_functions.hpp"
#include "vl/game_abi.h"
#include "vl/recomp/direct_entries.hpp"
#include "vl/recomp/state_promotion.hpp"
#include "vl/x86_state.hpp"

namespace vl::recomp {

using namespace llvm;

namespace {

// Where a call reads and writes the state and its slot (the layout is the same for the
// guest and every host, checked when a module is compiled).
constexpr uint64_t kJumpRequestedOffset = offsetof(State, jump_requested);
constexpr uint64_t kEspOffset = offsetof(State, gpr.esp.value);
constexpr uint64_t kEipOffset = offsetof(State, gpr.eip);
constexpr uint64_t kFlagsDeadAtOffset = offsetof(State, flags_dead_at);
constexpr uint64_t kSlotAddressOffset = offsetof(VlCallSlot, address);
constexpr uint64_t kSlotDirectOffset = offsetof(VlCallSlot, direct);

// The call slot of a computed target, from the runtime's call cache: the cached slot when
// it is the target's, else the one __vl_call_slot finds or makes (and caches).
Value* cached_call_slot(IRBuilder<>& b, Value* target) {
  Module& module = *b.GetInsertBlock()->getModule();
  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  Type* i32 = Type::getInt32Ty(context);
  auto* cache_type = ArrayType::get(ptr, VL_CALL_CACHE_SIZE);
  Constant* cache = module.getOrInsertGlobal("vl_call_cache", cache_type);
  FunctionCallee find = module.getOrInsertFunction("__vl_call_slot", FunctionType::get(ptr, {i32}, false));

  Value* index = b.CreateLShr(b.CreateMul(target, b.getInt32(VL_CALL_CACHE_HASH)), 32 - VL_CALL_CACHE_BITS);
  Value* entry = b.CreateInBoundsGEP(cache_type, cache, {b.getInt32(0), index});
  LoadInst* cached = b.CreateAlignedLoad(ptr, entry, Align(8), "cached_slot");
  cached->setAtomic(AtomicOrdering::Acquire);  // the slot is made by another thread

  Instruction* here = &*b.GetInsertPoint();
  BasicBlock* lookup = here->getParent();
  BasicBlock* found = lookup->splitBasicBlock(here, "slot_found");
  Function* function = lookup->getParent();
  BasicBlock* compare = BasicBlock::Create(context, "slot_compare", function, found);
  BasicBlock* missed = BasicBlock::Create(context, "slot_missed", function, found);
  lookup->getTerminator()->eraseFromParent();
  MDBuilder weights(context);
  b.SetInsertPoint(lookup);
  b.CreateCondBr(b.CreateIsNull(cached), missed, compare, weights.createUnlikelyBranchWeights());
  b.SetInsertPoint(compare);
  Value* address =
      b.CreateAlignedLoad(i32, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), cached, kSlotAddressOffset), Align(8));
  b.CreateCondBr(b.CreateICmpEQ(address, target), found, missed, weights.createLikelyBranchWeights());
  b.SetInsertPoint(missed);
  Value* made = b.CreateCall(find, {target}, "made_slot");
  b.CreateBr(found);

  b.SetInsertPoint(found, found->getFirstInsertionPt());
  PHINode* slot = b.CreatePHI(ptr, 2, "call_slot");
  slot->addIncoming(cached, compare);
  slot->addIncoming(made, missed);
  return slot;
}

// One word of a slot, loaded as threads see it, with the flags mark in bit 0 cleared.
Value* slot_word(IRBuilder<>& b, Value* slot, uint64_t offset, const Twine& name) {
  Type* ptr = b.getPtrTy();
  LoadInst* word =
      b.CreateAlignedLoad(ptr, offset == 0 ? slot : b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), slot, offset),
                          Align(8), name + "_word");
  word->setAtomic(AtomicOrdering::Unordered);
  return b.CreateIntrinsic(Intrinsic::ptrmask, {ptr, b.getInt64Ty()},
                           {word, b.getInt64(~uint64_t{VL_SLOT_SETS_FLAGS_FIRST})}, nullptr, name + "_function");
}

// Replaces `call` with a call through `slot`: its direct entry with the registers from the
// state, when it has one, else its function through __vl_call_bound.
void call_through_slot(CallInst* call, Value* slot, FunctionCallee bound, FunctionCallee direct_marker) {
  Function& function = *call->getFunction();
  LLVMContext& context = function.getContext();
  Value* state = call->getArgOperand(kStateArg);
  Value* target = call->getArgOperand(kPcArg);
  Value* memory = call->getArgOperand(kMemoryArg);
  BasicBlock* before = call->getParent();
  BasicBlock* called = before->splitBasicBlock(call, "slot_called");
  BasicBlock* direct = BasicBlock::Create(context, "direct_call", &function, called);
  BasicBlock* bound_call = BasicBlock::Create(context, "bound_call", &function, called);
  before->getTerminator()->eraseFromParent();

  IRBuilder<> b(before);
  Value* entry = slot_word(b, slot, kSlotDirectOffset, "direct");
  b.CreateCondBr(b.CreateIsNotNull(entry), direct, bound_call, MDBuilder(context).createLikelyBranchWeights());

  b.SetInsertPoint(direct);
  SmallVector<Value*, kFirstRegisterArg + 1 + kRegisterCount> args{state, target, memory, entry};
  args.append(load_registers(b, state));
  store_registers(b, state, b.CreateCall(direct_marker, args, "registers"));
  b.CreateBr(called);

  b.SetInsertPoint(bound_call);
  b.CreateCall(bound, {state, target, memory, slot_word(b, slot, 0, "slot")});
  b.CreateBr(called);

  call->replaceAllUsesWith(memory);
  call->eraseFromParent();
}

}  // namespace

size_t route_calls_through_slots(Module& module, const DirectConvention& convention) {
  std::vector<CallInst*> calls;
  for (Function& function : module) {
    for (Instruction& inst : instructions(function)) {
      auto* call = dyn_cast<CallInst>(&inst);
      if (!call) continue;
      Function* callee = call->getCalledFunction();
      if (!callee) continue;
      if (callee->getName() == "__remill_function_call") {
        if (is_lifted_name(function.getName())) calls.push_back(call);
        continue;
      }
      if (!is_lifted_name(callee->getName())) continue;
      auto* ret = dyn_cast_or_null<ReturnInst>(call->getNextNode());
      if (ret && ret->getReturnValue() == call) continue;  // hands over to the next trace
      calls.push_back(call);
    }
  }
  if (calls.empty()) return 0;

  // One slot per target address, in the order the targets are first met.
  std::map<uint32_t, unsigned> slot_of;
  std::vector<uint32_t> targets;
  for (CallInst* call : calls) {
    if (auto* pc = dyn_cast<ConstantInt>(call->getArgOperand(kPcArg))) {
      const auto address = uint32_t(pc->getZExtValue());
      if (slot_of.try_emplace(address, unsigned(targets.size())).second) targets.push_back(address);
    }
  }

  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  Type* i32 = Type::getInt32Ty(context);
  GlobalVariable* table = nullptr;
  ArrayType* table_type = nullptr;
  if (!targets.empty()) {
    // VlCallSlot {function, address, direct}: the runtime fills the function and direct
    // entry when the library is opened and whenever the function of an address changes,
    // so no load may assume the initial nulls.
    StructType* slot_type = StructType::get(context, {ptr, i32, ptr});
    Constant* null = ConstantPointerNull::get(PointerType::getUnqual(context));
    std::vector<Constant*> slots;
    for (uint32_t address : targets)
      slots.push_back(ConstantStruct::get(slot_type, {null, ConstantInt::get(i32, address), null}));
    table_type = ArrayType::get(slot_type, targets.size());
    table = new GlobalVariable(module, table_type, false, GlobalValue::InternalLinkage,
                               ConstantArray::get(table_type, slots), "__vl_call_slots");
    table->setExternallyInitialized(true);
    table->setAlignment(Align(8));

    // The library hands its slots to the runtime while it is being opened.
    register_on_load(module, "vl_register_call_slots", table, targets.size());
  }

  FunctionCallee bound = module.getOrInsertFunction("__vl_call_bound", FunctionType::get(ptr, {ptr, i32, ptr, ptr}, false));
  FunctionCallee direct_marker = direct_call_marker(module, convention);
  for (CallInst* call : calls) {
    IRBuilder<> b(call);
    Value* target = call->getArgOperand(kPcArg);
    auto* pc = dyn_cast<ConstantInt>(target);
    Value* slot = pc ? b.CreateConstInBoundsGEP2_32(table_type, table, 0, slot_of.at(uint32_t(pc->getZExtValue())))
                     : cached_call_slot(b, target);
    call_through_slot(call, slot, bound, direct_marker);
  }
  if (Function* dispatch = module.getFunction("__remill_function_call"); dispatch && dispatch->use_empty())
    dispatch->eraseFromParent();
  return calls.size();
}

size_t register_flag_setters(Module& module) {
  std::vector<Constant*> setters;
  for (Function& function : module) {
    if (function.isDeclaration() || !is_lifted_name(function.getName()) || !function.hasFnAttribute(kSetsFlagsFirst))
      continue;
    // The slot's mark takes bit 0 of a setter's address, and of its direct entry's.
    function.setAlignment(std::max(function.getAlign().valueOrOne(), Align(2)));
    Function* setter = &function;
    if (function.hasFnAttribute(kDirectEntry)) {
      setter = module.getFunction(function.getName().drop_back(std::size(kDirectSuffix) - 1));
      if (setter == nullptr) continue;
      setter->setAlignment(std::max(setter->getAlign().valueOrOne(), Align(2)));
    }
    setters.push_back(setter);
  }
  if (setters.empty()) return 0;
  auto* type = ArrayType::get(PointerType::getUnqual(module.getContext()), setters.size());
  auto* table = new GlobalVariable(module, type, true, GlobalValue::InternalLinkage,
                                   ConstantArray::get(type, setters), "__vl_flag_setters");
  table->setAlignment(Align(8));
  register_on_load(module, "vl_register_flag_setters", table, setters.size());
  return setters.size();
}

namespace {

// What writing calls out needs of the module.
struct CallRuntime {
  FunctionCallee finish;
  FunctionCallee unwound;
  GlobalVariable* guest_base;
  Function* personality;
  DirectConvention convention;
};

// Replaces one call of __vl_call_bound, or of the direct marker, with what the runtime's
// __vl_call_bound does, so that a guest call is one indirect call with no host frame of
// the runtime around it:
//
//   esp = state.esp (a direct call: its ESP argument); return_address = guest[esp]
//   state.eip = target                                   (a direct entry sets it itself)
//   state.flags_dead_at = return_address                 (when the call is so marked)
//   callee(state, target, memory[, registers])           unwind: -> unwound
//   if (state.jump_requested || state.eip != return_address)
//     [state.registers = what the direct entry gave]
//     __vl_call_finish(state, return_address)            unwind: -> unwound
//   ...
// unwound:
//   __vl_call_unwound(state, exception, esp, return_address)
//
// The landing pad catches every host exception; __vl_call_unwound ends the call when the
// exception is a guest unwind to its return address and throws it on otherwise, as the
// try block of the runtime's own call does. After either rare path the registers of a
// direct call are the state's.
void write_out_call(CallInst* call, const CallRuntime& runtime) {
  const bool direct = call->getCalledFunction()->getName() == kCallDirect;
  Function& function = *call->getFunction();
  LLVMContext& context = function.getContext();
  if (!function.hasPersonalityFn()) function.setPersonalityFn(runtime.personality);
  Value* state = call->getArgOperand(kStateArg);
  Value* target = call->getArgOperand(kPcArg);
  Value* memory = call->getArgOperand(kMemoryArg);
  Value* callee = call->getArgOperand(3);
  Type* i32 = Type::getInt32Ty(context);
  Type* ptr = PointerType::getUnqual(context);

  BasicBlock* before = call->getParent();
  BasicBlock* done = before->splitBasicBlock(call, "bound_done");
  BasicBlock* returned = BasicBlock::Create(context, "bound_returned", &function, done);
  BasicBlock* finishing = BasicBlock::Create(context, "bound_finish", &function, done);
  BasicBlock* unwinding = BasicBlock::Create(context, "bound_unwound", &function, done);
  BasicBlock* reloading = direct ? BasicBlock::Create(context, "direct_reload", &function, done) : done;
  before->getTerminator()->eraseFromParent();

  IRBuilder<> b(before);
  Value* esp = direct ? call->getArgOperand(kFirstRegisterArg + 1 + kEspIndex)
                      : b.CreateAlignedLoad(i32, state_field(b, state, kEspOffset), Align(4), "call_esp");
  Value* base = b.CreateAlignedLoad(ptr, runtime.guest_base, Align(8), "guest_base");
  Value* slot = b.CreateInBoundsGEP(b.getInt8Ty(), base, b.CreateZExt(esp, b.getInt64Ty()));
  Value* return_address = b.CreateAlignedLoad(i32, slot, Align(1), "return_address");
  const bool flags_dead_after = call->getMetadata(kFlagsDeadAfterCall) != nullptr;
  if (!direct) b.CreateAlignedStore(target, state_field(b, state, kEipOffset), Align(4));
  if (!direct && flags_dead_after)
    b.CreateAlignedStore(return_address, state_field(b, state, kFlagsDeadAtOffset), Align(4));
  InvokeInst* invoke = nullptr;
  if (direct) {
    SmallVector<Value*, kFirstRegisterArg + kRegisterCount> args{
        state, target, flags_dead_after ? return_address : b.getInt32(0)};
    for (unsigned i = 0; i < kRegisterCount; ++i) args.push_back(call->getArgOperand(kFirstRegisterArg + 1 + i));
    invoke = b.CreateInvoke(direct_function_type(context, runtime.convention), callee, returned, unwinding, args);
    use_direct_convention(*invoke, runtime.convention);
  } else {
    invoke = b.CreateInvoke(lifted_type(context), callee, returned, unwinding, {state, target, memory});
  }

  b.SetInsertPoint(returned);
  Value* jump = b.CreateAlignedLoad(i32, state_field(b, state, kJumpRequestedOffset), Align(4));
  const ResultLayout layout = direct ? result_layout(invoke->getType()) : ResultLayout{};
  Value* eip = layout.has_eip ? b.CreateExtractValue(invoke, layout.eip) : load_eip(b, state);
  Value* unusual = b.CreateOr(b.CreateICmpNE(jump, b.getInt32(0)), b.CreateICmpNE(eip, return_address));
  MDBuilder weights(context);
  b.CreateCondBr(unusual, finishing, done, weights.createUnlikelyBranchWeights());

  b.SetInsertPoint(finishing);
  if (direct) store_registers(b, state, invoke);
  b.CreateInvoke(runtime.finish, reloading, unwinding, {state, return_address});

  b.SetInsertPoint(unwinding);
  LandingPadInst* pad = b.CreateLandingPad(StructType::get(ptr, i32), 1);
  pad->addClause(ConstantPointerNull::get(PointerType::getUnqual(context)));
  b.CreateCall(runtime.unwound, {state, b.CreateExtractValue(pad, 0), esp, return_address});
  b.CreateBr(reloading);

  if (!direct) {
    call->replaceAllUsesWith(memory);
    call->eraseFromParent();
    return;
  }
  b.SetInsertPoint(reloading);
  const SmallVector<Value*, kRegisterCount> registers_now = load_registers(b, state);
  Value* eip_now = load_eip(b, state);
  Value* reloaded = registers_result(b, cast<StructType>(invoke->getType()), registers_now, eip_now);
  b.CreateBr(done);
  b.SetInsertPoint(done, done->begin());
  PHINode* registers = b.CreatePHI(invoke->getType(), 2, "registers");
  registers->addIncoming(invoke, returned);
  registers->addIncoming(reloaded, reloading);
  call->replaceAllUsesWith(registers);
  call->eraseFromParent();
}

// Sends every call of __vl_call_bound to the body that such calls share, one for the
// calls after which the status flags are dead and one for the rest: the body is the one
// call of __vl_call_bound, written out with the others. A call site keeps only its call
// of the body; the registers go through the state there as for the bound call.
void share_bound_calls(Module& module) {
  Function* bound = module.getFunction("__vl_call_bound");
  if (bound == nullptr) return;
  std::vector<CallInst*> calls;
  for (User* user : bound->users())
    if (auto* call = dyn_cast<CallInst>(user); call && call->getCalledFunction() == bound) calls.push_back(call);
  Function* bodies[2] = {nullptr, nullptr};
  for (CallInst* call : calls) {
    const bool flags_dead_after = call->getMetadata(kFlagsDeadAfterCall) != nullptr;
    Function*& body = bodies[flags_dead_after];
    if (body == nullptr) {
      body = Function::Create(bound->getFunctionType(), GlobalValue::InternalLinkage,
                              flags_dead_after ? "__vl_call_bound.flags_dead" : "__vl_call_bound.shared", module);
      body->addFnAttr(Attribute::NoInline);
      body->setUWTableKind(UWTableKind::Async);  // host exceptions pass through it
      IRBuilder<> b(BasicBlock::Create(module.getContext(), "", body));
      SmallVector<Value*, 4> args;
      for (const char* name : {"state", "pc", "memory", "function"}) {
        body->getArg(args.size())->setName(name);
        args.push_back(body->getArg(args.size()));
      }
      CallInst* inner = b.CreateCall(bound, args);
      if (flags_dead_after) inner->setMetadata(kFlagsDeadAfterCall, MDNode::get(module.getContext(), {}));
      b.CreateRet(inner);
    }
    call->setCalledFunction(body);
    call->setMetadata(kFlagsDeadAfterCall, nullptr);
  }
}

}  // namespace

size_t inline_bound_calls(Module& module, const DirectConvention& convention) {
  share_bound_calls(module);
  std::vector<CallInst*> calls;
  for (const char* name : {"__vl_call_bound", kCallDirect})
    if (Function* callee = module.getFunction(name))
      for (User* user : callee->users())
        if (auto* call = dyn_cast<CallInst>(user); call && call->getCalledFunction() == callee) calls.push_back(call);
  if (calls.empty()) return 0;

  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  Type* i32 = Type::getInt32Ty(context);
  Type* void_type = Type::getVoidTy(context);
  const CallRuntime runtime{
      module.getOrInsertFunction("__vl_call_finish", FunctionType::get(void_type, {ptr, i32}, false)),
      module.getOrInsertFunction("__vl_call_unwound", FunctionType::get(void_type, {ptr, ptr, i32, i32}, false)),
      cast<GlobalVariable>(module.getOrInsertGlobal("vl_guest_base", ptr)),
      cast<Function>(module.getOrInsertFunction("__gxx_personality_v0", FunctionType::get(i32, {}, true)).getCallee()),
      convention};
  for (CallInst* call : calls) write_out_call(call, runtime);
  for (const char* name : {"__vl_call_bound", kCallDirect})
    if (Function* callee = module.getFunction(name); callee && callee->use_empty()) callee->eraseFromParent();
  return calls.size();
}

namespace {
// The most instructions a callee's direct entry may have, once promoted and its own calls
// written out, to be run in place (some twenty guest instructions around a call, each call
// written out taking about two hundred), and the most that a caller takes in from its
// callees, which bounds how much a function can grow.
constexpr unsigned kSmallCallee = 500;
constexpr unsigned kInlineBudget = 3000;
}  // namespace

size_t inline_small_callees(Module& module) {
  // The call sites: a slot's direct entry invoked for a constant target whose direct
  // entry is defined here and small.
  struct Site {
    InvokeInst* invoke;
    Function* callee;
  };
  std::vector<Site> sites;
  DenseMap<Function*, unsigned> sizes;
  const auto size_of = [&](Function* f) {
    auto [it, inserted] = sizes.try_emplace(f, 0);
    if (inserted) it->second = f->getInstructionCount();
    return it->second;
  };
  for (Function& function : module) {
    if (function.isDeclaration() || !is_lifted_name(function.getName()) ||
        function.hasFnAttribute(Attribute::OptimizeNone))
      continue;
    unsigned budget = kInlineBudget;
    for (Instruction& inst : instructions(function)) {
      auto* invoke = dyn_cast<InvokeInst>(&inst);
      if (!invoke || invoke->getCalledFunction() || !is_direct_function_type(invoke->getFunctionType())) continue;
      auto* pc = dyn_cast<ConstantInt>(invoke->getArgOperand(kPcArg));
      if (!pc) continue;
      Function* callee = module.getFunction(fmt::format("sub_{:08x}{}", uint32_t(pc->getZExtValue()), kDirectSuffix));
      if (!callee || callee->isDeclaration() || callee->hasFnAttribute(Attribute::OptimizeNone) ||
          callee->getCallingConv() != invoke->getCallingConv() || size_of(callee) > kSmallCallee)
        continue;
      if (size_of(callee) > budget) break;
      budget -= size_of(callee);
      sites.push_back({invoke, callee});
    }
  }
  // Bodies are inlined from copies made before any inlining, so that each site gets the
  // callee as lifted (a callee may be a caller here too, or the caller itself).
  std::map<Function*, Function*> copies;
  for (const Site& site : sites) {
    Function*& copy = copies[site.callee];
    if (copy != nullptr) continue;
    ValueToValueMapTy map;
    copy = CloneFunction(site.callee, map);
  }
  LLVMContext& context = module.getContext();
  for (const auto& [invoke, callee] : sites) {
    // if (slot's direct entry == callee) { the callee's body } else { the call through the slot }
    BasicBlock* block = invoke->getParent();
    Function& function = *block->getParent();
    BasicBlock* through_slot = block->splitBasicBlock(invoke, "slot_call");
    BasicBlock* in_place = BasicBlock::Create(context, "inlined_call", &function, through_slot);
    block->getTerminator()->eraseFromParent();
    IRBuilder<> b(block);
    b.CreateCondBr(b.CreateICmpEQ(invoke->getCalledOperand(), callee), in_place, through_slot);
    b.SetInsertPoint(in_place);
    SmallVector<Value*, kFirstRegisterArg + kRegisterCount> args(invoke->args());
    BasicBlock* returned = invoke->getNormalDest();
    InvokeInst* direct = b.CreateInvoke(copies.at(callee), returned, invoke->getUnwindDest(), args);
    direct->setCallingConv(invoke->getCallingConv());
    direct->setAttributes(invoke->getAttributes());
    for (BasicBlock* next : {returned, invoke->getUnwindDest()})
      for (PHINode& phi : next->phis()) phi.addIncoming(phi.getIncomingValueForBlock(through_slot), in_place);
    // The registers: whichever of the two calls gave them.
    b.SetInsertPoint(returned, returned->begin());
    PHINode* registers = b.CreatePHI(invoke->getType(), 2, "registers");
    invoke->replaceAllUsesWith(registers);
    registers->addIncoming(invoke, through_slot);
    registers->addIncoming(direct, in_place);
    InlineFunctionInfo info;
    InlineFunction(*direct, info);
  }
  for (auto& [callee, copy] : copies) copy->eraseFromParent();
  return sites.size();
}

}  // namespace vl::recomp
