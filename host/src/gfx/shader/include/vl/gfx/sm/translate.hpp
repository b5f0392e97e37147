// The translation of a vertex or pixel program into one MSL function of the generated
// source.
#pragma once

#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/sm/program.hpp"

#include <string>

namespace vl::gfx::sm {

// The text of `vs_main` (with its helper) for a vertex program and the draw's key, or an
// empty text on failure. `error` is always overwritten: empty on success.
std::string vertex_function(const Program& program, const ShaderKey& key, std::string& error);

// The same for a pixel program and `fs_main`.
std::string fragment_function(const Program& program, const ShaderKey& key, std::string& error);

}  // namespace vl::gfx::sm
