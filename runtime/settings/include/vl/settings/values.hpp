// The player's mod-settings values ("key = value" lines) against a schema, with typed
// readers that fall back to the schema's defaults.
#pragma once

#include "vl/result.hpp"
#include "vl/settings/schema.hpp"

#include <map>

namespace vl::settings {

class Values {
 public:
  Values() = default;  // no schema: no setting is known
  // Refers to the schema, which must outlive the values.
  explicit Values(const Schema* schema) : schema_(schema) {}

  const Schema* schema() const { return schema_; }
  // The settings set explicitly, by key; every text is valid for its setting.
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  // Validates and stores one value; on error the values stay unchanged.
  Status set(std::string_view key, std::string_view value);

  // Readers: an unknown key, or a key of another type, is the caller's programming
  // error and throws std::logic_error.
  const Spec& spec(std::string_view key) const;
  const std::string& raw(std::string_view key) const;  // the set value, else the default
  bool flag(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  const std::string& choice(std::string_view key) const;
  bool is_default(std::string_view key) const;

  // "key = value" for every setting of the schema, in schema order.
  std::string serialize() const;

 private:
  const Spec& typed(std::string_view key, Type type, std::string_view type_name) const;

  const Schema* schema_ = nullptr;
  std::map<std::string, std::string, std::less<>> values_;
};

Parsed<Values> parse_values(std::string_view text, std::string_view file, const Schema& schema);
// Reads and parses a file; diagnostics name the file by its last path component.
Parsed<Values> load_values(const std::filesystem::path& path, const Schema& schema);

// The values keep a pointer to the schema: a temporary one would leave it dangling.
Parsed<Values> parse_values(std::string_view, std::string_view, const Schema&&) = delete;
Parsed<Values> load_values(const std::filesystem::path&, const Schema&&) = delete;

}  // namespace vl::settings
