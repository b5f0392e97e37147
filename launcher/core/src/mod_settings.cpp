/*
 * Reads the descriptions of mod settings from a small YAML-like text and the chosen values from
 * "key = value" lines, and writes those values back. The schema parser gathers the fields of one
 * entry in a map and turns them into a spec when the next entry or the end of the text comes.
 * Specs then govern the values: loading keeps only what accepts allows, and saving goes through
 * the specs in their order, filling gaps with defaults.
 */
#include "vl/launcher/mod_settings.hpp"

#include "files.hpp"
#include "text.hpp"
#include "vl/launcher/paths.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace vl::launcher {
using detail::forEachLine;
using detail::kSpacesAndTabs;
using detail::readInteger;
using detail::readNumber;
using detail::trimmed;

namespace {

constexpr std::string_view kValuesFile = "mods.conf";

// Joins several lambdas into one visitor for std::visit. Because accepts passes one for each kind
// by its exact type, a new kind without a lambda of its own fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A value between double quotes without them, a backslash-quote pair standing for a
// quote; any other value as it is.
std::string unquoted(std::string_view value) {
  // The size test comes first because a lone quote is both front and back, and size - 2 would wrap
  // around for it.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string text;
  for (size_t i = 0; i < inner.size(); ++i) {
    // Skips only a backslash that stands before a quote: a\"b becomes a"b, while the backslash in
    // a\n is kept.
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    text += inner[i];
  }
  return text;
}

// "[a, b, c]" or "a,b,c": the pieces between commas, empty ones dropped, then trimmed.
std::vector<std::string> splitChoices(std::string_view text) {
  text = trimmed(text, "[] ");
  std::vector<std::string> choices;
  size_t start = 0;
  // For "a,,b" the commas are at 1 and 2: "a" is taken, the empty piece at 2 is skipped, and "b"
  // runs from 3 to the end at 4. start then becomes 5 and the loop ends. Empty text makes one pass
  // and yields nothing.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) choices.emplace_back(trimmed(text.substr(start, comma - start), kSpacesAndTabs));
    start = comma + 1;
  }
  return choices;
}

using Fields = std::map<std::string, std::string, std::less<>>;

std::optional<ModSettingSpec::Kind> kindOf(const Fields& fields) {
  // A bound that is absent or does not read keeps its default.
  auto bound = [&](std::string_view name, auto read, auto fallback) {
    auto it = fields.find(name);
    return it == fields.end() ? fallback : read(it->second).value_or(fallback);
  };
  // Dereferenced without a test, so the caller must have checked that "type" is present; specOf
  // does.
  const std::string& type = fields.find("type")->second;
  if (type == "bool") return ModSettingSpec::Bool{};
  if (type == "int") {
    ModSettingSpec::Int kind;
    kind.min = bound("min", readInteger, kind.min);
    kind.max = bound("max", readInteger, kind.max);
    return kind;
  }
  if (type == "number") {
    ModSettingSpec::Number kind;
    kind.min = bound("min", readNumber, kind.min);
    kind.max = bound("max", readNumber, kind.max);
    kind.step = bound("step", readNumber, kind.step);
    return kind;
  }
  if (type == "choice") {
    auto choices = fields.find("choices");
    return ModSettingSpec::Choice{splitChoices(choices == fields.end() ? "" : choices->second)};
  }
  // An unknown type makes specOf drop the whole entry.
  return std::nullopt;
}

// The entry's setting, when it has the four fields every setting needs and a known type.
std::optional<ModSettingSpec> specOf(const Fields& fields) {
  for (const char* required : {"key", "type", "default", "title"})
    if (!fields.contains(required)) return std::nullopt;
  std::optional<ModSettingSpec::Kind> kind = kindOf(fields);
  if (!kind) return std::nullopt;
  auto notes = fields.find("notes");
  return ModSettingSpec{
      .key = fields.find("key")->second,
      .kind = std::move(*kind),
      .defaultValue = fields.find("default")->second,
      .title = fields.find("title")->second,
      .notes = notes == fields.end() ? std::string() : notes->second,
  };
}

}  // namespace

bool ModSettingSpec::accepts(std::string_view value) const {
  // The runtime's reader refuses a number with a leading "+", and what is accepted here is
  // written to mods.conf for it.
  return std::visit(
      Overloaded{
          [&](const Int& range) {
            if (value.starts_with('+')) return false;
            const std::optional<int64_t> number = readInteger(value);
            return number && range.min <= *number && *number <= range.max;
          },
          [&](const Number& range) {
            if (value.starts_with('+')) return false;
            const std::optional<double> number = readNumber(value);
            // Both bounds are included. A NaN would fail these comparisons and so be refused.
            return number && range.min <= *number && *number <= range.max;
          },
          [&](const Choice& choice) {
            return std::find(choice.choices.begin(), choice.choices.end(), value) != choice.choices.end();
          },
          [&](const Bool&) { return value == "true" || value == "false"; },
      },
      kind);
}

std::string ModSettingSpec::format(double value) {
  char buffer[400];  // the fixed form of the largest double with four decimals fits
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  std::string_view text(buffer, error == std::errc() ? size_t(end - buffer) : 0);
  // The text is rounded to four decimals, then shortened: 2.5 goes from "2.5000" to "2.5", and 100
  // from "100.0000" through "100." to "100". The decimal point stops the search, which protects
  // the zeros of the whole part. If the conversion failed, npos + 1 is 0 and the result is empty.
  text = text.substr(0, text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

std::vector<ModSettingSpec> ModSettingsSchema::parse(std::string_view text) {
  std::vector<ModSettingSpec> specs;
  Fields fields;
  auto flush = [&] {
    // An incomplete entry is dropped without an error. This also covers the flush at the first "-
    // ", when no fields have been gathered yet.
    if (std::optional<ModSettingSpec> spec = specOf(fields)) specs.push_back(std::move(*spec));
    fields.clear();
  };
  forEachLine(text, [&](std::string_view line) {
    if (trimmed(line, kSpacesAndTabs).starts_with('#')) return;
    // Only a dash in the first column opens an entry; the rest of that line is then read as its
    // first field.
    if (line.starts_with("- ")) {
      flush();
      line.remove_prefix(2);
    }
    // Splits at the first colon, so a value may contain further colons.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    fields.insert_or_assign(std::string(trimmed(line.substr(0, colon), kSpacesAndTabs)),
                            unquoted(trimmed(line.substr(colon + 1), kSpacesAndTabs)));
  });
  // The last entry has no following "- " to close it.
  flush();
  return specs;
}

ModSettingValues ModSettingValues::load(const std::vector<ModSettingSpec>& specs) {
  const std::optional<std::string> text = detail::readFile(Paths::supportFolder() / kValuesFile);
  // Without a readable file no value is set, and each setting falls back to its default.
  return text ? parse(*text, specs) : ModSettingValues{};
}

ModSettingValues ModSettingValues::parse(std::string_view text, const std::vector<ModSettingSpec>& specs) {
  ModSettingValues parsed;
  forEachLine(text, [&](std::string_view line) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = trimmed(line.substr(0, equals), kSpacesAndTabs);
    const std::string_view value = trimmed(line.substr(equals + 1), kSpacesAndTabs);
    // With a range of 0 to 10, a stored 12 is ignored. Of several accepted lines for one key the
    // last wins, and a refused later line leaves the earlier value in place.
    for (const ModSettingSpec& spec : specs)
      if (spec.key == key && spec.accepts(value)) parsed.values.insert_or_assign(std::string(key), std::string(value));
  });
  return parsed;
}

std::string ModSettingValues::serialize(const std::vector<ModSettingSpec>& specs) const {
  std::string text;
  // Goes by the specs, not by the stored values: a value whose key has no spec is not written, and
  // an unset one is written with its default.
  for (const ModSettingSpec& spec : specs) {
    auto it = values.find(spec.key);
    text += spec.key + " = " + (it == values.end() ? spec.defaultValue : it->second) + "\n";
  }
  return text;
}

void ModSettingValues::save(const std::vector<ModSettingSpec>& specs) const {
  detail::saveInSupportFolder(kValuesFile, serialize(specs));
}

}  // namespace vl::launcher
