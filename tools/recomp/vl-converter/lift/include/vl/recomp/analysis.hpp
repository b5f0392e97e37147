// The analysis data directory: the executable's functions with their extents, the jump
// tables of its computed jumps, the computed-jump sites without targets, and extra roots.
#pragma once

#include "vl/result.hpp"

#include <llvm/Support/JSON.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::recomp {

struct FunctionEntry {
  uint32_t entry = 0;
  uint32_t end = 0;  // one past the highest range end; 0 when no range is known
  std::string section;
};

struct Analysis {
  std::string exe_sha256;  // empty: data for any executable
  std::vector<FunctionEntry> functions;  // file order
  std::map<uint32_t, std::vector<uint32_t>> jump_tables;  // site -> targets, ascending
  std::vector<uint32_t> unresolved;  // computed-jump sites without targets, file order
  std::vector<uint32_t> extra_roots;  // file order
};

// The largest analysis file read (the game's data are a few MB): a larger one is refused
// before it is read, and so is a file that is not a regular file (a link to a device).
inline constexpr uint64_t kMaxAnalysisFileSize = uint64_t{64} << 20;
// The deepest nesting of arrays and objects an analysis JSON file may have (the formats
// nest four deep); deeper files are refused before they are parsed.
inline constexpr size_t kMaxJsonNesting = 64;

// Reads meta.json, functions.json, jumptables.json and the optional extra_roots.txt.
Result<Analysis> load_analysis(const std::filesystem::path& directory);

// Whether the analysis data were made from the executable with this SHA-256: an empty
// digest on either side matches anything, otherwise the texts must be equal byte for byte.
Status match_executable(const Analysis& analysis, const std::filesystem::path& directory,
                        std::string_view exe_sha256);

// Address text: "0x" and one to eight significant hex digits (either case), nothing else.
std::optional<uint32_t> parse_address(std::optional<std::string_view> text);

// One JSON file, whole: "cannot read {}: {}" or "cannot parse {}: {}" on failure.
Result<llvm::json::Value> read_json(const std::filesystem::path& path);

// Whether the arrays and objects of a JSON text nest at most `limit` deep; brackets inside
// strings do not count.
bool nesting_within(std::string_view text, size_t limit);

}  // namespace vl::recomp
