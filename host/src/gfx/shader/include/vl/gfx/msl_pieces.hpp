// Text pieces shared by the generated vertex stages and fragment functions.
#pragma once

#include "vl/gfx/pipeline_key.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::gfx {

// The float4 expression that reads attribute n of the vertex input `in`.
std::string msl_input_expr(const VertexElement& element, uint32_t attribute);

// An MSL condition comparing a with b by a D3DCMPFUNC (unknown functions are "true").
std::string msl_compare(uint8_t func, std::string_view a, std::string_view b);

// The fragment function's tail: fog applied to `cur` and the alpha test, reading the
// stage input `in` and the fragment uniforms `u`.
std::string msl_fog_and_alpha(const ShaderKey& key);

}  // namespace vl::gfx
