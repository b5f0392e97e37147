// The C entry points the GPU calls, generated as C++ from the signatures of a source's
// vertex and fragment functions and appended to it: each binds the GPU's resources,
// vertex attributes and built-in values to the function's parameters, calls it, and is
// exported as a vl_msl_entry with the layout of its inputs and outputs.
#pragma once

#include "msl_signatures.hpp"
#include "vl/result.hpp"

#include <set>
#include <string>

namespace vl::gfx::soft::msl {

// Fails for a stage_in or output struct the entry points cannot describe: a member
// without its attribute, an unknown attribute, a vertex function without position. The
// fragment functions named in `wide` have wide copies (msl_wide_copies.hpp) and get a wide
// entry point too.
Result<std::string> entry_points_source(const Signatures& signatures, const std::set<std::string>& wide);

}  // namespace vl::gfx::soft::msl
