/*
 * Keeps the process's mod settings in two records, a schema and the values that point to it.
 * init_mod_settings fills them in layers: fresh values for the schema, then the values file, then
 * the key=value texts, so that a later layer wins. It replaces the contents in place, so
 * references handed out by mod_schema and mod_settings stay valid.
 */
#include "vl/host/mod_settings.hpp"

#include <system_error>

namespace vl::host {

namespace {

// Built on first use and never destroyed: native handlers read them on guest threads
// until the process ends.
settings::Schema& schema_record() {
  static auto* schema = new settings::Schema;
  return *schema;
}

settings::Values& values_record() {
  static auto* values = new settings::Values(&schema_record());
  return *values;
}

template <class D>
Error joined(const std::vector<D>& diagnostics) {
  std::string text;
  for (const D& d : diagnostics) {
    if (!text.empty()) text += '\n';
    text += d.text();
  }
  return Error{std::move(text)};
}

}  // namespace

const settings::Schema& mod_schema() { return schema_record(); }
const settings::Values& mod_settings() { return values_record(); }

Status init_mod_settings(const std::filesystem::path& schema_path,
                         const std::filesystem::path& values_path, const std::vector<std::string>& sets) {
  if (!schema_path.empty()) {
    auto loaded = settings::load_schema(schema_path);
    if (!loaded) return joined(loaded.diagnostics);
    schema_record() = std::move(loaded.value);
  }
  settings::Values& values = values_record();
  values = settings::Values(&schema_record());
  std::error_code ec;
  // A values file that does not exist is skipped without an error, and so is one that cannot be
  // looked up, since ec takes the failure.
  if (!values_path.empty() && std::filesystem::exists(values_path, ec)) {
    auto loaded = settings::load_values(values_path, schema_record());
    if (!loaded) return joined(loaded.diagnostics);
    values = std::move(loaded.value);
  }
  for (const std::string& text : sets) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return fail("--set {}: expected key=value", text);
    // The split is at the first '=', so a=b=c gives a the value b=c. The first text that fails
    // ends the call, and those before it stay set.
    if (auto set = values.set(std::string_view(text).substr(0, eq), std::string_view(text).substr(eq + 1));
        !set)
      return fail("--set {}: {}", text, set.error());
  }
  return Done{};
}

}  // namespace vl::host
