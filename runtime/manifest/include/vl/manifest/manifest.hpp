// The patch manifest: a directory of small files in a strict YAML subset that list
// byte patches, redirects, hooks and operand slots at guest addresses. Shared by the
// converter (lift-time entries) and the runtime (everything else).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::manifest {

// The numbers are fixed: other components store and switch on them.
enum class Kind : uint8_t {
  byte_patch = 0,
  nop = 1,
  data_poke = 2,
  call_redirect = 3,
  mid_hook = 4,
  func_replace = 5,
  operand_slot = 6,
  data_slot = 7,
  vtable_redirect = 8,
  imm_redirect = 9,
  marker = 10,
};

// The fix a patch belongs to.
enum class Source : uint8_t {
  stablepatch = 0,
  widescreen = 1,
  panorama = 2,
  native = 3,
};

struct KindName {
  std::string_view name;
  Kind kind;
};
struct SourceName {
  std::string_view name;
  Source source;
};

// Name lookup tables, in the order the names are searched ("marker" stands ninth but is 10).
inline constexpr KindName kKinds[] = {
    {"byte_patch", Kind::byte_patch},       {"nop", Kind::nop},
    {"data_poke", Kind::data_poke},         {"call_redirect", Kind::call_redirect},
    {"mid_hook", Kind::mid_hook},           {"func_replace", Kind::func_replace},
    {"operand_slot", Kind::operand_slot},   {"data_slot", Kind::data_slot},
    {"marker", Kind::marker},               {"vtable_redirect", Kind::vtable_redirect},
    {"imm_redirect", Kind::imm_redirect},
};
inline constexpr SourceName kSources[] = {
    {"stablepatch", Source::stablepatch},
    {"widescreen", Source::widescreen},
    {"panorama", Source::panorama},
    {"native", Source::native},
};

// Operand slots live at 0xE8000000 + 4 * site, so their sites must stay below this.
inline constexpr uint32_t kOperandSlotLimit = 0x02000000;

// The name of a kind or source; "?" for a number outside the enumeration.
std::string_view to_string(Kind kind);
std::string_view to_string(Source source);

// One patch at one guest address.
struct Entry {
  uint32_t addr = 0;
  Kind kind = Kind::byte_patch;
  Source source = Source::stablepatch;
  std::string group;  // never empty
  std::string target;  // native handler symbol or slot name
  std::vector<uint8_t> bytes;
  uint32_t len = 0;  // 0 when absent
  bool tso = false;  // the code here needs memory-ordering fences when lifted
  std::string setting;  // settings key that switches the entry; empty when absent
  std::vector<uint32_t> resume;  // where a mid-hook may resume
  std::string site;
  std::string notes;
  std::string file;  // name of the file the entry came from
  int32_t line = 0;  // line of the entry's "- " line, from 1

  // The number of bytes the entry covers at addr.
  uint32_t span() const;
  // Whether the converter builds the entry into the lifted code.
  bool lift_time() const;
};

struct Manifest {
  std::vector<Entry> entries;  // files in sorted order, entries in line order
};

// A problem located at a file and line (line 0: the directory or the file as a whole).
struct Diagnostic {
  std::string file;
  int32_t line = 0;
  std::string message;

  std::string text() const;  // "file:line: message"
  bool operator==(const Diagnostic&) const = default;
};

// A manifest when nothing was wrong, otherwise every diagnostic in the order found.
struct Loaded {
  Manifest manifest;  // empty whenever diagnostics is not
  std::vector<Diagnostic> diagnostics;

  bool ok() const { return diagnostics.empty(); }
  explicit operator bool() const { return ok(); }
};

// Parses the text of one file; `file` is the name recorded in entries and diagnostics.
Loaded parse(std::string_view text, std::string_view file);

// Loads every ".yaml" and ".yml" regular file of a directory, in byte order of their names.
Loaded load_directory(const std::filesystem::path& directory);

// What the caller of `check` knows; a missing predicate skips the rules that need it.
struct CheckContext {
  std::function<bool(uint32_t)> is_instruction_start;
  std::function<bool(uint32_t)> is_function_entry;
  std::function<std::optional<uint32_t>(uint32_t)> function_end;  // one past the end
  std::function<bool(uint32_t)> is_call;
  std::function<bool(std::string_view)> is_setting_key;
};

// Cross-entry rules: overlaps, instruction boundaries, groups, run-time switches,
// settings keys, and patches inside native replacements. Empty when the manifest is sound.
std::vector<Diagnostic> check(const Manifest& manifest, const CheckContext& context);

}  // namespace vl::manifest
