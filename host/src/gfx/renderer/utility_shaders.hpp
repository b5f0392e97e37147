// The renderer's own shaders, compiled once when it is made: the functions that clears,
// copies, presentation and the light-pool pass draw with are added here as they are built.
#pragma once

#include <string_view>

namespace vl::gfx {

inline constexpr std::string_view kUtilityShaderSource = R"(#include <metal_stdlib>
using namespace metal;
)";

}  // namespace vl::gfx
