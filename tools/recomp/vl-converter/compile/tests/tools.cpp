#include "tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vl::test {

Scratch::Scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = std::filesystem::temp_directory_path() /
         ("vl-compile-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "." + info->name());
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (status != 0) output += "exit " + std::to_string(status);
  return output;
}

std::string quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string read_text(const std::filesystem::path& path) {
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
