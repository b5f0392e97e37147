/*
 * Compiles LLVM IR into host code that tests can call. Both constructors end in compile, which
 * verifies the module, creates an LLJIT, defines the caller's symbols and adds the module; address
 * then looks functions up by name. The failures handled here are recorded as gtest failures
 * instead of being thrown. They leave jit_ null, and address answers null in that state.
 */
#include "vl/testkit/jit.hpp"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/ExecutionEngine/Orc/AbsoluteSymbols.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

namespace vl::testkit {

namespace {

// The function-local static runs the lambda once, however many callers there are. LLVM must have
// the native target registered before a target machine or an LLJIT can be made.
void initialise_native_target() {
  static const bool initialised = [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    return true;
  }();
  (void)initialised;
}

}  // namespace

// Returns null after recording the diagnostic when the text does not parse. The module refers to
// types and constants owned by context, so context must outlive it.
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

// On failure the module keeps the layout and triple it came with.
void target_host(llvm::Module& module) {
  initialise_native_target();
  auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!builder) {
    ADD_FAILURE() << llvm::toString(builder.takeError());
    return;
  }
  auto machine = builder->createTargetMachine();
  if (!machine) {
    ADD_FAILURE() << llvm::toString(machine.takeError());
    return;
  }
  module.setDataLayout((*machine)->createDataLayout());
  module.setTargetTriple((*machine)->getTargetTriple());
}

Jit::Jit(const std::string& ir, const std::function<void(llvm::Module&)>& prepare, const Symbols& host) {
  auto context = std::make_unique<llvm::LLVMContext>();
  std::unique_ptr<llvm::Module> module = parse_ir(ir, *context);
  if (!module) return;
  if (prepare) prepare(*module);
  // Printed after prepare has run, so printed_ shows the IR that is about to be compiled, and
  // compile can quote it if verification fails.
  llvm::raw_string_ostream printed(printed_);
  module->print(printed, nullptr);
  compile(std::move(context), std::move(module), host);
}

Jit::Jit(std::unique_ptr<llvm::LLVMContext> context, std::unique_ptr<llvm::Module> module, const Symbols& host) {
  compile(std::move(context), std::move(module), host);
}

Jit::~Jit() = default;

void Jit::compile(std::unique_ptr<llvm::LLVMContext> context, std::unique_ptr<llvm::Module> module,
                  const Symbols& host) {
  initialise_native_target();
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
  llvm::orc::JITDylib& dylib = (*jit)->getMainJITDylib();
  llvm::orc::SymbolMap symbols;
  // Defined before the process generator is added. A generator is asked only for names the dylib
  // lacks, so a host symbol wins over a process symbol of the same name.
  for (const auto& [name, pointer] : host) {
    symbols[(*jit)->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr::fromPtr(pointer),
                                              llvm::JITSymbolFlags::Exported};
  }
  if (auto error = dylib.define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
    ADD_FAILURE() << llvm::toString(std::move(error));
    return;
  }
  auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
      (*jit)->getDataLayout().getGlobalPrefix());
  if (!process) {
    ADD_FAILURE() << llvm::toString(process.takeError());
    return;
  }
  dylib.addGenerator(std::move(*process));
  llvm::orc::ThreadSafeModule unit(std::move(module), llvm::orc::ThreadSafeContext(std::move(context)));
  if (auto error = (*jit)->addIRModule(std::move(unit))) {
    ADD_FAILURE() << llvm::toString(std::move(error));
    return;
  }
  // Set as the last step, so a non-null jit_ means that every earlier step succeeded.
  jit_ = std::move(*jit);
}

void* Jit::address(const std::string& name) {
  if (!jit_) return nullptr;
  // LLJIT compiles a module when one of its symbols is first looked up, so an unresolved external
  // shows up here and not in compile.
  auto symbol = jit_->lookup(name);
  if (!symbol) {
    ADD_FAILURE() << llvm::toString(symbol.takeError());
    return nullptr;
  }
  return symbol->toPtr<void*>();
}

}  // namespace vl::testkit
