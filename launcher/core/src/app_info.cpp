#include "app_info.hpp"

#include "vl/launcher/diagnostics.hpp"

namespace vl::launcher {
namespace {

// Set by the build: the project's version in three numbers, and the source revision (an
// empty text when the build could not tell).
constexpr std::string_view kVersion = VL_LAUNCHER_VERSION;
constexpr std::string_view kRevision =
#include "revision.inc"
    ;

}  // namespace

std::optional<std::string> AppInfo::info(std::string_view key) {
  std::string_view value;
  if (key == "CFBundleShortVersionString") value = kVersion;
  if (key == "VelmoraCommit") value = kRevision;
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string AppInfo::versionLine() {
  return detail::versionLine(info("CFBundleShortVersionString"), info("VelmoraCommit"));
}

namespace detail {

std::string versionLine(const std::optional<std::string>& version, const std::optional<std::string>& commit) {
  std::string line = version.value_or("unknown");
  if (commit) line += " (" + *commit + ")";
  return line;
}

}  // namespace detail
}  // namespace vl::launcher
