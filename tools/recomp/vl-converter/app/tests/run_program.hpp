// Test helpers: run a program and capture what it prints; scratch folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::converter::testing {

struct Ran {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

Ran run_program(const std::vector<std::string>& arguments);

// vl-converter from the build, with the given arguments.
Ran run_converter(const std::vector<std::string>& arguments);

// Every line of the text parsed as one JSON object (a line that does not parse fails the test).
std::vector<nlohmann::json> parse_events(const std::string& text);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vl::converter::testing
