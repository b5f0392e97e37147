#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vl::converter::testing {

namespace fs = std::filesystem;

Ran run_program(const std::vector<std::string>& arguments) {
  auto ran = run_child(arguments);
  if (ran) return std::move(*ran);
  ADD_FAILURE() << ran.error();
  return Ran{-1, "", ""};
}

Ran run_converter(const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {VL_CONVERTER};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return run_program(full);
}

std::vector<nlohmann::json> parse_events(const std::string& text) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    try {
      events.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
    }
  }
  return events;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vl::converter::testing
