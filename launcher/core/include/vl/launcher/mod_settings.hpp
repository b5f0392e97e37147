// The launcher's side of the mod settings: its own reader of the bundle's schema, the
// check of a value against a setting, and mods.conf in the support folder.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vl::launcher {

struct ModSettingSpec {
  // The bounds default to those a schema gets without "min", "max" and "step".
  struct Int {
    int64_t min = std::numeric_limits<int64_t>::min();
    int64_t max = std::numeric_limits<int64_t>::max();
    bool operator==(const Int&) const = default;
  };
  struct Number {
    double min = -1e300;
    double max = 1e300;
    double step = 1.0;
    bool operator==(const Number&) const = default;
  };
  struct Choice {
    std::vector<std::string> choices;
    bool operator==(const Choice&) const = default;
  };
  struct Bool {
    bool operator==(const Bool&) const = default;
  };
  using Kind = std::variant<Int, Number, Choice, Bool>;

  std::string key;  // lower-case words joined by dots
  Kind kind;
  std::string defaultValue;  // as the schema writes it, not checked against the kind
  std::string title;
  std::string notes;  // empty when the schema has none

  // Whether the text is a value of the setting: a decimal integer or finite number within
  // the bounds (no leading "+", which the runtime refuses), one of the choices exactly, or
  // "true" or "false".
  bool accepts(std::string_view value) const;

  // How the Settings screen shows a number: four decimals, trailing zeros and then a
  // trailing "." dropped (1.23456 gives 1.2346, 100 gives 100).
  static std::string format(double value);

  bool operator==(const ModSettingSpec&) const = default;
};

struct ModSettingsSchema {
  // The settings of the schema text in order; an entry without a key, type, default and
  // title, or of an unknown type, is left out. Never fails.
  static std::vector<ModSettingSpec> parse(std::string_view text);
};

// The player's values by key; a key without an entry has its default.
struct ModSettingValues {
  std::map<std::string, std::string> values;

  // mods.conf of the support folder; empty values when it cannot be read.
  static ModSettingValues load(const std::vector<ModSettingSpec>& specs);
  // "key = value" lines ("#" starts a comment anywhere); only values that their setting
  // accepts are kept, a later line replacing an earlier one.
  static ModSettingValues parse(std::string_view text, const std::vector<ModSettingSpec>& specs);

  // One "key = value" line per setting in schema order, with its value or its default;
  // keys outside the schema are left out.
  std::string serialize(const std::vector<ModSettingSpec>& specs) const;
  // Writes serialize to mods.conf atomically, creating the support folder first; errors
  // are ignored.
  void save(const std::vector<ModSettingSpec>& specs) const;

  bool operator==(const ModSettingValues&) const = default;
};

}  // namespace vl::launcher
