// What the converter produces code for: the Apple-silicon game library, or a library
// for the machine the converter runs on.
#pragma once

#include <optional>
#include <string_view>

#include "vl/recomp/target.hpp"

namespace vl::converter {

using recomp::kDefaultTarget;
using recomp::Target;
using recomp::target_name;

// "macos-arm64" or "host".
std::optional<Target> parse_target(std::string_view name);

}  // namespace vl::converter
