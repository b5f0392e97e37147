// Direct entries. A guest call between lifted functions used to write the caller's
// registers to the state, and the callee read them back and wrote its own before it
// returned; every value that crosses a call then waited for a store to reach a load
// twice. A direct entry takes and gives the registers as values instead; only what is not
// a register (flags, x87, segments, EIP) still goes through the state. The lifted
// function stays what the runtime and the call slots know, as a wrapper around it.
#include "vl/recomp/direct_entries.hpp"

#include <llvm/ADT/StringRef.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Triple.h>

#include <cstddef>
#include <vector>

#include "lifted_functions.hpp"
#include "vl/x86_state.hpp"

namespace vl::recomp {

using namespace llvm;

namespace {

// The registers' offsets in the state, in the order of a direct entry's parameters.
constexpr uint64_t kRegisterOffsets[kRegisterCount] = {
    offsetof(State, gpr.eax.value), offsetof(State, gpr.ebx.value), offsetof(State, gpr.ecx.value),
    offsetof(State, gpr.edx.value), offsetof(State, gpr.esi.value), offsetof(State, gpr.edi.value),
    offsetof(State, gpr.esp.value), offsetof(State, gpr.ebp.value)};
static_assert(kRegisterOffsets[kEspIndex] == offsetof(State, gpr.esp.value));
constexpr uint64_t kEip = offsetof(State, gpr.eip);

// The body that the module's wrappers share.
constexpr char kEnterDirect[] = "__vl_enter_direct";

bool within_register(uint64_t start, uint64_t end) {
  for (uint64_t offset : kRegisterOffsets)
    if (start >= offset && end <= offset + 4) return true;
  return false;
}

bool is_lifted_function(const Function& function) {
  return is_lifted_name(function.getName()) && !function.hasFnAttribute(kDirectEntry) &&
         function.getFunctionType() == lifted_type(function.getContext());
}

class DirectEntries {
 public:
  DirectEntries(Module& module, const DirectConvention& convention)
      : module_(module), convention_(convention), type_(direct_function_type(module.getContext(), convention)) {}

  // The direct entry of `function`, declared on first use.
  Function* entry_of(Function& function) {
    const std::string name = (function.getName() + kDirectSuffix).str();
    if (Function* entry = module_.getFunction(name)) return entry;
    Function* entry = Function::Create(type_, GlobalValue::ExternalLinkage, name, module_);
    use_direct_convention(*entry, convention_);
    return entry;
  }

  // Moves the body of `function` into its direct entry, with the registers and EIP stored
  // into the state on entry.
  void move_body(Function& function) {
    Function& entry = *entry_of(function);
    entry.copyAttributesFrom(&function);
    use_direct_convention(entry, convention_);
    entry.setLinkage(GlobalValue::ExternalLinkage);
    entry.splice(entry.end(), &function);
    for (unsigned i : {kStateArg, kPcArg}) {
      entry.getArg(i)->takeName(function.getArg(i));
      function.getArg(i)->replaceAllUsesWith(entry.getArg(i));
    }
    // The memory token is null wherever lifted code runs (the runtime passes null and
    // lifted code hands on what it was given), so that no call has to keep it alive.
    function.getArg(kMemoryArg)->replaceAllUsesWith(ConstantPointerNull::get(PointerType::getUnqual(entry.getContext())));
    entry.getArg(kFlagsDeadAtArg)->setName("flags_dead_at");
    BasicBlock& first = entry.getEntryBlock();
    IRBuilder<> b(&first, first.getFirstNonPHIOrDbgOrAlloca());
    Value* state = entry.getArg(kStateArg);
    for (unsigned i = 0; i < kRegisterCount; ++i)
      b.CreateAlignedStore(entry.getArg(kFirstRegisterArg + i), state_field(b, state, kRegisterOffsets[i]), Align(4));
    b.CreateAlignedStore(entry.getArg(kPcArg), state_field(b, state, kEip), Align(4));
  }

  // Each return gives the registers as the state holds them; a return of a lifted
  // function's call (a hand-over to the next trace) becomes a musttail call of its direct
  // entry.
  void rewrite_returns(Function& function) {
    Function& entry = *entry_of(function);
    std::vector<ReturnInst*> returns;
    for (BasicBlock& block : entry)
      if (auto* ret = dyn_cast<ReturnInst>(block.getTerminator())) returns.push_back(ret);
    for (ReturnInst* ret : returns) {
      auto* call = dyn_cast_or_null<CallInst>(ret->getPrevNode());
      Function* next = call ? call->getCalledFunction() : nullptr;
      IRBuilder<> b(ret);
      if (next && ret->getReturnValue() == call && is_lifted_function(*next)) {
        b.SetInsertPoint(call);
        SmallVector<Value*, kFirstRegisterArg + kRegisterCount> args{
            call->getArgOperand(kStateArg), call->getArgOperand(kPcArg), entry.getArg(kFlagsDeadAtArg)};
        args.append(load_registers(b, call->getArgOperand(kStateArg)));
        CallInst* handover = b.CreateCall(type_, entry_of(*next), args);
        use_direct_convention(*handover, convention_);
        handover->setTailCallKind(CallInst::TCK_MustTail);
        b.CreateRet(handover);
        ret->eraseFromParent();
        call->eraseFromParent();
        continue;
      }
      Value* state = entry.getArg(kStateArg);
      const SmallVector<Value*, kRegisterCount> registers = load_registers(b, state);
      Value* eip = load_eip(b, state);
      b.CreateRet(registers_result(b, cast<StructType>(type_->getReturnType()), registers, eip));
      ret->eraseFromParent();
    }
  }

  // The function's new body: a tail call of the body that every wrapper of the module
  // shares, with its own direct entry.
  void write_wrapper(Function& function) {
    function.addFnAttr(kDirectWrapper);
    function.removeFnAttr(Attribute::OptimizeNone);  // an unoptimised body keeps its entry's
    function.removeFnAttr(Attribute::NoInline);
    IRBuilder<> b(BasicBlock::Create(module_.getContext(), "", &function));
    CallInst* call = b.CreateCall(enter_direct(), {function.getArg(kStateArg), function.getArg(kPcArg),
                                                   function.getArg(kMemoryArg), entry_of(function)});
    call->setTailCall();
    b.CreateRet(call);
  }

  // What a wrapper does, once for the module (the wrappers differ only in the direct entry,
  // its last parameter): the registers and the flags-dead address from the state, the
  // direct entry, the registers back into the state.
  Function* enter_direct() {
    if (Function* shared = module_.getFunction(kEnterDirect)) return shared;
    LLVMContext& context = module_.getContext();
    Type* ptr = PointerType::getUnqual(context);
    auto* type = FunctionType::get(ptr, {ptr, Type::getInt32Ty(context), ptr, ptr}, false);
    Function* shared = Function::Create(type, GlobalValue::InternalLinkage, kEnterDirect, module_);
    shared->addFnAttr(Attribute::NoInline);
    const char* names[] = {"state", "pc", "memory", "entry"};
    for (unsigned i = 0; i < 4; ++i) shared->getArg(i)->setName(names[i]);
    IRBuilder<> b(BasicBlock::Create(context, "", shared));
    Value* state = shared->getArg(kStateArg);
    SmallVector<Value*, kFirstRegisterArg + kRegisterCount> args{state, shared->getArg(kPcArg),
                                                                 load_flags_dead_at(b, state)};
    args.append(load_registers(b, state));
    CallInst* call = b.CreateCall(type_, shared->getArg(3), args);
    use_direct_convention(*call, convention_);
    store_registers(b, state, call);
    b.CreateRet(shared->getArg(kMemoryArg));
    return shared;
  }

  // The table of {function, direct entry} pairs that a constructor hands to the runtime.
  void register_entries(const std::vector<Function*>& functions) {
    LLVMContext& context = module_.getContext();
    Type* ptr = PointerType::getUnqual(context);
    StructType* pair_type = StructType::get(context, {ptr, ptr});
    std::vector<Constant*> pairs;
    for (Function* function : functions) pairs.push_back(ConstantStruct::get(pair_type, {function, entry_of(*function)}));
    auto* table_type = ArrayType::get(pair_type, pairs.size());
    auto* table = new GlobalVariable(module_, table_type, true, GlobalValue::InternalLinkage,
                                     ConstantArray::get(table_type, pairs), "__vl_direct_entries");
    table->setAlignment(Align(8));
    register_on_load(module_, "vl_register_direct_entries", table, pairs.size());
  }

 private:
  Module& module_;
  DirectConvention convention_;
  FunctionType* type_;
};

// The parameters of a direct entry: the state, pc and flags-dead address, then the
// registers.
SmallVector<Type*, kFirstRegisterArg + kRegisterCount> direct_parameters(LLVMContext& context) {
  Type* i32 = Type::getInt32Ty(context);
  SmallVector<Type*, kFirstRegisterArg + kRegisterCount> params{PointerType::getUnqual(context), i32, i32};
  params.append(kRegisterCount, i32);
  return params;
}

}  // namespace

StructType* direct_result_type(LLVMContext& context, const DirectConvention& convention) {
  if (convention.mirrored_result) return StructType::get(context, direct_parameters(context));
  return StructType::get(context, SmallVector<Type*, kRegisterCount>(kRegisterCount, Type::getInt32Ty(context)));
}

FunctionType* direct_function_type(LLVMContext& context, const DirectConvention& convention) {
  return FunctionType::get(direct_result_type(context, convention), direct_parameters(context), false);
}

bool is_direct_function_type(const FunctionType* type) {
  const auto* result = dyn_cast<StructType>(type->getReturnType());
  if (type->isVarArg() || result == nullptr || type->params() != ArrayRef(direct_parameters(type->getContext())))
    return false;
  DirectConvention mirrored;
  mirrored.mirrored_result = true;
  return result == direct_result_type(type->getContext(), {}) || result == direct_result_type(type->getContext(), mirrored);
}

ResultLayout result_layout(const Type* result) {
  if (result->getStructNumElements() == kFirstRegisterArg + kRegisterCount) return {kFirstRegisterArg, true, kPcArg};
  return {};
}

FunctionCallee direct_call_marker(Module& module, const DirectConvention& convention) {
  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  SmallVector<Type*, kFirstRegisterArg + 1 + kRegisterCount> params{ptr, Type::getInt32Ty(context), ptr, ptr};
  params.append(kRegisterCount, Type::getInt32Ty(context));
  return module.getOrInsertFunction(kCallDirect, FunctionType::get(direct_result_type(context, convention), params, false));
}

DirectConvention direct_convention(const Triple& target) {
  if (target.getArch() == Triple::x86_64) return {CallingConv::X86_RegCall, true, true};
  if (target.isAArch64()) return {CallingConv::PreserveNone, false, false};
  return {};
}

void use_direct_convention(Function& entry, const DirectConvention& convention) {
  entry.setCallingConv(convention.calling_convention);
  entry.addFnAttr(kDirectEntry);
}

void use_direct_convention(CallBase& call, const DirectConvention& convention) {
  call.setCallingConv(convention.calling_convention);
}

SmallVector<Value*, kRegisterCount> load_registers(IRBuilder<>& b, Value* state) {
  SmallVector<Value*, kRegisterCount> registers;
  for (uint64_t offset : kRegisterOffsets)
    registers.push_back(b.CreateAlignedLoad(b.getInt32Ty(), state_field(b, state, offset), Align(4)));
  return registers;
}

Value* load_eip(IRBuilder<>& b, Value* state) {
  return b.CreateAlignedLoad(b.getInt32Ty(), state_field(b, state, kEip), Align(4));
}

Value* load_flags_dead_at(IRBuilder<>& b, Value* state) {
  return b.CreateAlignedLoad(b.getInt32Ty(), state_field(b, state, offsetof(State, flags_dead_at)), Align(4),
                             "flags_dead_at");
}

void store_registers(IRBuilder<>& b, Value* state, Value* result) {
  const ResultLayout layout = result_layout(result->getType());
  for (unsigned i = 0; i < kRegisterCount; ++i)
    b.CreateAlignedStore(b.CreateExtractValue(result, layout.first_register + i),
                         state_field(b, state, kRegisterOffsets[i]), Align(4));
  if (layout.has_eip) b.CreateAlignedStore(b.CreateExtractValue(result, layout.eip), state_field(b, state, kEip), Align(4));
}

Value* registers_result(IRBuilder<>& b, StructType* type, ArrayRef<Value*> registers, Value* eip) {
  const ResultLayout layout = result_layout(type);
  Value* result = PoisonValue::get(type);
  for (unsigned i = 0; i < kRegisterCount; ++i) result = b.CreateInsertValue(result, registers[i], layout.first_register + i);
  if (layout.has_eip) result = b.CreateInsertValue(result, eip, layout.eip);
  return result;
}

namespace {

// The bridge for calls of `callee` (null: the C function comes first among the
// parameters) of type `type`.
Function* c_call_bridge(Module& module, Function* callee, FunctionType* type, const DirectConvention& convention) {
  SmallVector<Type*, 8> params;
  if (callee == nullptr) params.push_back(PointerType::getUnqual(module.getContext()));
  params.append(type->param_begin(), type->param_end());
  FunctionType* bridge_type = FunctionType::get(type->getReturnType(), params, false);
  std::string name = callee ? ("__vl_c_call." + callee->getName()).str() : "__vl_c_call";
  for (unsigned n = 0;; ++n) {
    const std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
    Function* existing = module.getFunction(candidate);
    if (existing == nullptr) {
      name = candidate;
      break;
    }
    if (existing->getFunctionType() == bridge_type) return existing;
  }
  Function* bridge = Function::Create(bridge_type, GlobalValue::InternalLinkage, name, module);
  bridge->setCallingConv(convention.calling_convention);
  bridge->setUWTableKind(UWTableKind::Async);  // host exceptions pass through it
  bridge->addFnAttr(Attribute::NoInline);
  IRBuilder<> b(BasicBlock::Create(module.getContext(), "", bridge));
  SmallVector<Value*, 8> args;
  for (unsigned i = callee ? 0 : 1; i < bridge->arg_size(); ++i) args.push_back(bridge->getArg(i));
  CallInst* call = b.CreateCall(type, callee ? static_cast<Value*>(callee) : bridge->getArg(0), args);
  call->setTailCallKind(CallInst::TCK_NoTail);  // the bridge keeps the registers C does not
  if (type->getReturnType()->isVoidTy())
    b.CreateRetVoid();
  else
    b.CreateRet(call);
  return bridge;
}

}  // namespace

size_t bridge_c_calls(Module& module, const DirectConvention& convention) {
  if (!convention.bridges_c_calls) return 0;
  // Calls of the C library stay: the code generator knows some of them (sqrt becomes an
  // instruction), and the rest are rare in lifted code.
  const TargetLibraryInfoImpl library_info(module.getTargetTriple());
  const TargetLibraryInfo library(library_info);
  const auto bridged = [&](const CallBase& call) {
    if (call.getCallingConv() != CallingConv::C || call.isInlineAsm() || isa<IntrinsicInst>(call)) return false;
    LibFunc known;
    const Function* callee = call.getCalledFunction();
    return callee == nullptr || !library.getLibFunc(*callee, known);
  };
  std::vector<CallBase*> calls;
  for (Function& function : module) {
    if (function.isDeclaration() || function.getCallingConv() != convention.calling_convention) continue;
    for (BasicBlock& block : function)
      for (Instruction& inst : block)
        if (auto* call = dyn_cast<CallBase>(&inst); call && bridged(*call)) calls.push_back(call);
  }
  for (CallBase* call : calls) {
    Function* callee = call->getCalledFunction();
    Function* bridge = c_call_bridge(module, callee, call->getFunctionType(), convention);
    if (callee == nullptr) {
      // The C function becomes the bridge's first argument.
      SmallVector<Value*, 8> args{call->getCalledOperand()};
      args.append(call->arg_begin(), call->arg_end());
      CallBase* bridged = nullptr;
      IRBuilder<> b(call);
      if (auto* invoke = dyn_cast<InvokeInst>(call))
        bridged = b.CreateInvoke(bridge, invoke->getNormalDest(), invoke->getUnwindDest(), args);
      else
        bridged = b.CreateCall(bridge, args);
      bridged->setCallingConv(convention.calling_convention);
      bridged->takeName(call);
      call->replaceAllUsesWith(bridged);
      call->eraseFromParent();
      continue;
    }
    call->setCalledFunction(bridge);
    call->setCallingConv(convention.calling_convention);
    if (auto* tail = dyn_cast<CallInst>(call)) tail->setTailCallKind(CallInst::TCK_None);
  }
  return calls.size();
}

bool is_direct_call(const CallBase& call) {
  const Function* callee = call.getCalledFunction();
  return callee != nullptr && (callee->hasFnAttribute(kDirectEntry) || callee->getName() == kCallDirect);
}

bool passed_to_direct_entry(uint64_t start, uint64_t end) {
  return within_register(start, end) || (start >= kEip && end <= kEip + 4);
}

bool returned_by_direct_entry(const Function& entry, uint64_t start, uint64_t end) {
  return within_register(start, end) ||
         (result_layout(entry.getReturnType()).has_eip && start >= kEip && end <= kEip + 4);
}

size_t make_direct_entries(Module& module, const DirectConvention& convention) {
  std::vector<Function*> functions;
  for (Function& function : module)
    if (!function.isDeclaration() && is_lifted_function(function)) functions.push_back(&function);
  if (functions.empty()) return 0;
  DirectEntries entries(module, convention);
  for (Function* function : functions) entries.move_body(*function);
  for (Function* function : functions) entries.rewrite_returns(*function);
  for (Function* function : functions) entries.write_wrapper(*function);
  entries.register_entries(functions);
  return functions.size();
}

}  // namespace vl::recomp
