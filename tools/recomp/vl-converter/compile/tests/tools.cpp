/*
 * Helpers that run LLVM's tools, read results back and prepare compile options. Failures of a tool
 * come back as text, so a test's comparison shows them.
 */
#include "tools.hpp"

#include <fstream>
#include <sstream>

#include "vl/child_process.hpp"

namespace vl::test {

std::string run(const std::vector<std::string>& argv) {
  const auto ran = run_child(argv);
  // The program did not run to an exit status, so its error text stands alone, without an exit
  // line.
  if (!ran) return ran.error();
  if (ran->status == 0) return ran->out;
  return ran->out + ran->err + "exit " + std::to_string(ran->status);
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

recomp::CompileOptions options_for(const std::filesystem::path& input,
                                   const std::filesystem::path& out) {
  recomp::CompileOptions options;
  options.input = input;
  options.runtime = VL_GUEST_INTRINSICS_HOST;
  options.out = out;
  options.target = recomp::Target::host;
  return options;
}

std::filesystem::path data(const std::string& name) {
  return std::filesystem::path(VL_COMPILE_TEST_DATA) / name;
}

}  // namespace vl::test
