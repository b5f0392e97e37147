// How a movie picture reaches the screen: through the current renderer, which a hook
// names. The composition root binds it to the Direct3D 9 layer's renderer; tests bind
// their own.
#pragma once

#include "vl/gfx/renderer.hpp"
#include "vl/host/media/movie.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace vl::host::media {

// Answers the current renderer, or null while there is none.
using RendererSource = std::function<gfx::Renderer*()>;
void set_renderer_source(RendererSource source);

// Shows the movie's latest picture (rows of 4 × width bytes) through the current renderer
// and gives the renderer's count of images shown so far; nothing, and nothing shown,
// without a renderer.
std::optional<uint64_t> present_picture(const Movie& movie);

}  // namespace vl::host::media
