// Helpers for the compile tests: scratch folders and external LLVM tools.
#pragma once

#include <filesystem>
#include <string>

#include "vl/recomp/compile_module.hpp"

namespace vl::test {

// A fresh folder for one test, removed with the object.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Runs a shell command; its standard output, or the text "exit N" after it on failure.
std::string run(const std::string& command);

std::string quote(const std::filesystem::path& path);

std::string read_text(const std::filesystem::path& path);

// compile_module with the usual test defaults: the host target and its intrinsics.
recomp::CompileOptions options_for(const std::filesystem::path& input,
                                   const std::filesystem::path& out);

std::filesystem::path data(const std::string& name);

}  // namespace vl::test
