#include "target.hpp"

#include <fmt/format.h>

#include "args.hpp"

namespace vl::converter {

std::string_view target_name(Target target) {
  return target == Target::macos_arm64 ? "macos-arm64" : "host";
}

std::optional<Target> parse_target(std::string_view name) {
  if (name == "macos-arm64") return Target::macos_arm64;
  if (name == "host") return Target::host;
  return std::nullopt;
}

std::optional<Target> target_of(const Args& args) {
  auto value = args.get("target");
  if (!value) return kDefaultTarget;
  auto target = parse_target(*value);
  if (!target)
    fmt::print(stderr, "vl-converter: unknown target {}; use macos-arm64 or host\n", *value);
  return target;
}

}  // namespace vl::converter
