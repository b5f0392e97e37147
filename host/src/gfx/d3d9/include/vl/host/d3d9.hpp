// d3d9.dll: its one import, Direct3DCreate9, whose IDirect3D9 object reports one adapter
// with the runtime's display modes and creates the device the game draws with.
#pragma once

#include "vl/host/api.hpp"

#include <cstdint>
#include <span>

namespace vl::host::d3d9 {

// The import table the Win32 layer registers.
std::span<const ApiDef> apis();

// The presentable surface of a window (null for none), which the device hands to its
// renderer whenever the swap chain is (re)built.
using LayerSource = void* (*)(uint32_t hwnd);

// Installed by the composition root; without one every window has no surface.
void set_layer_source(LayerSource source);

// The window's surface is about to go: every device presenting to the window drops it from
// its renderer, which first lets the frames already on their way finish. The composition
// root binds it to the window layer's destroyed-window hook.
void release_window_layer(uint32_t hwnd);

}  // namespace vl::host::d3d9
