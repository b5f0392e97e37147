// The twelve method tables of d3d9.dll's interfaces, slot by slot in the order of the
// published Direct3D 9 interfaces: the guest calls by slot, so each slot's place and
// argument count are binary interface. Made at start-up in this order and destroyed at
// exit; their guest vtables are built on first use.
#pragma once

#include "vl/host/win32/com.hpp"

#include <array>

namespace vl::host::d3d9 {

extern win32::ComInterface g_texture_iface;    // IDirect3DTexture9, 22 slots
extern win32::ComInterface g_cube_iface;       // IDirect3DCubeTexture9, 22
extern win32::ComInterface g_surface_iface;    // IDirect3DSurface9, 17
extern win32::ComInterface g_vb_iface;         // IDirect3DVertexBuffer9, 14
extern win32::ComInterface g_ib_iface;         // IDirect3DIndexBuffer9, 14
extern win32::ComInterface g_decl_iface;       // IDirect3DVertexDeclaration9, 5
extern win32::ComInterface g_vshader_iface;    // IDirect3DVertexShader9, 5
extern win32::ComInterface g_pshader_iface;    // IDirect3DPixelShader9, 5
extern win32::ComInterface g_query_iface;      // IDirect3DQuery9, 8
extern win32::ComInterface g_swapchain_iface;  // IDirect3DSwapChain9, 10
extern win32::ComInterface g_device_iface;     // IDirect3DDevice9, 119
extern win32::ComInterface g_d3d_iface;        // IDirect3D9, 17

// All twelve, in the order above.
std::array<const win32::ComInterface*, 12> interfaces();

}  // namespace vl::host::d3d9
