/*
 * Turns the text of a settings schema into a list of checked Specs, or into diagnostics when
 * something is wrong. Lines are fed in order to a reader that gathers the fields of one setting
 * and checks them as a whole once the next "- " line or the end of the text shows that the setting
 * is complete. Reading goes on after a problem so that one pass reports as many as it can, but a
 * single diagnostic withholds the entire schema. The check of a value against a Spec is also
 * applied to each setting's own default.
 */
#include "vl/settings/schema.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

namespace vl::settings {
namespace {

using detail::format_number;
using detail::parse_integer;
using detail::parse_number;
using detail::shown;

// Indexed by the numeric value of Type: finish() casts the position of a match, so "number" at
// index 2 becomes Type::number. Reordering either list alone would mix up the types.
constexpr std::string_view kTypeNames[] = {"bool", "int", "number", "choice"};

// A setting being read: its "- " line and its fields by name.
struct Pending {
  uint32_t line = 0;
  std::map<std::string, std::string, std::less<>> fields;

  // Null means the field was absent; a field written with no value gives a pointer to an empty
  // string. The pointer stays valid only as long as this Pending.
  const std::string* field(std::string_view name) const {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  }
  bool has(std::string_view name) const { return fields.contains(name); }
};

// At least one dot is required, and none at either end: "a.flag" passes, while "flag", ".flag",
// "a." and "A.flag" do not.
bool is_setting_key(std::string_view key) {
  return !key.empty() && key.find('.') != std::string_view::npos && key.front() != '.' &&
         key.back() != '.' && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.") == std::string_view::npos;
}

// "[a, b, c]" or "a, b, c": the items trimmed, empty ones dropped, quotes kept.
std::vector<std::string> split_choices(std::string_view text) {
  // Brackets go only as a pair; with just one of them, it stays part of the first or last item.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::vector<std::string> items;
  while (true) {
    // After the last comma this is npos, and substr(0, npos) then takes the whole remainder as the
    // final item.
    size_t comma = text.find(',');
    std::string_view item = detail::trim(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// A quoted value without its quotes, a backslash standing for the character after it
// (one just before the closing quote is kept); none when the closing quote is missing.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::string(value);
  // A lone quote is both front and back, so the size test is what makes it count as unterminated.
  if (value.size() < 2 || value.back() != '"') return std::nullopt;
  std::string_view inner = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    // Skips the backslash so that the next character is copied literally: a\"b becomes a"b, and
    // two backslashes become one.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

// Call line() for the lines in file order, then result() once. Between calls, pending_ holds the
// setting whose fields are still arriving.
class SchemaReader {
 public:
  explicit SchemaReader(std::string_view file) : file_(file) {}

  void line(uint32_t number, std::string_view raw) {
    std::string_view text = detail::strip_comment(raw);
    std::string_view content = detail::trim(text);
    if (content.empty()) return;
    bool column1 = raw.front() != ' ' && raw.front() != '\t';

    if (content.size() >= 2 && content.starts_with("- ")) {
      if (!column1) return report(number, "settings must start at column 1 with \"- \"");
      // The previous setting must be completed before pending_ is overwritten, or its fields would
      // be lost.
      finish();
      pending_ = Pending{number, {}};
      return field(number, detail::trim(content.substr(2)));
    }
    if (!pending_) return report(number, "expected a list entry starting with \"- \"");
    if (column1) return report(number, "setting fields must be indented");
    field(number, content);
  }

  // Usable only on an rvalue because it moves the members out. The last setting has no "- " line
  // after it, so it is completed here.
  Parsed<Schema> result() && {
    finish();
    Parsed<Schema> parsed;
    if (diagnostics_.empty())
      parsed.value = std::move(schema_);
    else
      parsed.diagnostics = std::move(diagnostics_);
    return parsed;
  }

 private:
  void report(uint32_t line, std::string message) { diagnostics_.push_back({file_, line, std::move(message)}); }

  // Needs pending_ to be set, which line() ensures. Only the first colon separates, so "title:
  // Speed: fast" gives the value "Speed: fast".
  void field(uint32_t number, std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
      return report(number, fmt::format("expected \"key: value\", got \"{}\"", shown(text)));
    std::string name(detail::trim(text.substr(0, colon)));
    std::optional<std::string> value = unquote(detail::trim(text.substr(colon + 1)));
    if (std::find(std::begin(kKeys), std::end(kKeys), name) == std::end(kKeys))
      return report(number, fmt::format("unknown field \"{}\"", shown(name)));
    if (!value) return report(number, fmt::format("unterminated quote in \"{}\"", shown(name)));
    // emplace leaves an existing entry alone, so the first value of a repeated field is kept.
    if (!pending_->fields.emplace(name, std::move(*value)).second)
      report(number, fmt::format("duplicate field \"{}\"", shown(name)));
  }

  // Turns the pending setting into a Spec; its problems are reported at its "- " line.
  void finish() {
    // Nothing is pending at the first "- " line or in a text without settings; the latter yields
    // an empty, valid schema.
    if (!pending_) return;
    const Pending pending = std::move(*pending_);
    pending_.reset();
    // Counts this setting's problems alone, so an earlier bad setting does not stop this one from
    // being checked and kept.
    size_t problems = 0;
    auto problem = [&](std::string message) {
      report(pending.line, std::move(message));
      ++problems;
    };

    Spec spec;
    spec.file = file_;
    spec.line = pending.line;

    if (const std::string* key = pending.field("key")) {
      if (is_setting_key(*key))
        spec.key = *key;
      else
        problem(fmt::format("key \"{}\" must be lowercase words joined by dots", shown(*key)));
    } else {
      problem("setting has no key");
    }

    if (const std::string* type = pending.field("type")) {
      auto known = std::find(std::begin(kTypeNames), std::end(kTypeNames), *type);
      if (known != std::end(kTypeNames))
        spec.type = static_cast<Type>(known - std::begin(kTypeNames));
      else
        problem(fmt::format("unknown type \"{}\"", shown(*type)));
    } else {
      problem("setting has no type");
    }

    if (const std::string* choices = pending.field("choices")) spec.choices = split_choices(*choices);

    // An absent bound keeps the Spec's initial limit. Nothing here compares min with max, but with
    // min 5 and max 1 no default can pass validate(), so such a setting is still rejected.
    auto read_bound = [&](const char* name, auto& target, auto parse, const char* what) {
      const std::string* text = pending.field(name);
      if (!text) return;
      if (auto value = parse(*text))
        target = *value;
      else
        problem(fmt::format("{} \"{}\" is not {}", name, shown(*text), what));
    };
    if (spec.type == Type::number) {
      read_bound("min", spec.number_min, parse_number, "a number");
      read_bound("max", spec.number_max, parse_number, "a number");
      read_bound("step", spec.step, parse_number, "a number");
    } else {
      read_bound("min", spec.int_min, parse_integer, "an integer");
      read_bound("max", spec.int_max, parse_integer, "an integer");
    }

    const std::string* title = pending.field("title");
    if (title && !title->empty())
      spec.title = *title;
    else
      problem("setting has no title");
    if (const std::string* notes = pending.field("notes")) spec.notes = *notes;
    if (const std::string* replaces = pending.field("replaces")) spec.replaces = *replaces;

    if (spec.type == Type::choice && spec.choices.size() < 2) problem("choice needs at least two choices");
    if (spec.type != Type::choice && pending.has("choices")) problem("only a choice takes choices");
    if (spec.type != Type::integer && spec.type != Type::number && (pending.has("min") || pending.has("max")))
      problem("only an int or a number takes min and max");
    if (spec.type != Type::number && pending.has("step")) problem("only a number takes a step");

    if (const std::string* value = pending.field("default")) {
      spec.default_value = *value;
      // validate() relies on the type, bounds and choices, so the default is judged only once
      // those are sound; otherwise one mistake could bring a misleading second message.
      if (problems == 0)
        if (std::string invalid = validate(spec, spec.default_value); !invalid.empty())
          problem("default: " + invalid);
    } else {
      problem("setting has no default");
    }

    // A set of the keys taken, not Schema::find: a large schema would take quadratic time.
    if (!spec.key.empty() && keys_.contains(spec.key))
      problem(fmt::format("duplicate setting \"{}\"", shown(spec.key)));

    if (problems != 0) return;
    // The key must be copied into the set before the next line moves the Spec away.
    keys_.insert(spec.key);
    schema_.specs.push_back(std::move(spec));
  }

  std::string file_;
  std::optional<Pending> pending_;
  Schema schema_;
  std::unordered_set<std::string> keys_;  // of the settings in schema_
  std::vector<Diagnostic> diagnostics_;
};

}  // namespace

// A linear search. The pointer refers into specs and is invalidated when that vector reallocates
// or the schema is destroyed.
const Spec* Schema::find(std::string_view key) const {
  for (const Spec& spec : specs)
    if (spec.key == key) return &spec;
  return nullptr;
}

std::string Diagnostic::text() const { return fmt::format("{}:{}: {}", file, line, message); }

Parsed<Schema> parse_schema(std::string_view text, std::string_view file) {
  SchemaReader reader(file);
  detail::for_each_line(text, [&](uint32_t number, std::string_view line) { reader.line(number, line); });
  return std::move(reader).result();
}

Parsed<Schema> load_schema(const std::filesystem::path& path) {
  std::optional<std::string> text = detail::read_text(path);
  // Here the diagnostic carries the full path as its file, unlike those from parsing.
  if (!text) return {{}, {{path.native(), 0, fmt::format("cannot read {}", path.native())}}};
  return parse_schema(*text, path.filename().native());
}

// Text is compared exactly, so "True" is no boolean, and both bounds are inclusive: with min -5
// and max 100, -5 and 100 pass and 101 fails.
std::string validate(const Spec& spec, std::string_view value) {
  switch (spec.type) {
    case Type::boolean:
      if (value == "true" || value == "false") return {};
      return fmt::format("{} must be true or false, not \"{}\"", spec.key, shown(value));
    case Type::integer: {
      std::optional<int64_t> number = parse_integer(value);
      if (!number) return fmt::format("{} must be an integer, not \"{}\"", spec.key, shown(value));
      if (*number < spec.int_min || *number > spec.int_max)
        return fmt::format("{} must be between {} and {}, not {}", spec.key, spec.int_min, spec.int_max, *number);
      return {};
    }
    case Type::number: {
      std::optional<double> number = parse_number(value);
      if (!number) return fmt::format("{} must be a number, not \"{}\"", spec.key, shown(value));
      // Written as a negated conjunction so that a NaN, for which both comparisons are false, is
      // rejected.
      if (!(*number >= spec.number_min && *number <= spec.number_max))
        return fmt::format("{} must be between {} and {}, not {}", spec.key, format_number(spec.number_min),
                           format_number(spec.number_max), format_number(*number));
      return {};
    }
    case Type::choice:
      if (std::find(spec.choices.begin(), spec.choices.end(), value) != spec.choices.end()) return {};
      return fmt::format("{} must be one of {}, not \"{}\"", spec.key, fmt::join(spec.choices, ", "),
                         shown(value));
  }
  // Reached only if type holds a value outside the enumeration; the nonempty text makes the value
  // count as invalid.
  return "unknown type";
}

}  // namespace vl::settings
