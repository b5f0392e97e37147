// The mod-settings schema: which settings exist, with their types, bounds, choices and
// defaults, read from a small YAML-like list ("- key: ..." entries with indented fields).
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vl::settings {

// Written in the schema as "bool", "int", "number" and "choice".
enum class Type : uint8_t { boolean = 0, integer = 1, number = 2, choice = 3 };

struct Spec {
  std::string key;
  Type type = Type::boolean;
  std::string default_value;  // the "default" field, valid for the setting
  std::vector<std::string> choices;
  int64_t int_min = std::numeric_limits<int64_t>::min();
  int64_t int_max = std::numeric_limits<int64_t>::max();
  double number_min = -1e300;
  double number_max = 1e300;
  double step = 0;  // step, notes and replaces are carried for the settings editor
  std::string title;
  std::string notes;
  std::string replaces;
  std::string file;   // the schema file's name
  uint32_t line = 0;  // the line of the setting's "- " line, from 1
};

struct Schema {
  std::vector<Spec> specs;  // in file order; keys are unique

  // The setting with exactly that key, or null.
  const Spec* find(std::string_view key) const;
};

// A problem at a line of a file (line 0: the file could not be read).
struct Diagnostic {
  std::string file;
  uint32_t line = 0;
  std::string message;

  std::string text() const;  // "file:line: message"
  bool operator==(const Diagnostic&) const = default;
};

// A value when nothing was wrong; otherwise every diagnostic in the order found and an
// empty value.
template <class T>
struct Parsed {
  T value;
  std::vector<Diagnostic> diagnostics;

  bool ok() const { return diagnostics.empty(); }
  explicit operator bool() const { return ok(); }
};

// The ten field names a setting may have, in order.
inline constexpr std::string_view kKeys[] = {"key", "type", "default", "choices", "min",
                                             "max", "step", "title", "notes", "replaces"};

Parsed<Schema> parse_schema(std::string_view text, std::string_view file);
// Reads and parses a file; diagnostics name the file by its last path component.
Parsed<Schema> load_schema(const std::filesystem::path& path);

// Empty when `value` is valid for the setting, else the problem.
std::string validate(const Spec& spec, std::string_view value);

}  // namespace vl::settings
