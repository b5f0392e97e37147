/*
 * Turns the raw argument list into a command word, an option map and positionals, and turns option
 * texts into numbers and address lists. parse_args checks no names, so an unknown option is simply
 * stored, and the number readers yield a default, a limit or 0 on bad text instead of an error.
 * read_tso_file reuses the address-list parser by joining the lines of its file with commas.
 */
#include "args.hpp"

#include <cstdio>
#include <fstream>
#include <limits>

namespace vl::converter {

namespace {

bool is_option(std::string_view arg) { return arg.size() >= 2 && arg.substr(0, 2) == "--"; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hexadecimal digits up to the first other character: "0x1Fz" gives 0x1F. Only a lowercase
// "0x" is stripped, so "0X1F" stops at the X and gives 0.
uint32_t parse_address(std::string_view piece) {
  if (piece.size() >= 2 && piece.substr(0, 2) == "0x") piece.remove_prefix(2);
  uint64_t value = 0;
  size_t i = 0;
  for (; i < piece.size() && hex_digit(piece[i]) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(hex_digit(piece[i]));
    // Checked after every digit, so the value stays below 2^36 and the 64-bit arithmetic cannot
    // wrap.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);  // no leading digit leaves it at 0
}

}  // namespace

std::optional<std::string> Args::get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

Args parse_args(std::span<const std::string_view> arguments) {
  Args args;
  if (arguments.empty()) return args;
  args.command = std::string(arguments[0]);
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    if (!is_option(arg)) {
      args.positionals.emplace_back(arg);
      continue;
    }
    std::string_view body = arg.substr(2);
    std::string name, value;
    // Only the first '=' splits: "--out=a=b" gives the name "out" and the value "a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    } else {
      name = body;
      // Without '=', the next argument becomes the value unless it begins with "--": "--json --opt
      // 3" leaves json empty and sets opt to "3".
      if (i + 1 < arguments.size() && !is_option(arguments[i + 1])) value = arguments[++i];
    }
    args.options[name] = std::move(value);
  }
  return args;
}

uint64_t to_size(const std::optional<std::string>& text, uint64_t fallback) {
  if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return fallback;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 still fits,
    // while 6 returns the fallback.
    if (value > (kMax - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value;
}

// An absent value gives level 2, and 3000000000 gives 2147483647.
int32_t opt_level(const std::optional<std::string>& text) {
  uint64_t level = to_size(text, 2);
  constexpr auto kMax = std::numeric_limits<int32_t>::max();
  return level > static_cast<uint64_t>(kMax) ? kMax : static_cast<int32_t>(level);
}

std::vector<uint32_t> parse_addresses(const std::optional<std::string>& text) {
  std::vector<uint32_t> out;
  if (!text || text->empty()) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // An empty piece still adds an entry: "10,,20" gives 0x10, 0 and 0x20.
    out.push_back(parse_address(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);  // a final comma leaves nothing and starts no piece
  }
  return out;
}

std::vector<uint32_t> read_tso_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string joined, line;
  while (std::getline(in, line)) {
    // An empty line would otherwise become an empty piece and add address 0.
    if (line.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += line;
  }
  return parse_addresses(joined);
}

const char kUsage[] =
    "usage:\n"
    "  vl-converter build   --exe <gta_sa.exe> --analysis <dir> --runtime <guest_intrinsics.bc> --out <dir>\n"
    "                    [--jobs N] [--shard-size N] [--limit N] [--only 0xADDR,...] [--opt N] [--manifest <dir>]\n"
    "                    [--semantics <dir>] [--linker <ld64.lld>] [--json]\n"
    "  vl-converter lift    --exe <gta_sa.exe> --analysis <dir> --out <dir> [--shard-size N] [--limit N]\n"
    "  vl-converter compile --runtime <bc> --out <file.o> [--opt N] [--emit-ir] [--tso-file <tso.txt>] <module.bc>\n"
    "  vl-converter link    --out <dir> [--linker <ld64.lld>]\n"
    "  --json prints one JSON event per line on stdout: stage, progress {done,total}, error {message,fix}, result\n";

// Written to stderr because stdout carries the JSON events under --json.
void print_usage() { std::fputs(kUsage, stderr); }

}  // namespace vl::converter
