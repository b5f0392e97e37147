/*
 * Resolves the platform's report of the running executable to a canonical path and joins relative
 * paths to that file's folder, handing on an error from either step.
 */
#include "self_path.hpp"

#include "platform.hpp"

namespace vl::converter {

Result<std::filesystem::path> self_path() {
  auto reported = platform::executable_path();
  if (!reported) return reported;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*reported, ec);
  if (ec) return fail("cannot resolve {}: {}", reported->string(), ec.message());
  return canonical;
}

Result<std::filesystem::path> beside_self(const std::filesystem::path& relative) {
  auto self = self_path();
  if (!self) return self;
  return self->parent_path() / relative;
}

}  // namespace vl::converter
