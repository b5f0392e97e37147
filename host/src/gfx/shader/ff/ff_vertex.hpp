// The generated fixed-function vertex stage.
#pragma once

#include "vl/gfx/pipeline_key.hpp"

#include <string>

namespace vl::gfx {

// The text of `vs_main` for a key without a vertex program: what the Direct3D 9
// fixed-function vertex pipeline does for that key's state. It never fails.
std::string ff_vertex(const ShaderKey& key);

}  // namespace vl::gfx
