// How lifted traces call each other and the runtime: mid-hook wrappers, trace
// separation, call slots, unwinding, the state parameter's attributes and
// the removal of what only makes sense on x86.
#include "vl/recomp/control_flow.hpp"

#include <fmt/format.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <algorithm>
#include <cstddef>
#include <map>

#include "vl/game_abi.h"
#include "vl/recomp/state_promotion.hpp"
#include "vl/x86_state.hpp"

namespace vl::recomp {
namespace {

using namespace llvm;

bool is_lifted_name(StringRef name) { return name.starts_with("sub_"); }

// The state, pc and memory parameters of a lifted function.
constexpr unsigned kStateArg = 0;
constexpr unsigned kPcArg = 1;
constexpr unsigned kMemoryArg = 2;

}  // namespace

size_t route_self_loops(Function& function, Function& target, uint32_t address) {
  if (function.isDeclaration() || function.arg_size() <= kMemoryArg) return 0;
  BasicBlock& entry = function.getEntryBlock();
  auto* branch = dyn_cast<BranchInst>(entry.getTerminator());
  if (!branch || branch->isConditional()) return 0;
  BasicBlock* header = branch->getSuccessor(0);
  Value* memory_arg = function.getArg(kMemoryArg);

  PHINode* memory_phi = nullptr;
  for (PHINode& phi : header->phis()) {
    if (phi.getBasicBlockIndex(&entry) >= 0 && phi.getIncomingValueForBlock(&entry) == memory_arg) {
      memory_phi = &phi;
      break;
    }
  }

  std::vector<BasicBlock*> back_edges;
  for (User* user : header->users()) {
    auto* inst = dyn_cast<Instruction>(user);
    if (!inst || !inst->isTerminator()) continue;
    BasicBlock* block = inst->getParent();
    if (block == &entry || std::find(back_edges.begin(), back_edges.end(), block) != back_edges.end()) continue;
    back_edges.push_back(block);
  }

  LLVMContext& context = function.getContext();
  for (BasicBlock* block : back_edges) {
    Value* memory = memory_phi ? memory_phi->getIncomingValueForBlock(block) : memory_arg;
    BasicBlock* loop = BasicBlock::Create(context, "mid_hook_loop", &function);
    IRBuilder<> b(loop);
    CallInst* call = b.CreateCall(&target, {function.getArg(kStateArg), b.getInt32(address), memory});
    call->setTailCall();
    b.CreateRet(call);
    block->getTerminator()->replaceSuccessorWith(header, loop);
    for (PHINode& phi : header->phis()) {
      while (phi.getBasicBlockIndex(block) >= 0) phi.removeIncomingValue(block, false);
    }
  }
  return back_edges.size();
}

void wrap_mid_hook(Module& module, Function& function, uint32_t address) {
  std::string name = function.getName().str();
  function.setName(name + "_body");
  Function* wrapper = Function::Create(function.getFunctionType(), GlobalValue::ExternalLinkage, name, module);
  wrapper->setAttributes(function.getAttributes());
  function.replaceAllUsesWith(wrapper);
  for (unsigned i = 0; i < function.arg_size(); ++i) wrapper->getArg(i)->setName(function.getArg(i)->getName());

  LLVMContext& context = module.getContext();
  FunctionCallee hook = module.getOrInsertFunction(
      "__vl_mid_hook", FunctionType::get(Type::getInt32Ty(context),
                                         {PointerType::getUnqual(context), Type::getInt32Ty(context)}, false));
  FunctionCallee jump = module.getOrInsertFunction("__remill_jump", function.getFunctionType());

  BasicBlock* entry = BasicBlock::Create(context, "", wrapper);
  BasicBlock* resume_here = BasicBlock::Create(context, "continue", wrapper);
  BasicBlock* resume_elsewhere = BasicBlock::Create(context, "resume", wrapper);
  Value* state = wrapper->getArg(kStateArg);
  Value* memory = wrapper->getArg(kMemoryArg);

  IRBuilder<> b(entry);
  Value* next = b.CreateCall(hook, {state, b.getInt32(address)});
  b.CreateCondBr(b.CreateICmpEQ(next, b.getInt32(address)), resume_here, resume_elsewhere);

  b.SetInsertPoint(resume_here);
  CallInst* body = b.CreateCall(&function, {state, wrapper->getArg(kPcArg), memory});
  body->setTailCall();
  b.CreateRet(body);

  b.SetInsertPoint(resume_elsewhere);
  CallInst* elsewhere = b.CreateCall(jump, {state, next, memory});
  elsewhere->setTailCall();
  b.CreateRet(elsewhere);

  route_self_loops(function, *wrapper, address);
}

size_t route_mid_hook_bodies(Module& module) {
  size_t redirected = 0;
  for (Function& body : module) {
    StringRef name = body.getName();
    if (!is_lifted_name(name) || !name.ends_with("_body")) continue;
    Function* wrapper = module.getFunction(name.drop_back(5));
    if (!wrapper || wrapper->isDeclaration()) continue;

    std::vector<Use*> uses;
    SmallPtrSet<Constant*, 4> constants;
    for (Use& use : body.uses()) {
      if (auto* inst = dyn_cast<Instruction>(use.getUser())) {
        if (inst->getFunction() != wrapper) uses.push_back(&use);
      } else if (auto* constant = dyn_cast<Constant>(use.getUser())) {
        constants.insert(constant);
        ++redirected;
      }
    }
    for (Use* use : uses) use->set(wrapper);
    redirected += uses.size();
    // A constant may be rebuilt when one of its operands changes, so each one is
    // updated once, for all its uses of the body.
    for (Constant* constant : constants) constant->handleOperandChange(&body, wrapper);
  }
  return redirected;
}

size_t keep_traces_separate(Module& module) {
  size_t marked = 0;
  for (Function& function : module) {
    if (!is_lifted_name(function.getName()) || function.hasFnAttribute(Attribute::NoInline)) continue;
    function.addFnAttr(Attribute::NoInline);
    ++marked;
  }
  return marked;
}

size_t allow_trace_inlining(Module& module) {
  size_t unmarked = 0;
  for (Function& function : module) {
    if (!is_lifted_name(function.getName()) || !function.hasFnAttribute(Attribute::NoInline)) continue;
    function.removeFnAttr(Attribute::NoInline);
    ++unmarked;
  }
  return unmarked;
}

namespace {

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
  Value* address = b.CreateAlignedLoad(i32, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), cached, 8), Align(8));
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

// A constructor that hands `table` with its `count` entries to the runtime's `registrar`
// while the library is being opened.
void register_on_load(Module& module, StringRef registrar, GlobalVariable* table, size_t count) {
  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  FunctionCallee callee = module.getOrInsertFunction(
      registrar, FunctionType::get(Type::getVoidTy(context), {ptr, Type::getInt32Ty(context)}, false));
  Function* constructor = Function::Create(FunctionType::get(Type::getVoidTy(context), false),
                                           GlobalValue::InternalLinkage, (table->getName() + "_ctor").str(), module);
  IRBuilder<> b(BasicBlock::Create(context, "", constructor));
  b.CreateCall(callee, {table, b.getInt32(uint32_t(count))});
  b.CreateRetVoid();
  appendToGlobalCtors(module, constructor, 0);
}

}  // namespace

size_t route_calls_through_slots(Module& module) {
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
    // VlCallSlot {function, address}: the runtime fills the functions when the library is
    // opened and whenever the function of an address changes, so no load may assume the
    // initial null.
    StructType* slot_type = StructType::get(context, {ptr, i32});
    std::vector<Constant*> slots;
    for (uint32_t address : targets)
      slots.push_back(ConstantStruct::get(slot_type, {ConstantPointerNull::get(PointerType::getUnqual(context)),
                                                      ConstantInt::get(i32, address)}));
    table_type = ArrayType::get(slot_type, targets.size());
    table = new GlobalVariable(module, table_type, false, GlobalValue::InternalLinkage,
                               ConstantArray::get(table_type, slots), "__vl_call_slots");
    table->setExternallyInitialized(true);
    table->setAlignment(Align(8));

    // The library hands its slots to the runtime while it is being opened.
    register_on_load(module, "vl_register_call_slots", table, targets.size());
  }

  FunctionCallee bound = module.getOrInsertFunction("__vl_call_bound", FunctionType::get(ptr, {ptr, i32, ptr, ptr}, false));
  for (CallInst* call : calls) {
    IRBuilder<> b(call);
    Value* target = call->getArgOperand(kPcArg);
    auto* pc = dyn_cast<ConstantInt>(target);
    Value* slot = pc ? b.CreateConstInBoundsGEP2_32(table_type, table, 0, slot_of.at(uint32_t(pc->getZExtValue())))
                     : cached_call_slot(b, target);
    // The slot's word, with the flags mark in bit 0 cleared.
    LoadInst* word = b.CreateAlignedLoad(ptr, slot, Align(8), "slot_word");
    word->setAtomic(AtomicOrdering::Unordered);
    Value* function = b.CreateIntrinsic(Intrinsic::ptrmask, {ptr, b.getInt64Ty()},
                                        {word, b.getInt64(~uint64_t{VL_SLOT_SETS_FLAGS_FIRST})}, nullptr,
                                        "slot_function");
    CallInst* replacement =
        b.CreateCall(bound, {call->getArgOperand(kStateArg), target, call->getArgOperand(kMemoryArg), function});
    replacement->takeName(call);
    call->replaceAllUsesWith(replacement);
    call->eraseFromParent();
  }
  if (Function* dispatch = module.getFunction("__remill_function_call"); dispatch && dispatch->use_empty())
    dispatch->eraseFromParent();
  return calls.size();
}

size_t register_flag_setters(Module& module) {
  std::vector<Constant*> setters;
  for (Function& function : module)
    if (!function.isDeclaration() && is_lifted_name(function.getName()) && function.hasFnAttribute(kSetsFlagsFirst))
      setters.push_back(&function);
  if (setters.empty()) return 0;
  // The slot's mark takes bit 0 of a setter's address.
  for (Constant* setter : setters) {
    auto* function = cast<Function>(setter);
    function->setAlignment(std::max(function->getAlign().valueOrOne(), Align(2)));
  }
  auto* type = ArrayType::get(PointerType::getUnqual(module.getContext()), setters.size());
  auto* table = new GlobalVariable(module, type, true, GlobalValue::InternalLinkage,
                                   ConstantArray::get(type, setters), "__vl_flag_setters");
  table->setAlignment(Align(8));
  register_on_load(module, "vl_register_flag_setters", table, setters.size());
  return setters.size();
}

namespace {

// Where a bound call reads and writes the state (the layout is the same for the guest and
// every host, checked when a module is compiled).
constexpr uint64_t kJumpRequestedOffset = offsetof(State, jump_requested);
constexpr uint64_t kEspOffset = offsetof(State, gpr.esp.value);
constexpr uint64_t kEipOffset = offsetof(State, gpr.eip);
constexpr uint64_t kFlagsDeadAtOffset = offsetof(State, flags_dead_at);

Value* state_field(IRBuilder<>& b, Value* state, uint64_t offset) {
  return b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), state, offset);
}

// Replaces one call of __vl_call_bound with what the runtime's function does, so that a
// guest call is one indirect call with no host frame of the runtime around it:
//
//   esp = state.esp; return_address = guest[esp]; state.eip = target
//   state.flags_dead_at = return_address                 (when the call is so marked)
//   function(state, target, memory)                      unwind: -> unwound
//   if (state.jump_requested || state.eip != return_address)
//     __vl_call_finish(state, return_address)            unwind: -> unwound
//   ...
// unwound:
//   __vl_call_unwound(state, exception, esp, return_address)
//
// The landing pad catches every host exception; __vl_call_unwound ends the call when the
// exception is a guest unwind to its return address and throws it on otherwise, as the
// try block of the runtime's own call does.
void inline_bound_call(CallInst* call, FunctionCallee finish, FunctionCallee unwound, GlobalVariable* guest_base,
                       Function* personality) {
  Function& function = *call->getFunction();
  LLVMContext& context = function.getContext();
  if (!function.hasPersonalityFn()) function.setPersonalityFn(personality);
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
  before->getTerminator()->eraseFromParent();

  IRBuilder<> b(before);
  Value* esp = b.CreateAlignedLoad(i32, state_field(b, state, kEspOffset), Align(4), "call_esp");
  Value* base = b.CreateAlignedLoad(ptr, guest_base, Align(8), "guest_base");
  Value* slot = b.CreateInBoundsGEP(b.getInt8Ty(), base, b.CreateZExt(esp, b.getInt64Ty()));
  Value* return_address = b.CreateAlignedLoad(i32, slot, Align(1), "return_address");
  b.CreateAlignedStore(target, state_field(b, state, kEipOffset), Align(4));
  if (call->getMetadata(kFlagsDeadAfterCall))
    b.CreateAlignedStore(return_address, state_field(b, state, kFlagsDeadAtOffset), Align(4));
  b.CreateInvoke(FunctionType::get(ptr, {ptr, i32, ptr}, false), callee, returned, unwinding,
                 {state, target, memory});

  b.SetInsertPoint(returned);
  Value* jump = b.CreateAlignedLoad(i32, state_field(b, state, kJumpRequestedOffset), Align(4));
  Value* eip = b.CreateAlignedLoad(i32, state_field(b, state, kEipOffset), Align(4));
  Value* unusual = b.CreateOr(b.CreateICmpNE(jump, b.getInt32(0)), b.CreateICmpNE(eip, return_address));
  MDBuilder weights(context);
  b.CreateCondBr(unusual, finishing, done, weights.createUnlikelyBranchWeights());

  b.SetInsertPoint(finishing);
  b.CreateInvoke(finish, done, unwinding, {state, return_address});

  b.SetInsertPoint(unwinding);
  LandingPadInst* pad = b.CreateLandingPad(StructType::get(ptr, i32), 1);
  pad->addClause(ConstantPointerNull::get(PointerType::getUnqual(context)));
  b.CreateCall(unwound, {state, b.CreateExtractValue(pad, 0), esp, return_address});
  b.CreateBr(done);

  call->replaceAllUsesWith(memory);
  call->eraseFromParent();
}

}  // namespace

size_t inline_bound_calls(Module& module) {
  Function* bound = module.getFunction("__vl_call_bound");
  if (!bound) return 0;
  std::vector<CallInst*> calls;
  for (User* user : bound->users())
    if (auto* call = dyn_cast<CallInst>(user); call && call->getCalledFunction() == bound) calls.push_back(call);
  if (calls.empty()) return 0;

  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  Type* i32 = Type::getInt32Ty(context);
  Type* void_type = Type::getVoidTy(context);
  FunctionCallee finish = module.getOrInsertFunction("__vl_call_finish", FunctionType::get(void_type, {ptr, i32}, false));
  FunctionCallee unwound =
      module.getOrInsertFunction("__vl_call_unwound", FunctionType::get(void_type, {ptr, ptr, i32, i32}, false));
  auto* guest_base = cast<GlobalVariable>(module.getOrInsertGlobal("vl_guest_base", ptr));
  auto* personality = cast<Function>(
      module.getOrInsertFunction("__gxx_personality_v0", FunctionType::get(i32, {}, true)).getCallee());
  for (CallInst* call : calls) inline_bound_call(call, finish, unwound, guest_base, personality);
  if (bound->use_empty()) bound->eraseFromParent();
  return calls.size();
}

namespace {
// The most instructions a callee may have, once promoted, to be run in place (about forty
// guest instructions), and the most that a caller takes in from its callees, which bounds
// how much a function can grow.
constexpr unsigned kSmallCallee = 300;
constexpr unsigned kInlineBudget = 3000;
}  // namespace

size_t inline_small_callees(Module& module) {
  // The call sites: a slot's function invoked for a constant target whose lifted function
  // is defined here and small.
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
      if (!invoke || invoke->getCalledFunction() || invoke->arg_size() != 3 || !invoke->use_empty()) continue;
      auto* pc = dyn_cast<ConstantInt>(invoke->getArgOperand(kPcArg));
      if (!pc) continue;
      Function* callee = module.getFunction(fmt::format("sub_{:08x}", uint32_t(pc->getZExtValue())));
      if (!callee || callee->isDeclaration() || callee->hasFnAttribute(Attribute::OptimizeNone) ||
          callee->getFunctionType() != invoke->getFunctionType() || size_of(callee) > kSmallCallee)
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
    // if (slot function == callee) { the callee's body } else { the call through the slot }
    BasicBlock* block = invoke->getParent();
    Function& function = *block->getParent();
    BasicBlock* through_slot = block->splitBasicBlock(invoke, "slot_call");
    BasicBlock* in_place = BasicBlock::Create(context, "inlined_call", &function, through_slot);
    block->getTerminator()->eraseFromParent();
    IRBuilder<> b(block);
    b.CreateCondBr(b.CreateICmpEQ(invoke->getCalledOperand(), callee), in_place, through_slot);
    b.SetInsertPoint(in_place);
    SmallVector<Value*, 3> args(invoke->args());
    InvokeInst* direct = b.CreateInvoke(copies.at(callee), invoke->getNormalDest(), invoke->getUnwindDest(), args);
    for (BasicBlock* next : {invoke->getNormalDest(), invoke->getUnwindDest()})
      for (PHINode& phi : next->phis()) phi.addIncoming(phi.getIncomingValueForBlock(through_slot), in_place);
    InlineFunctionInfo info;
    InlineFunction(*direct, info);
  }
  for (auto& [callee, copy] : copies) copy->eraseFromParent();
  return sites.size();
}

void enable_guest_unwinding(Module& module) {
  for (Function& function : module) {
    StringRef name = function.getName();
    if (name.starts_with("llvm.")) continue;
    bool qualifies = is_lifted_name(name) || (!function.hasInternalLinkage() && !function.hasPrivateLinkage());
    if (!qualifies) continue;
    function.removeFnAttr(Attribute::NoUnwind);
    if (!function.isDeclaration()) function.setUWTableKind(UWTableKind::Async);
    for (User* user : function.users()) {
      if (auto* call = dyn_cast<CallBase>(user)) call->removeFnAttr(Attribute::NoUnwind);
    }
  }
  for (Function& function : module) {
    if (!function.isDeclaration()) function.setUWTableKind(UWTableKind::Async);
  }
}

size_t mark_state_noalias(Module& module, uint64_t state_size) {
  const Attribute not_captured = Attribute::getWithCaptureInfo(module.getContext(), CaptureInfo::none());
  size_t marked = 0;
  for (Function& function : module) {
    if (function.arg_empty() || !function.getArg(0)->getType()->isPointerTy()) continue;
    const StringRef name = function.getName();
    if (function.isDeclaration()) {
      // Lifted functions elsewhere and the runtime's entry points use the state only
      // while they run. Saying so lets alias analysis tell guest memory (reached through
      // vl_guest_base) from the state, so loops need no run-time overlap checks that
      // would keep the state from being promoted.
      if (is_lifted_name(name) || name.starts_with("__remill_") || name.starts_with("__vl_")) {
        function.addParamAttr(0, not_captured);
      }
      continue;
    }
    if (!is_lifted_name(name)) continue;
    function.addParamAttr(0, Attribute::NoAlias);
    function.addParamAttr(0, Attribute::NonNull);
    function.addDereferenceableParamAttr(0, state_size);
    ++marked;
  }
  return marked;
}

void strip_x86_function_attributes(Module& module) {
  for (Function& function : module) {
    for (const char* attribute : {"target-cpu", "target-features", "tune-cpu"}) {
      function.removeFnAttr(attribute);
    }
  }
}

void rewrite_x86_inline_asm(Module& module, std::vector<std::string>& errors) {
  std::vector<CallBase*> calls;
  for (Function& function : module) {
    for (Instruction& inst : instructions(function)) {
      if (auto* call = dyn_cast<CallBase>(&inst); call && call->isInlineAsm()) calls.push_back(call);
    }
  }
  for (CallBase* call : calls) {
    std::string text = cast<InlineAsm>(call->getCalledOperand())->getAsmString().str();
    if (text.empty() && call->getType()->isVoidTy() && call->arg_empty() && isa<CallInst>(call)) {
      call->eraseFromParent();  // a compiler barrier: nothing to do on the host
      continue;
    }
    errors.push_back(fmt::format("x86 inline asm in {}: {}", call->getFunction()->getName().str(), text));
  }
}

}  // namespace vl::recomp
