/*
 * Turns IR text into callable machine code with LLVM's ORC LLJIT. The constructor parses the text,
 * lets the caller's prepare step rewrite the module, prints and verifies the result, and then
 * hands it to the engine together with the host symbols. jit_ is set only after all of that has
 * succeeded, so after a failure address returns nullptr and the failure is already recorded in the
 * running test. The printed text is taken after the rewrite and before verification, so it can be
 * shown even for a module that was rejected.
 */
#include "jit.hpp"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/ExecutionEngine/Orc/AbsoluteSymbols.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

namespace vl::recomp::testing {

std::unique_ptr<llvm::Module> parse_ir(const std::string& text, llvm::LLVMContext& context) {
  llvm::SMDiagnostic diagnostic;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, diagnostic, context);
  if (!module) {
    std::string message;
    llvm::raw_string_ostream out(message);
    diagnostic.print("test", out);
    ADD_FAILURE() << message;
  }
  return module;
}

Jit::Jit(const std::string& ir, const std::function<void(llvm::Module&)>& prepare,
         const std::map<std::string, void*>& host) {
  // The initialiser of a static local runs once per process, so further Jit objects skip the
  // target setup.
  static const bool initialised = [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    return true;
  }();
  (void)initialised;

  auto context = std::make_unique<llvm::LLVMContext>();
  std::unique_ptr<llvm::Module> module = parse_ir(ir, *context);
  // parse_ir has already recorded the failure with the parser's message.
  if (!module) return;
  if (prepare) prepare(*module);
  llvm::raw_string_ostream printed(printed_);
  module->print(printed, nullptr);
  std::string problems;
  llvm::raw_string_ostream problem_stream(problems);
  if (llvm::verifyModule(*module, &problem_stream)) {
    ADD_FAILURE() << "module does not verify:\n" << problems << "\n" << printed_;
    return;
  }

  auto jit = llvm::orc::LLJITBuilder().create();
  if (!jit) {
    ADD_FAILURE() << llvm::toString(jit.takeError());
    return;
  }
  llvm::orc::SymbolMap symbols;
  for (const auto& [name, pointer] : host) {
    // Mangling adds the platform's symbol prefix, such as the leading underscore on macOS; without
    // it the module's declarations would not find the host functions.
    symbols[(*jit)->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr::fromPtr(pointer),
                                              llvm::JITSymbolFlags::Exported};
  }
  if (auto error = (*jit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
    ADD_FAILURE() << llvm::toString(std::move(error));
    return;
  }
  // A module must not outlive its context, so both are handed over together; neither local may be
  // used after this line.
  llvm::orc::ThreadSafeModule unit(std::move(module), llvm::orc::ThreadSafeContext(std::move(context)));
  if (auto error = (*jit)->addIRModule(std::move(unit))) {
    ADD_FAILURE() << llvm::toString(std::move(error));
    return;
  }
  jit_ = std::move(*jit);
}

Jit::~Jit() = default;

void* Jit::address(const std::string& name) {
  if (!jit_) return nullptr;
  auto symbol = jit_->lookup(name);
  // LLJIT compiles on lookup, so besides a missing name, an unresolved host symbol shows up here.
  if (!symbol) {
    ADD_FAILURE() << llvm::toString(symbol.takeError());
    return nullptr;
  }
  return symbol->toPtr<void*>();
}

}  // namespace vl::recomp::testing
