// Moving lifted functions between modules and the bare cleanup of lifted code.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/Scalar/DCE.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Utils/Mem2Reg.h>

#include <string>

#include "vl/lifter/lifter.hpp"

namespace vl::lifter {

namespace {

// The counterpart of a global of the source module in `dest`: an existing global of the
// same name, else a declaration (functions) or a copy (constant data).
llvm::GlobalValue *CounterpartIn(llvm::Module &dest, llvm::GlobalValue *gv) {
  if (llvm::GlobalValue *existing = dest.getNamedValue(gv->getName())) return existing;
  if (auto *f = llvm::dyn_cast<llvm::Function>(gv)) {
    auto *decl = llvm::Function::Create(f->getFunctionType(), llvm::GlobalValue::ExternalLinkage, f->getName(), dest);
    decl->copyAttributesFrom(f);
    decl->setLinkage(llvm::GlobalValue::ExternalLinkage);
    return decl;
  }
  auto *var = llvm::cast<llvm::GlobalVariable>(gv);
  const bool copy = var->isConstant() && var->hasInitializer();
  auto *out = new llvm::GlobalVariable(dest, var->getValueType(), var->isConstant(),
                                       copy ? var->getLinkage() : llvm::GlobalValue::ExternalLinkage,
                                       copy ? var->getInitializer() : nullptr, var->getName());
  out->copyAttributesFrom(var);
  if (!copy) out->setLinkage(llvm::GlobalValue::ExternalLinkage);
  return out;
}

}  // namespace

void MoveFunctionIntoModule(llvm::Function *fn, llvm::Module *dest) {
  llvm::Module *src = fn->getParent();
  if (src == dest) return;
  const std::string name = fn->getName().str();

  // Code left behind keeps calling a declaration of the same name.
  if (!fn->use_empty()) {
    fn->setName(name + ".moving");
    auto *stay = llvm::Function::Create(fn->getFunctionType(), llvm::GlobalValue::ExternalLinkage, name, src);
    stay->copyAttributesFrom(fn);
    stay->setLinkage(llvm::GlobalValue::ExternalLinkage);
    fn->replaceAllUsesWith(stay);
  }
  fn->removeFromParent();
  fn->setName("");
  dest->getFunctionList().push_back(fn);
  if (llvm::Function *existing = dest->getFunction(name)) {
    existing->replaceAllUsesWith(fn);
    existing->eraseFromParent();
  }
  fn->setName(name);

  // Re-point every use of a global of the old module at its counterpart here.
  for (auto &block : *fn)
    for (auto &inst : block)
      for (unsigned i = 0; i < inst.getNumOperands(); ++i)
        if (auto *gv = llvm::dyn_cast<llvm::GlobalValue>(inst.getOperand(i)))
          if (gv->getParent() != dest) inst.setOperand(i, CounterpartIn(*dest, gv));
}

void OptimizeBareModule(llvm::Module &module) {
  llvm::PassBuilder pb;
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cam;
  llvm::ModuleAnalysisManager mam;
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cam, mam);

  llvm::FunctionPassManager fpm;
  fpm.addPass(llvm::PromotePass());
  fpm.addPass(llvm::EarlyCSEPass());
  fpm.addPass(llvm::SimplifyCFGPass());
  fpm.addPass(llvm::DCEPass());
  for (llvm::Function &f : module)
    if (!f.isDeclaration() && f.getName().starts_with("sub_")) fpm.run(f, fam);
}

}  // namespace vl::lifter
