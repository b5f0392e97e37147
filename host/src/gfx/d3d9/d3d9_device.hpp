// What the device's methods share: its swap chain's target surfaces, the binding of the
// targets that clears and draws go to, and the window surface frames are shown in.
#pragma once

#include "d3d9_objects.hpp"

#include <cstdint>

namespace vl::host::d3d9 {

// True for the colour formats without alpha, whose GPU textures read alpha as 1.
bool has_no_alpha(uint32_t format);

// (Re)builds the back buffer and the depth surface from the device's present parameters,
// re-initialises the fixed-function state and sizes the window to the back buffer.
void setup_swap_chain(Device& device, uint32_t guest_device);

// A standalone colour or depth target of its own GPU texture (BGRA8 for every colour
// format); gives the guest surface with one reference.
uint32_t make_target_surface(Device& device, uint32_t guest_device, uint32_t width,
                             uint32_t height, uint32_t format, bool depth);

struct BoundTargets {
  gfx::RenderTarget colour;  // empty without a bound render target
  gfx::GpuTexture* depth = nullptr;
};

// Hands the bound render target and depth surface to the renderer, as every clear and
// draw does before it encodes, and gives them.
BoundTargets bind_targets(Device& device);

// Writes the object to the out-pointer with a reference added (none for 0); D3D_OK, or
// D3DERR_INVALIDCALL when the word lies outside the guest space.
uint32_t hand_out(uint32_t object, uint32_t out);
// As hand_out, but D3DERR_NOTFOUND (0 written) for no object.
uint32_t hand_out_found(uint32_t object, uint32_t out);

// Stores the object in a binding the device holds a reference to: adds one to the new
// object and releases the one it replaces.
void hold(uint32_t& field, uint32_t object);

// The presentable surface of the window, from the hook the composition root installs;
// null without one.
void* window_layer(uint32_t hwnd);

}  // namespace vl::host::d3d9
