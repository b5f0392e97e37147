/*
 * Holds the texts a player has set and answers typed reads from them, falling back on the schema's
 * defaults. Text enters through set(), which checks it against its Spec, and parse_values() feeds
 * each "key = value" line to it. Values keeps only a pointer to the schema, which must outlive it.
 * Reading an unknown key or the wrong type throws, while bad input comes back as an error or
 * diagnostic.
 */
#include "vl/settings/values.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace vl::settings {

Status Values::set(std::string_view key, std::string_view value) {
  const Spec* spec = schema_ ? schema_->find(key) : nullptr;
  if (spec == nullptr) return fail("unknown setting \"{}\"", detail::shown(key));
  // Checked before storing, so a refused value leaves the earlier one in place.
  if (std::string invalid = validate(*spec, value); !invalid.empty()) return Error{std::move(invalid)};
  values_.insert_or_assign(std::string(key), std::string(value));
  return Done{};
}

const Spec& Values::spec(std::string_view key) const {
  const Spec* spec = schema_ ? schema_->find(key) : nullptr;
  if (spec == nullptr) throw std::logic_error(fmt::format("setting \"{}\" is not in the schema", key));
  return *spec;
}

const std::string& Values::raw(std::string_view key) const {
  // Looked up first, so an unknown key throws instead of seeming unset.
  const Spec& setting = spec(key);
  auto it = values_.find(key);
  return it == values_.end() ? setting.default_value : it->second;
}

const Spec& Values::typed(std::string_view key, Type type, std::string_view type_name) const {
  const Spec& setting = spec(key);
  if (setting.type != type) throw std::logic_error(fmt::format("setting \"{}\" is not {}", key, type_name));
  return setting;
}

bool Values::flag(std::string_view key) const {
  typed(key, Type::boolean, "a bool");
  return raw(key) == "true";
}

int64_t Values::integer(std::string_view key) const {
  typed(key, Type::integer, "an int");
  return detail::parse_integer(raw(key)).value_or(0);
}

double Values::number(std::string_view key) const {
  typed(key, Type::number, "a number");
  return detail::parse_number(raw(key)).value_or(0);
}

const std::string& Values::choice(std::string_view key) const {
  typed(key, Type::choice, "a choice");
  return raw(key);
}

// Compares texts, not numbers: "1.0" differs from a default of "1".
bool Values::is_default(std::string_view key) const { return raw(key) == spec(key).default_value; }

std::string Values::serialize() const {
  std::string text;
  if (schema_ == nullptr) return text;
  for (const Spec& setting : schema_->specs) text += fmt::format("{} = {}\n", setting.key, raw(setting.key));
  return text;
}

Parsed<Values> parse_values(std::string_view text, std::string_view file, const Schema& schema) {
  Values values(&schema);
  std::vector<Diagnostic> diagnostics;
  detail::for_each_line(text, [&](uint32_t number, std::string_view line) {
    std::string_view content = detail::trim(detail::strip_comment(line));
    if (content.empty()) return;
    // Only the first "=" splits, so "lights.mode = a=b" gives the value "a=b".
    size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      diagnostics.push_back(
          {std::string(file), number, fmt::format("expected \"key = value\", got \"{}\"", detail::shown(content))});
      return;
    }
    Status set = values.set(detail::trim(content.substr(0, equals)), detail::trim(content.substr(equals + 1)));
    if (!set) diagnostics.push_back({std::string(file), number, set.error()});
  });
  // One bad line discards every value read.
  if (!diagnostics.empty()) return {Values(&schema), std::move(diagnostics)};
  return {std::move(values), {}};
}

Parsed<Values> load_values(const std::filesystem::path& path, const Schema& schema) {
  std::optional<std::string> text = detail::read_text(path);
  if (!text) return {Values(&schema), {{path.native(), 0, fmt::format("cannot read {}", path.native())}}};
  // The temporary file name lives until this call returns, and parse_values copies it into each
  // diagnostic.
  return parse_values(*text, path.filename().native(), schema);
}

}  // namespace vl::settings
