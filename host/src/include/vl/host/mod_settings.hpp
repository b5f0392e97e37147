// The process-wide mod settings: the schema and the player's values, loaded once at
// start-up (with the command line's --set overrides) and only read afterwards.
#pragma once

#include "vl/result.hpp"
#include "vl/settings/values.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vl::host {

// Loads the schema (none for an empty path), the values file (none for an empty path
// or one that names nothing) and then each "key=value" override in order. Errors are
// the diagnostics' texts joined by line feeds, or one "--set" message.
Status init_mod_settings(const std::filesystem::path& schema_path,
                         const std::filesystem::path& values_path, const std::vector<std::string>& sets);

const settings::Schema& mod_schema();
const settings::Values& mod_settings();

}  // namespace vl::host
