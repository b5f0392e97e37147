// The hook through which movie pictures find the current renderer. The composition root
// binds it to the Direct3D 9 layer's renderer; tests bind their own.
#pragma once

#include "vl/gfx/renderer.hpp"

#include <functional>

namespace vl::host::media {

// Answers the current renderer, or null while there is none.
using RendererSource = std::function<gfx::Renderer*()>;
void set_renderer_source(RendererSource source);

}  // namespace vl::host::media
