// d3d9.dll: its one import, Direct3DCreate9, whose IDirect3D9 object reports one adapter
// with the runtime's display modes. No device can be created yet: CreateDevice refuses
// with D3DERR_NOTAVAILABLE.
#pragma once

#include "vl/host/api.hpp"

#include <span>

namespace vl::host::d3d9 {

// The import table the Win32 layer registers.
std::span<const ApiDef> apis();

}  // namespace vl::host::d3d9
