// The converter's command line: option syntax, number and address-list parsing, the usage text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::converter {

// The parsed command line, built once and handed read-only to the commands.
struct Args {
  std::string command;                        // first argument after the program name
  std::map<std::string, std::string> options;  // name (without "--") to value; last one wins
  std::vector<std::string> positionals;

  std::optional<std::string> get(const std::string& name) const;
  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// Parses the arguments after the program name (the first is the command word).
Args parse_args(std::span<const std::string_view> arguments);

// Leading decimal digits of the text; the default when absent, when no digit starts
// the text, or when the number does not fit in 64 bits.
uint64_t to_size(const std::optional<std::string>& text, uint64_t fallback);

// "--opt" as the signed 32-bit level: a value too large for the field saturates at
// the highest level instead of wrapping.
int32_t opt_level(const std::optional<std::string>& text);

// The comma-separated hexadecimal list of "--only" (each piece optionally "0x"-prefixed).
std::vector<uint32_t> parse_addresses(const std::optional<std::string>& text);

// The addresses of a tso file, one per line; empty when the file cannot be opened.
std::vector<uint32_t> read_tso_file(const std::filesystem::path& path);

// The eight lines of the usage text, each with its line feed.
extern const char kUsage[];
void print_usage();

}  // namespace vl::converter
