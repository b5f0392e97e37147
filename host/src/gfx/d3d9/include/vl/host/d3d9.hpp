// The d3d9.dll table. This runtime has no Direct3D 9 device yet, so Direct3DCreate9
// fails as it does on Windows without a Direct3D 9 driver: it returns NULL.
#pragma once

#include "vl/host/api.hpp"

#include <span>

namespace vl::host::d3d9 {

std::span<const ApiDef> apis();

}  // namespace vl::host::d3d9
