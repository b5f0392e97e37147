// Reading lld-link's /map files of the synthetic executables, and the analysis data that
// follows from their symbol names (the naming rules are in tests/fixtures/scan/scan.s).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::testkit {

struct MapSymbol {
  std::string name;  // as linked, with the leading underscore
  uint16_t section = 0;  // 1-based section number
  uint32_t offset = 0;  // within the section
  uint32_t address = 0;  // image base + RVA
};

struct MapSection {
  std::string name;  // of its first contribution (".text")
  std::string kind;  // "CODE" or "DATA"
  uint32_t size = 0;  // the end of its last contribution
};

struct MapFile {
  std::map<uint16_t, MapSection> sections;
  std::vector<MapSymbol> symbols;  // in file order

  // The symbols whose name, after the leading underscore, starts with the prefix, by address.
  std::vector<uint32_t> addresses(std::string_view prefix) const;
  std::optional<uint32_t> address_of(std::string_view name) const;
};

// Parses the section table and the public and static symbol lists; nothing when the text
// has no section table.
std::optional<MapFile> parse_map(std::string_view text);
// Reads and parses a map file; nothing, with the reason in `error`, when it cannot be read
// or has no section table.
std::optional<MapFile> load_map(const std::string& path, std::string& error);

// What a symbol of a code section stands for, by its name.
enum class Role { function, hidden_function, listed_jump, unlisted_jump, jump_target, inside };
Role role_of(std::string_view name);

struct AnalysisFunction {
  uint32_t entry = 0;
  uint32_t last = 0;  // last byte of its one range
  std::string section;
};
struct AnalysisJump {
  uint32_t site = 0;
  std::vector<uint32_t> targets;  // empty for an unlisted jump
};
struct AnalysisData {
  std::vector<AnalysisFunction> functions;  // by address
  std::vector<AnalysisJump> jumps;  // by address
};

// Functions run up to the next function or hidden function of their section, or to its end.
AnalysisData analysis_from_map(const MapFile& map);

// The three JSON files of an analysis directory.
std::string meta_json(std::string_view sha256);
std::string functions_json(const AnalysisData& data);
std::string jumptables_json(const AnalysisData& data);

// A text with every "{{name}}" replaced by the address of the symbol _name (or name) as
// 0x%08x: how a synthetic program's patch manifest gets its sites. Nothing, with the
// name in `missing`, when a symbol is not in the map or a "{{" is not closed.
std::optional<std::string> fill_symbol_addresses(std::string_view text, const MapFile& map, std::string& missing);

}  // namespace vl::testkit
