// The parts of the launcher's build values that do not depend on the build.
#pragma once

#include <optional>
#include <string>

namespace vl::launcher::detail {

// AppInfo::versionLine for these values.
std::string versionLine(const std::optional<std::string>& version, const std::optional<std::string>& commit);

}  // namespace vl::launcher::detail
