// Helpers for the compile tests: external LLVM tools, files and the usual options.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vl/recomp/compile_module.hpp"

namespace vl::test {

// Runs a program (argv[0] a path) with the arguments; its standard output, followed by
// its standard error and the text "exit N" when it fails.
std::string run(const std::vector<std::string>& argv);

std::string read_text(const std::filesystem::path& path);

// compile_module with the usual test defaults: the host target and its intrinsics.
recomp::CompileOptions options_for(const std::filesystem::path& input,
                                   const std::filesystem::path& out);

std::filesystem::path data(const std::string& name);

}  // namespace vl::test
