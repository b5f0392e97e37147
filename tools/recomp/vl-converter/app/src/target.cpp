/*
 * Maps a target's exact, case-sensitive name to its value, other names to nothing.
 */
#include "target.hpp"

namespace vl::converter {

std::optional<Target> parse_target(std::string_view name) {
  if (name == "macos-arm64") return Target::macos_arm64;
  if (name == "host") return Target::host;
  return std::nullopt;
}

}  // namespace vl::converter
