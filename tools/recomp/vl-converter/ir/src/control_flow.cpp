// How lifted traces call each other and the runtime: mid-hook wrappers, trace
// separation, unwinding, the state parameter's attributes and the removal of what only
// makes sense on x86.
#include "vl/recomp/control_flow.hpp"

#include <fmt/format.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstddef>

#include "lifted_functions.hpp"

namespace vl::recomp {

using namespace llvm;

// Edits LLVM modules in place; the functions share nothing but the module, its function names and
// its attributes. A hooked trace becomes two functions: a wrapper under the original name, which
// calls the hook and acts on the address it returns, and a body renamed with a suffix. Branches
// back to the body's first block after entry are turned into calls of the wrapper, so the hook
// runs on each pass of such a loop. The remaining functions adjust inlining, unwinding and
// aliasing attributes across a whole module and clear away x86 attributes and inline asm.
size_t route_self_loops(Function& function, Function& target, uint32_t address) {
  if (function.isDeclaration() || function.arg_size() <= kMemoryArg) return 0;
  BasicBlock& entry = function.getEntryBlock();
  auto* branch = dyn_cast<BranchInst>(entry.getTerminator());
  // Only an entry block that falls straight into one header gives a known loop start; with any
  // other shape the function is left as it is and 0 is returned.
  if (!branch || branch->isConditional()) return 0;
  BasicBlock* header = branch->getSuccessor(0);
  Value* memory_arg = function.getArg(kMemoryArg);

  // The phi that receives the memory argument from the entry block carries the current token
  // around the loop. Without one, the argument itself is passed on.
  PHINode* memory_phi = nullptr;
  for (PHINode& phi : header->phis()) {
    if (phi.getBasicBlockIndex(&entry) >= 0 && phi.getIncomingValueForBlock(&entry) == memory_arg) {
      memory_phi = &phi;
      break;
    }
  }

  // Blocks are gathered first because redirecting a branch changes the header's user list. A block
  // that names the header twice, such as a switch, is listed once, and the entry block is left out
  // so that the first pass still reaches the header.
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
    // Must be read before the phi entries for this block are removed below.
    Value* memory = memory_phi ? memory_phi->getIncomingValueForBlock(block) : memory_arg;
    BasicBlock* loop = BasicBlock::Create(context, "mid_hook_loop", &function);
    IRBuilder<> b(loop);
    CallInst* call = b.CreateCall(&target, {function.getArg(kStateArg), b.getInt32(address), memory});
    call->setTailCall();
    b.CreateRet(call);
    block->getTerminator()->replaceSuccessorWith(header, loop);
    // A phi holds one entry per edge, so a switch with two cases to the header has two to drop,
    // hence the inner loop. Passing false keeps a phi from being deleted while the list is walked.
    for (PHINode& phi : header->phis()) {
      while (phi.getBasicBlockIndex(block) >= 0) phi.removeIncomingValue(block, false);
    }
  }
  return back_edges.size();
}

void wrap_mid_hook(Module& module, Function& function, uint32_t address) {
  std::string name = function.getName().str();
  // The rename comes first to free the original name; LLVM would otherwise give the wrapper a
  // changed one.
  function.setName(name + "_body");
  Function* wrapper = Function::Create(function.getFunctionType(), GlobalValue::ExternalLinkage, name, module);
  wrapper->setAttributes(function.getAttributes());
  // Has to happen before the wrapper's own call of the body is created, or that call would be
  // redirected too and the wrapper would call itself forever.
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
  // With address 0x401000, a hook that returns 0x401000 continues into the body, while one that
  // returns 0x401020 leaves through the jump with 0x401020 as the pc.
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

// Sends every use of a body outside its wrapper, including the body's own recursive calls, to the
// wrapper, since such a use would skip the hook. The result counts uses, so a constant that holds
// the body twice adds 2.
size_t route_mid_hook_bodies(Module& module) {
  size_t redirected = 0;
  for (Function& body : module) {
    StringRef name = body.getName();
    if (!is_lifted_name(name) || !name.ends_with("_body")) continue;
    Function* wrapper = module.getFunction(name.drop_back(5));
    if (!wrapper || wrapper->isDeclaration()) continue;

    // Collected before changing anything, because setting a use removes it from the list being
    // walked.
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
    // LLVM requires noinline on an optnone function, so those keep the mark; removing it would
    // make the module invalid.
    if (!is_lifted_name(function.getName()) || !function.hasFnAttribute(Attribute::NoInline) ||
        function.hasFnAttribute(Attribute::OptimizeNone))
      continue;
    function.removeFnAttr(Attribute::NoInline);
    ++unmarked;
  }
  return unmarked;
}

void enable_guest_unwinding(Module& module) {
  for (Function& function : module) {
    StringRef name = function.getName();
    if (name.starts_with("llvm.")) continue;
    bool qualifies = is_lifted_name(name) || (!function.hasInternalLinkage() && !function.hasPrivateLinkage());
    if (!qualifies) continue;
    // A nounwind left on the function or on a call of it would let the optimiser drop the landing
    // pads that an exception needs.
    function.removeFnAttr(Attribute::NoUnwind);
    if (!function.isDeclaration()) function.setUWTableKind(UWTableKind::Async);
    for (User* user : function.users()) {
      if (auto* call = dyn_cast<CallBase>(user)) call->removeFnAttr(Attribute::NoUnwind);
    }
  }
  // Also reaches the internal helpers passed over above: they keep any nounwind but still get
  // tables, valid at each instruction and not just at calls.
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
    // These are promises to the optimiser: while the function runs, memory it modifies through the
    // state is reached only through this pointer, which is not null and has state_size readable
    // bytes. A caller that breaks them causes undefined behaviour.
    function.addParamAttr(0, Attribute::NoAlias);
    function.addParamAttr(0, Attribute::NonNull);
    function.addDereferenceableParamAttr(0, state_size);
    ++marked;
  }
  return marked;
}

void strip_x86_function_attributes(Module& module) {
  for (Function& function : module) {
    // These attributes override the target machine's settings per function, so a backend for
    // another architecture would be asked for x86 features.
    for (const char* attribute : {"target-cpu", "target-features", "tune-cpu"}) {
      function.removeFnAttr(attribute);
    }
  }
}

void rewrite_x86_inline_asm(Module& module, std::vector<std::string>& errors) {
  // Erasing a call while walking its function would invalidate the iterator.
  std::vector<CallBase*> calls;
  for (Function& function : module) {
    for (Instruction& inst : instructions(function)) {
      if (auto* call = dyn_cast<CallBase>(&inst); call && call->isInlineAsm()) calls.push_back(call);
    }
  }
  for (CallBase* call : calls) {
    std::string text = cast<InlineAsm>(call->getCalledOperand())->getAsmString().str();
    // Empty asm can still carry a value, as in asm("" : "+r"(x)), so a result or an argument rules
    // out erasure. An invoke ends its block and can't simply be erased either.
    if (text.empty() && call->getType()->isVoidTy() && call->arg_empty() && isa<CallInst>(call)) {
      call->eraseFromParent();  // a compiler barrier: nothing to do on the host
      continue;
    }
    // The asm stays in the module, so the caller has to look at errors before generating code.
    errors.push_back(fmt::format("x86 inline asm in {}: {}", call->getFunction()->getName().str(), text));
  }
}

}  // namespace vl::recomp
