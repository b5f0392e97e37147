// What the converter produces code for: the Apple-silicon game library, or a library
// for the machine the converter runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vl/recomp/compile_module.hpp"

namespace vl::converter {

using recomp::Target;

// The target when "--target" is absent: the Mac's own on a Mac, the host elsewhere.
constexpr Target kDefaultTarget =
#if defined(__APPLE__) && defined(__aarch64__)
    Target::macos_arm64;
#else
    Target::host;
#endif

// "macos-arm64" or "host".
std::string_view target_name(Target target);
std::optional<Target> parse_target(std::string_view name);

}  // namespace vl::converter
