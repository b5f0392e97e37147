// The ole32.dll functions: COM start-up and object creation, of which only the
// DirectShow filter graph (for movie playback) can be created.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/windows.hpp"

#include <span>

namespace vl::host::win32 {

// CoInitialize, CoUninitialize and CoCreateInstance.
std::span<const ApiDef> ole32_apis();

}  // namespace vl::host::win32
