// Runs a small IR module on this machine, after the pass under test, so that tests
// can compare what the rewritten code computes.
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

namespace vl::recomp::testing {

// Parses IR text into a module (returns nullptr and fails the test on an error).
std::unique_ptr<llvm::Module> parse_ir(const std::string& text, llvm::LLVMContext& context);

class Jit {
 public:
  // Parses `ir`, hands the module to `prepare`, verifies it and compiles it. `host`
  // gives the addresses of the host functions that the module declares.
  Jit(const std::string& ir, const std::function<void(llvm::Module&)>& prepare,
      const std::map<std::string, void*>& host = {});
  ~Jit();

  // The address of a function of the module; fails the test and returns nullptr
  // when it is missing.
  void* address(const std::string& name);
  template <class F>
  F* function(const std::string& name) {
    return reinterpret_cast<F*>(address(name));
  }

  bool ok() const { return jit_ != nullptr; }
  // The module as it was compiled, for failure messages.
  const std::string& ir() const { return printed_; }

 private:
  std::unique_ptr<llvm::orc::LLJIT> jit_;
  std::string printed_;
};

}  // namespace vl::recomp::testing
