// The Metal Shading Language source of a shader pair, generated from its shader key.
#pragma once

#include "vl/gfx/pipeline_key.hpp"

#include <string>

namespace vl::gfx {

// The whole source of `vs_main` and `fs_main` with the declarations they share, or an
// empty text when no shader can be made for the key: a program hash that names no
// registered program, or a program that does not translate. Each such reason is
// reported once per hash. Equal keys give byte-identical text.
std::string generate_msl(const ShaderKey& key);

}  // namespace vl::gfx
