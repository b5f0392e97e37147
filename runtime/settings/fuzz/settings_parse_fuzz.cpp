// Feeds arbitrary text to the schema and values parsers. They must never crash; a parsed
// schema's defaults must read back through the typed readers; serialized values must
// parse back to the same values and text unless a "#" in them would start a comment.
#include "vl/settings/schema.hpp"
#include "vl/settings/values.hpp"

#include <cstdlib>
#include <string_view>

namespace {

using namespace vl::settings;

constexpr std::string_view kFixedSchema = R"(- key: a.flag
  type: bool
  default: false
  title: Flag
- key: a.count
  type: int
  min: -5
  max: 100
  default: 3
  title: Count
- key: a.scale
  type: number
  min: 0.25
  max: 4
  step: 0.25
  default: 1
  title: Scale
- key: a.mode
  type: choice
  choices: [low, "mid # x", high]
  default: low
  title: Mode
)";

void check(bool condition) {
  if (!condition) std::abort();
}

void read_every_setting(const Values& values) {
  for (const Spec& spec : values.schema()->specs) {
    check(validate(spec, values.raw(spec.key)).empty());
    switch (spec.type) {
      case Type::boolean:
        (void)values.flag(spec.key);
        break;
      case Type::integer:
        (void)values.integer(spec.key);
        break;
      case Type::number:
        (void)values.number(spec.key);
        break;
      case Type::choice:
        (void)values.choice(spec.key);
        break;
    }
  }
}

void exercise_values(std::string_view text, const Schema& schema) {
  Parsed<Values> parsed = parse_values(text, "mods.conf", schema);
  for (const Diagnostic& d : parsed.diagnostics) (void)d.text();
  if (!parsed) return;
  read_every_setting(parsed.value);
  std::string serialized = parsed.value.serialize();
  if (serialized.find('#') != std::string::npos) return;
  Parsed<Values> again = parse_values(serialized, "mods.conf", schema);
  check(again.ok());
  for (const Spec& spec : schema.specs) check(again.value.raw(spec.key) == parsed.value.raw(spec.key));
  check(again.value.serialize() == serialized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Schema fixed = parse_schema(kFixedSchema, "settings.yaml").value;

  // "schema NUL values" tries the values against that schema; any other input is tried
  // both as a schema and as values of the fixed schema.
  size_t nul = input.find('\0');
  std::string_view schema_text = input.substr(0, nul);
  Parsed<Schema> schema = parse_schema(schema_text, "settings.yaml");
  for (const Diagnostic& d : schema.diagnostics) (void)d.text();
  if (schema) {
    Values defaults(&schema.value);
    read_every_setting(defaults);
  }
  if (nul != std::string_view::npos) {
    if (schema) exercise_values(input.substr(nul + 1), schema.value);
  } else {
    exercise_values(input, fixed);
  }
  return 0;
}
