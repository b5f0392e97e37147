// What the native enhancements and the movie player reach of the Direct3D 9 layer: the
// current device's renderer, the camera of the main scene, the light-pool pass into it,
// and the 2D x offset and black-mask widening of the widescreen mode. All of them work on
// the current device (the one CreateDevice made last) and run on the game's drawing thread.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"
#include "vl/gfx/renderer.hpp"

#include <cstdint>

namespace vl::host::d3d9 {

// The camera of the main scene; Direct3D's matrices (row-major, row vectors).
struct SceneTransforms {
  gfx::Matrix view;
  gfx::Matrix projection;
  uint32_t viewport_x, viewport_y, viewport_width, viewport_height;
};

// The current device's renderer; null before a device exists.
gfx::Renderer* active_renderer();

// True and filled only while the game draws the main scene: the bound colour target is the
// swap chain's back buffer and the bound depth target the automatic depth surface. Then the
// device's view and projection transforms and its viewport; otherwise the record is left
// as it was.
bool main_scene_transforms(SceneTransforms& out);

// Under the same condition binds those targets and draws the pass; false without drawing
// otherwise, or when the depth surface has no GPU texture.
bool draw_light_pools(const gfx::LightPoolPass& pass);

// The x offset, in pixels, added to every pre-transformed vertex drawn from now on.
void set_offset_2d_x(float pixels);
float offset_2d_x();

// While inset is not 0, the full-height black bars drawn at the edges of a canvas of that
// right edge and height are widened by inset to the window edges.
void set_mask_widening(float inset, float right, float height);

}  // namespace vl::host::d3d9
