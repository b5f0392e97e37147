// The parts of making a log file that depend on the start time.
#pragma once

#include "vl/result.hpp"

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace vl::launcher::detail {

// "yyyy-MM-dd HH.mm.ss" in the local time zone: ASCII digits and a 24-hour clock
// whatever the locale.
std::string logTime(std::time_t moment);

// Paths::newLog for a run started at `moment`.
Result<std::filesystem::path> newLogAt(std::string_view prefix, std::time_t moment);

}  // namespace vl::launcher::detail
