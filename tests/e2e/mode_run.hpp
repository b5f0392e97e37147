// What one vl-runtime run of an end-to-end program showed: its status, the program's own
// lines told apart from the runtime's, and what the start-up line says.
#pragma once

#include "run_program.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vl::host::testing {

struct ModeRun {
  int status = -1;
  std::vector<std::string> lines;  // the program's own lines, in order
  std::string log;                 // everything it printed, for failure messages
  std::string input_log;           // the "[INPUT] " lines
  long traces = -1, imports = -1;  // from the start-up line
  uint32_t entry = 0;
  int fallbacks = 0;  // addresses the runtime handed to the interpreter
};

// The game library without lifted functions for the fixture executable NAME.exe: with it
// every instruction of the program runs in the interpreter.
inline std::string interp_only_game(const std::string& fixture) {
  return std::string(VL_FIXTURES_DIR) + "/" + fixture + "-interp-only/libgta_sa_native.dylib";
}

// The runs that follow are headless, with their user-files folder under `home`: a
// window server the tests run beside would add its own events.
inline void run_headless_under(const std::filesystem::path& home) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The runtime's own lines start with "vl-runtime: ", a bracketed tag such as "[EXIT]"
// or, continuing a report, with spaces; the programs' lines never do. The guest's
// console reaches standard error.
inline bool runtime_line(const std::string& line) {
  static const std::regex tag(R"(^(vl-runtime: |\[[A-Z0-9_]+\] | ))");
  return std::regex_search(line, tag);
}

// What a run printed and how it ended.
inline ModeRun mode_run(const Outcome& o) {
  ModeRun run;
  run.status = o.status;
  run.log = o.err + o.out;
  static const std::regex startup(
      R"(^vl-runtime: guest base 0x[0-9a-f]+, ([0-9]+) traces, ([0-9]+) imports, entry 0x([0-9a-f]{8})$)");
  for (const std::string& line : split_lines(o.err + o.out)) {
    std::smatch m;
    if (std::regex_match(line, m, startup)) {
      run.traces = std::stol(m[1]);
      run.imports = std::stol(m[2]);
      run.entry = uint32_t(std::stoul(m[3], nullptr, 16));
    } else if (line.rfind("[INTERP] 0x", 0) == 0) {
      ++run.fallbacks;
    } else if (line.rfind("[INPUT] ", 0) == 0) {
      run.input_log += line + "\n";
    }
    if (!runtime_line(line)) run.lines.push_back(line);
  }
  return run;
}

}  // namespace vl::host::testing
