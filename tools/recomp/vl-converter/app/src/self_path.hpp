// The converter's own location: the compile stage starts workers of itself, and the lift
// and link stages find resources and the linker beside it.
#pragma once

#include <filesystem>

#include "vl/result.hpp"

namespace vl::converter {

// The converter's own executable, canonical (absolute, links and dot segments resolved).
Result<std::filesystem::path> self_path();

// The folder of self_path joined with a relative path, not normalised further.
Result<std::filesystem::path> beside_self(const std::filesystem::path& relative);

}  // namespace vl::converter
