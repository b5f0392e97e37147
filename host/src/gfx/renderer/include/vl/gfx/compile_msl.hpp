// A check of Metal Shading Language source on the system default device, for tools and
// tests: nothing in the renderer calls it.
#pragma once

#include <string>
#include <string_view>

namespace vl::gfx {

// Empty when the source compiles and has the entry points vs_main and fs_main; else why
// not: the compiler's description, "no Metal device", "compile failed" or "entry points
// missing".
std::string compile_msl(std::string_view source);

}  // namespace vl::gfx
