/*
 * Builds the signature shared by lifted functions and, for a table, emits a small internal
 * constructor that calls an external void registrar with the table pointer and its count.
 */
#include "lifted_functions.hpp"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

namespace vl::recomp {

using namespace llvm;

FunctionType* lifted_type(LLVMContext& context) {
  Type* ptr = PointerType::getUnqual(context);
  return FunctionType::get(ptr, {ptr, Type::getInt32Ty(context), ptr}, false);
}

void register_on_load(Module& module, StringRef registrar, GlobalVariable* table, size_t count) {
  LLVMContext& context = module.getContext();
  Type* ptr = PointerType::getUnqual(context);
  // An existing declaration of the registrar is reused, so several tables in one module can share
  // it.
  FunctionCallee callee = module.getOrInsertFunction(
      registrar, FunctionType::get(Type::getVoidTy(context), {ptr, Type::getInt32Ty(context)}, false));
  Function* constructor = Function::Create(FunctionType::get(Type::getVoidTy(context), false),
                                           GlobalValue::InternalLinkage, (table->getName() + "_ctor").str(), module);
  IRBuilder<> b(BasicBlock::Create(context, "", constructor));
  // The count is passed as 32 bits, so it must fit in them.
  b.CreateCall(callee, {table, b.getInt32(uint32_t(count))});
  b.CreateRetVoid();
  // Lower priorities run first, so 0 puts this ahead of constructors at the default 65535.
  appendToGlobalCtors(module, constructor, 0);
}

}  // namespace vl::recomp
