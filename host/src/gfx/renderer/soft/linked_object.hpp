// A relocatable object, as clang -c makes it, linked into this process's memory with
// LLVM's JITLink: its sections placed and protected as they say (code executable, constants
// read-only), its relocations applied, and the symbols it leaves undefined (the C
// library's math and memory functions) taken from the process. This stands in for making
// a shared object with a linker and loading it with dlopen, without starting a linker.
#pragma once

#include "vl/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vl::gfx::soft {

// Exported from the shared library that holds LLVM's linker (see CMakeLists.txt).
class __attribute__((visibility("default"))) LinkedObject {
 public:
  // Fails with JITLink's reason (a damaged object, a relocation it does not know, a symbol
  // the process does not have), or for an object with static initialisers or finalisers,
  // which are not run.
  static Result<std::unique_ptr<LinkedObject>> link(std::string_view object);
  ~LinkedObject();

  // The address of a symbol the object exports (of default visibility), or null.
  void* symbol(const std::string& name) const;

  struct Memory;

 private:
  LinkedObject(std::unique_ptr<Memory> memory, std::unordered_map<std::string, void*> symbols);

  std::unique_ptr<Memory> memory_;
  std::unordered_map<std::string, void*> symbols_;
};

}  // namespace vl::gfx::soft
