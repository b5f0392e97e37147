// Test helpers: run a program and capture what it prints; small files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vl/child_process.hpp"

namespace vl::converter::testing {

// How a program ended and what it printed; status -1 (and a test failure) when it could
// not be run.
using Ran = ChildResult;
Ran run_program(const std::vector<std::string>& arguments);

// vl-converter from the build, with the given arguments.
Ran run_converter(const std::vector<std::string>& arguments);

// Every line of the text parsed as one JSON object (a line that does not parse fails the test).
std::vector<nlohmann::json> parse_events(const std::string& text);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vl::converter::testing
