// Test helpers: run a program and capture what it prints; small files.
#pragma once

#include <sys/types.h>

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

// Starts vl-converter from the build with the given arguments, its standard output going
// nowhere and its standard error into `err`; gives its process id (-1 and a test failure
// when it cannot start).
pid_t start_converter(const std::vector<std::string>& arguments, const std::filesystem::path& err);

// Waits up to `seconds` for a started process to end and gives its exit_status; one that is
// still running is killed (with a test failure) and gives -1.
int wait_for(pid_t pid, int seconds);

// The processes whose command line holds an argument under `folder` (the converter's
// workers for an output folder there), read from /proc.
std::vector<pid_t> processes_using(const std::filesystem::path& folder);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vl::converter::testing
