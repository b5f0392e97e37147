// The wide copies of a source's fragment functions, which shade the four lanes of a quad
// side by side (msl/vl_msl_wide.h). Each is the function again, with its stage_in struct,
// inside namespace vl_quad::vl_<name>, where the float vectors name the lane types; in the
// copies `float` becomes vl_float, which names the lane float there (except as a template
// argument, where it stays the type of a uniform value), and `if (c) discard_fragment();`
// discards the lanes where c holds. Each copy's lines are marked as "vl_wide_<name>", so
// that the compiler's messages tell which copy they are about.
#pragma once

#include "msl_signatures.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vl::gfx::soft::msl {

// The fragment functions that can have a wide copy: those whose stage_in, if they have one,
// is a struct defined in the source.
std::set<std::string> wide_candidates(const Signatures& signatures);

// The copies of the functions named.
std::string wide_copies(const Signatures& signatures, const std::vector<Token>& tokens,
                        const std::set<std::string>& names);

// The names among `names` whose copies a compiler's message is about.
std::set<std::string> wide_copies_in(std::string_view message, const std::set<std::string>& names);

// The qualified name of a function's copy, and of its stage_in struct's.
std::string wide_name(const std::string& name);
std::string wide_name(const std::string& function, const std::string& type);

}  // namespace vl::gfx::soft::msl
