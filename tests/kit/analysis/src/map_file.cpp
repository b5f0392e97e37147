/*
 * Turns the text of a link map into sections and symbols, and derives from these the functions and
 * computed jumps of the program. Lines are recognized by the shape of their words, not by the
 * heading they stand under, so public and static symbols go through the same path. Symbol names
 * then decide what an address means, and section sizes bound the last function of each section.
 * The results go out as JSON, or as addresses put into a template.
 */
#include "vl/testkit/map_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vl::testkit {

namespace {

// False for an empty text, so a caller that checks here first never gives hex() a text without
// digits, on which std::stoull throws.
bool all_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

uint64_t hex(std::string_view s) { return std::stoull(std::string(s), nullptr, 16); }

// "SSSS:OOOOOOOO": a section number and an offset in it.
bool split_location(std::string_view token, uint16_t& section, uint32_t& offset) {
  // The length is 4 + 1 + 8 characters. It is checked first, so the index and the substrings stay
  // in range, and so many digits fit the 16-bit and 32-bit results.
  if (token.size() != 13 || token[4] != ':' || !all_hex(token.substr(0, 4)) || !all_hex(token.substr(5))) return false;
  section = static_cast<uint16_t>(hex(token.substr(0, 4)));
  offset = static_cast<uint32_t>(hex(token.substr(5)));
  return true;
}

// Takes off one underscore at most: "__x" becomes "_x", and ".Llocal" stays as it is.
std::string_view bare(std::string_view name) { return name.starts_with('_') ? name.substr(1) : name; }

std::string hex_address(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", a);
  return text;
}

}  // namespace

// Symbols that share an address each add an entry, so the result can hold duplicates.
std::vector<uint32_t> MapFile::addresses(std::string_view prefix) const {
  std::vector<uint32_t> out;
  for (const MapSymbol& s : symbols)
    if (bare(s.name).starts_with(prefix)) out.push_back(s.address);
  std::sort(out.begin(), out.end());
  return out;
}

// Compares the whole linked name, underscore included. When a name occurs twice, the first in file
// order wins.
std::optional<uint32_t> MapFile::address_of(std::string_view name) const {
  for (const MapSymbol& s : symbols)
    if (s.name == name) return s.address;
  return std::nullopt;
}

std::optional<MapFile> parse_map(std::string_view text) {
  MapFile map;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    uint16_t section;
    uint32_t offset;
    // Headings, blank lines and the "entry point at" line stop here, since their first word is no
    // location. Past this line both section and offset are set.
    if (t.size() < 3 || !split_location(t[0], section, offset)) continue;
    // A contribution has its length as second word, hex digits with an H after them ("00000040H");
    // a symbol line has the name there.
    if (t.size() >= 4 && t[1].size() > 1 && t[1].back() == 'H' && all_hex(std::string_view(t[1]).substr(0, t[1].size() - 1))) {
      MapSection& s = map.sections[section];
      if (s.name.empty()) {
        s.name = t[2];
        s.kind = t[3];
      }
      // Contributions add up to one section by their furthest end: 0x40 bytes at 0 and 0x10 at
      // 0x40 give a size of 0x50, in whichever order they come.
      s.size = std::max<uint32_t>(s.size, offset + static_cast<uint32_t>(hex(std::string_view(t[1]).substr(0, t[1].size() - 1))));
    } else if (t[2].size() == 16 && all_hex(t[2])) {
      map.symbols.push_back({t[1], section, offset, static_cast<uint32_t>(hex(t[2]))});
    }
  }
  if (map.sections.empty()) return std::nullopt;
  return map;
}

std::optional<MapFile> load_map(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::optional<MapFile> map = parse_map(text.str());
  if (!map) error = path + " has no section table";
  return map;
}

// Every name without a known prefix counts as a function, and a function ends the one before it. A
// new kind of label inside code therefore needs a case here, or it would cut functions short.
Role role_of(std::string_view name) {
  std::string_view n = bare(name);
  if (n.starts_with("jt_")) return Role::listed_jump;
  if (n.starts_with("jtu_")) return Role::unlisted_jump;
  if (n.starts_with("case_")) return Role::jump_target;
  if (n.starts_with("site_") || n.starts_with("xfer_") || n.starts_with("xret_")) return Role::inside;
  if (name.starts_with('.')) return Role::inside;  // the assembler's local labels
  if (n.starts_with("hidden_")) return Role::hidden_function;
  return Role::function;
}

AnalysisData analysis_from_map(const MapFile& map) {
  AnalysisData data;
  // Symbols of code sections, by address; functions end where the next one starts.
  std::vector<const MapSymbol*> code;
  for (const MapSymbol& s : map.symbols) {
    auto it = map.sections.find(s.section);
    if (it != map.sections.end() && it->second.kind == "CODE") code.push_back(&s);
  }
  // The map lists symbols out of address order, and static ones after the public ones, while the
  // search for a function's end below relies on ascending addresses.
  std::sort(code.begin(), code.end(), [](const MapSymbol* a, const MapSymbol* b) { return a->address < b->address; });
  auto starts_function = [](const MapSymbol* s) {
    Role r = role_of(s->name);
    return r == Role::function || r == Role::hidden_function;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const MapSymbol& s = *code[i];
    const MapSection& section = map.sections.at(s.section);
    switch (role_of(s.name)) {
      case Role::function: {
        // Address minus offset is where the section starts. For a function at 0x401030 with offset
        // 0x30 in a section of 0x50 bytes, the end is 0x401050 and the last byte 0x40104f.
        uint32_t end = s.address - s.offset + section.size;
        // Only a strictly higher address ends the function, so a second name for the same address
        // does not make it empty. Jump sites, targets and inner labels are passed over.
        for (size_t j = i + 1; j < code.size(); ++j)
          if (code[j]->section == s.section && code[j]->address > s.address && starts_function(code[j])) {
            end = code[j]->address;
            break;
          }
        data.functions.push_back({s.address, end - 1, section.name});
        break;
      }
      case Role::listed_jump:
      case Role::unlisted_jump: {
        AnalysisJump jump{s.address, {}};
        if (role_of(s.name) == Role::listed_jump) {
          // "_jt_sw" gives the prefix "case_sw_". The closing underscore keeps out the targets of
          // a jump whose name merely begins the same, such as "case_swap_0".
          std::string prefix = "case_" + std::string(bare(s.name).substr(3)) + "_";
          jump.targets = map.addresses(prefix);
        }
        data.jumps.push_back(std::move(jump));
        break;
      }
      // Hidden functions get no entry of their own, though they still end the function before
      // them.
      default:
        break;
    }
  }
  return data;
}

std::string meta_json(std::string_view sha256) {
  return nlohmann::json{{"exe_sha256", sha256}}.dump(2) + "\n";
}

std::string functions_json(const AnalysisData& data) {
  nlohmann::json list = nlohmann::json::array();
  // The ranges are built with explicit arrays: in plain braces, a pair that starts with a string
  // would become a JSON object.
  for (const AnalysisFunction& f : data.functions)
    list.push_back({{"entry", hex_address(f.entry)},
                    {"section", f.section},
                    {"ranges", nlohmann::json::array({nlohmann::json::array({hex_address(f.entry), hex_address(f.last)})})}});
  return nlohmann::json{{"functions", list}}.dump(2) + "\n";
}

std::string jumptables_json(const AnalysisData& data) {
  nlohmann::json list = nlohmann::json::array();
  for (const AnalysisJump& j : data.jumps) {
    // Made as an array from the start, so that a jump without targets is written as [] and not as
    // null.
    nlohmann::json targets = nlohmann::json::array();
    for (uint32_t t : j.targets) targets.push_back(hex_address(t));
    list.push_back({{"site", hex_address(j.site)}, {"targets", targets}});
  }
  return nlohmann::json{{"computed_jumps", list}}.dump(2) + "\n";
}

std::optional<std::string> fill_symbol_addresses(std::string_view text, const MapFile& map, std::string& missing) {
  std::string filled;
  for (size_t at = 0;;) {
    const size_t open = text.find("{{", at);
    if (open == std::string_view::npos) return filled.append(text.substr(at));
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      missing = std::string(text.substr(open));
      return std::nullopt;
    }
    const std::string name(text.substr(open + 2, close - open - 2));
    // The underscored name is tried first and wins when both exist; the plain one serves names
    // linked without an underscore, such as ".Llocal". Spaces inside the braces count as part of
    // the name.
    std::optional<uint32_t> address = map.address_of("_" + name);
    if (!address) address = map.address_of(name);
    if (!address) {
      missing = name;
      return std::nullopt;
    }
    // Copies the text between the last placeholder and this one, then the address. The search goes
    // on behind the "}}", so replaced text is not scanned again.
    filled.append(text.substr(at, open - at)).append(hex_address(*address));
    at = close + 2;
  }
}

}  // namespace vl::testkit
