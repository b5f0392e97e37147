// vl-runtime's command line: the start-up record Options (the process-wide run settings
// are filled alongside it), the parser and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host {

struct AddressRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
  bool operator==(const AddressRange&) const = default;
};

// The difference test's options, handed to it whole.
struct DiffTestOptions {
  std::string list;  // the --diff-test argument; non-empty runs the test instead of the game
  uint32_t iterations = 12;
  uint64_t seed = 1;
  bool verbose = false;
  uint32_t x87_args = 0;
  bool deep = false;
};

namespace shadow {
// The shadow check's options, handed to it whole.
struct Options {
  std::vector<AddressRange> ranges;
  uint64_t from = 0;
  uint32_t samples = 8;
  uint32_t every = 1;
  bool deep = false;
  std::vector<uint32_t> probes;
  std::vector<AddressRange> touch_ranges;
  uint32_t touch_value = 0;
};
}  // namespace shadow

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
