// Runs LLVM IR on this machine for the tests of the IR passes and of lifted code: one ORC
// JIT over the host target. Every failure (IR that does not parse or verify, a symbol that
// does not resolve) is a test failure.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace llvm {
class LLVMContext;
class Module;
namespace orc {
class LLJIT;
}
}  // namespace llvm

namespace vl::testkit {

// Parses IR text into a module (null, and a test failure, on an error).
std::unique_ptr<llvm::Module> parse_ir(const std::string& text, llvm::LLVMContext& context);

// Gives a module this machine's target triple and data layout, which the JIT compiles for,
// so that passes run before compiling see the layout the code will have.
void target_host(llvm::Module& module);

class Jit {
 public:
  // Host functions and data by name: what the module's declarations bind to, before the
  // symbols of the test program itself.
  using Symbols = std::map<std::string, void*>;

  // Parses `ir`, hands the module to `prepare` (the pass under test), then compiles it.
  Jit(const std::string& ir, const std::function<void(llvm::Module&)>& prepare, const Symbols& host = {});
  // Compiles a module the test built.
  Jit(std::unique_ptr<llvm::LLVMContext> context, std::unique_ptr<llvm::Module> module, const Symbols& host = {});
  ~Jit();
  Jit(const Jit&) = delete;
  Jit& operator=(const Jit&) = delete;

  // The address of a symbol of the module; null, and a test failure, when it is missing.
  void* address(const std::string& name);
  template <class F>
  F* function(const std::string& name) {
    return reinterpret_cast<F*>(address(name));
  }

  bool ok() const { return jit_ != nullptr; }
  // The module as the IR-text constructor compiled it, for failure messages.
  const std::string& ir() const { return printed_; }

 private:
  void compile(std::unique_ptr<llvm::LLVMContext> context, std::unique_ptr<llvm::Module> module,
               const Symbols& host);

  std::unique_ptr<llvm::orc::LLJIT> jit_;
  std::string printed_;
};

}  // namespace vl::testkit
