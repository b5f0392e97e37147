// vl-runtime's command line: the start-up record Options (the process-wide run settings
// are filled alongside it), the parser and the usage text.
#pragma once

#include "vl/host/diff_mode.hpp"
#include "vl/host/shadow.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host {

struct Options {
  std::string game;
  std::string native;
  std::string manifest;
  std::string settings_schema;
  std::string settings;
  std::vector<std::string> sets;
  bool trace_imports = false;
  bool trace_interp = false;
  std::vector<uint32_t> interpret;
  std::vector<uint32_t> trace_pc;
  std::vector<AddressRange> interpret_ranges;
  DiffTestOptions diff;
  shadow::Options shadow;
};

// Reads the arguments after the program name into `options` and the process-wide
// Settings, and performs the immediate switches (--trap-nan, --ignore-user-input).
// False for a usage error: an unknown option, a missing or malformed value, or a missing
// --game or --native.
bool parse(int argc, const char* const* argv, Options& options);

// The one-line usage text, without its line end.
extern const std::string_view kUsage;

}  // namespace vl::host
